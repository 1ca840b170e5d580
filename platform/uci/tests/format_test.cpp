// Parser, writer, naming and pending-change lines of the configuration store.
#include <gtest/gtest.h>

#include "model.h"

namespace {

using uci::Package;

// An unnamed section is marked with "~", a list with "[]", and values stand in angle brackets.
// That keeps cases apart which look alike in plain text: an empty string shows as "<>", a list
// without items as nothing after the "=". Values are not escaped, so a line break inside one also
// breaks the rendered line.
std::string dump(const Package &p) {
    // A plain rendering that shows every stored byte and flag.
    std::string out;
    for (const auto &s : p.sections) {
        out += (s.anonymous ? "~" : "") + s.name + ":" + s.type + "\n";
        for (const auto &o : s.options) {
            out += " " + o.name + (o.is_list ? "[]" : "") + "=";
            if (o.is_list)
                for (const auto &i : o.items)
                    out += "<" + i + ">";
            else
                out += "<" + o.value + ">";
            out += "\n";
        }
    }
    return out;
}

TEST(UciNaming, AnonymousNamesFollowPositionAndTypeHash) {
    EXPECT_EQ(uci::djb_hash("") , 5381u);
    // The low 16 bits of the type's hash become the last four hex digits of a generated name:
    // 0xdc81 here returns as the end of "cfg03dc81" below.
    EXPECT_EQ(uci::djb_hash("zone") & 0xffff, 0xdc81u);
    EXPECT_EQ(uci::djb_hash("led") & 0xffff, 0x8bbau);
    // A byte above 0x7f counts as unsigned.
    EXPECT_EQ(uci::djb_hash("\xff"), 5381u * 33 + 255);
    // The position is written in hex with at least two digits: 3 gives "03" and 0x1a gives "1a".
    EXPECT_EQ(uci::anonymous_name(3, "zone"), "cfg03dc81");
    EXPECT_EQ(uci::anonymous_name(3, "led"), "cfg038bba");
    EXPECT_EQ(uci::anonymous_name(0x1a, "led"), "cfg1a8bba");
    // Two digits are a minimum, not a limit: position 0x100 widens the name by a digit instead of
    // being cut to "00".
    EXPECT_EQ(uci::anonymous_name(0x100, "led"), "cfg1008bba");
}

TEST(UciNaming, ThirdSectionOfTheShippedFirewallIsTheWanZone) {
    Package fw = uci::parse_package(
        "config defaults\n\toption input 'ACCEPT'\n\n"
        "config zone\n\toption name 'lan'\n\n"
        "config zone\n\toption name 'wan'\n\tlist network 'wan'\n\tlist network 'wan6'\n\n"
        "config forwarding\n\toption src 'lan'\n\toption dest 'wan'\n\n",
        "firewall");
    ASSERT_EQ(fw.sections.size(), 4u);
    // Positions start at 1 and run over sections of every type: defaults is 1, the lan zone 2, the
    // wan zone 3. The hash covers the type alone, so the two zones differ only in the number.
    EXPECT_EQ(fw.sections[2].name, "cfg03dc81");
    EXPECT_TRUE(fw.sections[2].anonymous);

    // An LED section added after the two sections of the system defaults.
    Package sys = uci::parse_package("config system\n\toption hostname 'x'\n\nconfig timeserver 'ntp'\n", "system");
    // The empty name asks for a generated one. The named section 'ntp' has used up number 2
    // although its own name does not show it, so the new section gets 3.
    EXPECT_EQ(sys.add_section("led", "").name, "cfg038bba");
    // Deleted sections keep their numbers: the next one is the fourth.
    sys.sections.erase(sys.sections.begin());
    // Two sections are left after the erase. Numbering by the current size would give 3 again and
    // collide with the cfg038bba that is still there.
    EXPECT_EQ(sys.add_section("led", "").name, "cfg048bba");
}

// Rows pair a source text with the dump of the package read from it. Quoted and bare pieces that
// touch form one argument, so 'a'"b"c is abc. This is also how a single quote gets into a
// single-quoted value: 'it'\''s' closes the quote, adds an escaped one and opens again.
TEST(UciParse, ReadsEveryQuotingFormThePlatformAccepts) {
    struct Case {
        const char *text;
        const char *model;
    } cases[] = {
        {"config t 'n'\n\toption a 'x y'\n", "n:t\n a=<x y>\n"},
        {"config t \"n\"\n\toption a \"x \\\"y\\\" \\\\ z\"\n", "n:t\n a=<x \"y\" \\ z>\n"},
        {"config t n\n\toption a plain\n", "n:t\n a=<plain>\n"},
        {"config t n\n\toption a it\\'s\\ here\n", "n:t\n a=<it's here>\n"},
        {"config t n\n\toption a 'it'\\''s'\n", "n:t\n a=<it's>\n"},
        {"config t n\n\toption a 'a'\"b\"c\n", "n:t\n a=<abc>\n"},
        {"config t n\n\toption a 'line1\nline2'\n\toption b 'z'\n", "n:t\n a=<line1\nline2>\n b=<z>\n"},
        {"config t n\n\toption a ''\n", "n:t\n a=<>\n"},
        {"# head\nconfig t n # tail\n\t# whole line\n\toption a '#not a comment'\n", "n:t\n a=<#not a comment>\n"},
        {"config t n\n\toption a \\\n  continued\n", "n:t\n a=<continued>\n"},
        {"config t n\r\n\toption a 'b'\r\n", "n:t\n a=<b>\n"},
        {"package p\n\nconfig t\n", "~cfg01b619:t\n"},
        // Later options replace earlier ones; a list line after an option
        // turns it into a list; an option after a list replaces the list.
        {"config t n\n\toption a 1\n\toption a 2\n", "n:t\n a=<2>\n"},
        {"config t n\n\toption a 1\n\tlist a 2\n", "n:t\n a[]=<1><2>\n"},
        {"config t n\n\tlist a 1\n\toption a 2\n", "n:t\n a=<2>\n"},
        // A second block of a name continues the first.
        {"config t n\n\toption a 1\nconfig u n\n\toption b 2\n", "n:u\n a=<1>\n b=<2>\n"},
        {"config wifi-iface\n", "~cfg013579:wifi-iface\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // The rows share one assertion, so the source text in the trace is what tells which of
        // them failed.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dump(uci::parse_package(c.text, "p")), c.model);
    }
}

// Lines and bytes are counted from 1, and a tab is one byte. In "\toption a b c" the tab is byte
// 1, the option name byte 9, its value byte 11 and the surplus word byte 13. An unterminated value
// is reported at its opening quote, a missing one at the option name before it.
TEST(UciParse, RefusesMalformedInputWithLineAndByte) {
    struct Case {
        const char *text;
        const char *detail;
    } cases[] = {
        {"config t\n\toption a b\nbogus line\n", "(invalid command) at line 3, byte 1"},
        {"config t\n  optoin a b\n", "(invalid command) at line 2, byte 3"},
        {"option a b\n", "(option/list command found before the first section) at line 1, byte 1"},
        {"config t\n\toption a 'open\n", "(unterminated ') at line 2, byte 11"},
        {"config t\n\toption a \"open\n", "(unterminated \") at line 2, byte 11"},
        {"config t\n\toption a b c\n", "(too many arguments) at line 2, byte 13"},
        {"config t\n\toption a\n", "(missing value) at line 2, byte 9"},
        {"config t\n\toption a-b c\n", "(invalid option name) at line 2, byte 9"},
        {"config 'a b'\n", "(invalid section type) at line 1, byte 8"},
        {"config t 'x;y'\n", "(invalid section name) at line 1, byte 10"},
        {"config\n", "(invalid section type) at line 1, byte 1"},
        {"package 'a/b'\n", "(invalid package name) at line 1, byte 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            uci::parse_package(c.text, "p");
            // Reached only when the parser returns normally. Without it a row that is wrongly
            // accepted would pass, since the checks sit in the catch block.
            ADD_FAILURE() << "accepted";
        } catch (const uci::Error &e) {
            EXPECT_EQ(e.code(), UCI_ERR_PARSE);
            EXPECT_EQ(e.detail(), c.detail);
        }
    }
}

TEST(UciWrite, LaysOutSectionsAsThePlatformDoes) {
    // The input mixes blanks, double quotes and bare words on purpose: the writer works from the
    // stored values and settles on tabs and single quotes, whatever the source looked like.
    Package p = uci::parse_package(
        "config system\n    option hostname \"Vamo\"\nconfig interface lan\n list dns 1.1.1.1\n list dns \"8.8.8.8\"\n"
        "  option proto static\n",
        "network");
    // Each section opens with an empty line, so a file begins with one.
    EXPECT_EQ(uci::write(p),
              "\nconfig system\n\toption hostname 'Vamo'\n\n"
              "config interface 'lan'\n\tlist dns '1.1.1.1'\n\tlist dns '8.8.8.8'\n\toption proto 'static'\n\n");
    // The package line comes before the empty line that opens the first section. The unnamed
    // section is written under its generated name, while 'lan' keeps its own.
    EXPECT_EQ(uci::write(p, {.package_line = true, .name_unnamed = true}),
              "package network\n\n"
              "config system 'cfg01e48a'\n\toption hostname 'Vamo'\n\n"
              "config interface 'lan'\n\tlist dns '1.1.1.1'\n\tlist dns '8.8.8.8'\n\toption proto 'static'\n\n");
    // With no sections only the line break that ends the file remains.
    EXPECT_EQ(uci::write(Package{}), "\n");
}

TEST(UciWrite, EveryStoredValueSurvivesWriteAndRead) {
    // These values hold what the parser gives a meaning to elsewhere: quotes, backslashes, blanks,
    // line breaks and the comment sign. Inside a written value they have to come back as ordinary
    // bytes, and so do shell characters and bytes above 0x7f.
    const std::vector<std::string> values = {
        "", "plain", "with blanks", "it's", "''", "'\\''", "\"double\"", "back\\slash", "tab\there",
        "line1\nline2\n", "# hash", "trailing \\", "$(echo no) `no` ${x}", "\xc3\xa9t\xc3\xa9",
    };
    Package p;
    p.name = "p";
    auto &s = p.add_section("t", "");
    auto &n = p.add_section("t", "named");
    for (size_t i = 0; i < values.size(); ++i) {
        s.options.push_back({"o" + std::to_string(i), false, values[i], {}});
        // Lists pair a value with its successor, so items with awkward endings are followed by
        // another item. The modulo wraps the last index, 13, round to the empty string at 0.
        n.options.push_back({"l" + std::to_string(i), true, {}, {values[i], values[(i + 1) % values.size()]}});
    }
    std::string text = uci::write(p);
    Package back = uci::parse_package(text, "p");
    // The unnamed section is written without its name, so the reader has to arrive at the same one
    // again from position and type. Comparing the second text as well shows that writing settles
    // after one pass.
    EXPECT_EQ(dump(back), dump(p));
    EXPECT_EQ(uci::write(back), text);
}

TEST(UciChanges, LinesReadBackAsWritten) {
    using uci::Cmd;
    // has_value is kept apart from the value: the ListDel row carries an empty string that counts
    // as a value, while the two removals carry none.
    const uci::Change changes[] = {
        {Cmd::Change, "s", "o", "it's\na 'b'", true},
        {Cmd::Change, "s", "", "type", true},
        {Cmd::Remove, "s", "o", "", false},
        {Cmd::Remove, "s", "", "", false},
        {Cmd::Add, "cfg038bba", "", "led", true},
        {Cmd::ListAdd, "s", "l", "x = y", true},
        {Cmd::ListDel, "s", "l", "", true},
        {Cmd::Rename, "s", "", "t", true},
        {Cmd::Reorder, "s", "", "2", true},
    };
    std::string text;
    for (const auto &c : changes)
        text += uci::format_change("pkg", c) + "\n";
    // A quote inside the value becomes '\'' and a line break stays as it is. One change may
    // therefore span several lines of text, and the reader has to follow the quotes instead of
    // cutting at line ends.
    EXPECT_EQ(uci::format_change("pkg", changes[0]), "pkg.s.o='it'\\''s\na '\\''b'\\'''");
    EXPECT_EQ(uci::format_change("pkg", changes[3]), "-pkg.s");
    EXPECT_EQ(uci::format_change("pkg", changes[4]), "+pkg.cfg038bba='led'");
    // Lines of other packages and damaged lines are not applied.
    text += "other.s.o='x'\n-pkg\npkg.bad-name.o='x'\n";
    auto back = uci::parse_changes(text, "pkg");
    // Stops the test if one of the three extra lines was taken as a change, since the loop below
    // uses the index of back on changes as well.
    ASSERT_EQ(back.size(), std::size(changes));
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].cmd, changes[i].cmd);
        EXPECT_EQ(back[i].section, changes[i].section);
        EXPECT_EQ(back[i].option, changes[i].option);
        EXPECT_EQ(back[i].value, changes[i].value);
        EXPECT_EQ(back[i].has_value, changes[i].has_value);
    }
}

TEST(UciChanges, ApplyEditsThePackage) {
    using uci::Cmd;
    Package p = uci::parse_package("config a 'x'\n\toption o 'v'\nconfig b 'y'\nconfig c 'z'\n", "p");
    p.n_section = 3;
    uci::apply(p, {Cmd::ListAdd, "x", "o", "w", true});  // a string becomes a list of both
    // A list may hold equal items: o is now v, w, v, and the ListDel that follows leaves only w.
    uci::apply(p, {Cmd::ListAdd, "x", "o", "v", true});
    uci::apply(p, {Cmd::ListDel, "x", "o", "v", true});  // every equal item goes
    uci::apply(p, {Cmd::Change, "x", "e", "1", true});
    uci::apply(p, {Cmd::Change, "x", "e", "", true});    // an empty value removes the option
    uci::apply(p, {Cmd::Rename, "y", "", "yy", true});
    // Positions for a reorder start at 0, so z moves to the front and x and yy follow in their old
    // order.
    uci::apply(p, {Cmd::Reorder, "z", "", "0", true});
    uci::apply(p, {Cmd::Add, "cfg04b619", "", "t", true});
    uci::apply(p, {Cmd::Change, "new", "", "t", true});  // set of a missing section creates it
    // The result depends on the order of the calls. The last two sections are appended after the
    // reorder, and only the one made by Add is marked as unnamed. Option e is missing because its
    // empty value removed it.
    EXPECT_EQ(dump(p), "z:c\nx:a\n o[]=<w>\nyy:b\n~cfg04b619:t\nnew:t\n");

    // A target that does not exist gives NOTFOUND, a name already in use DUPLICATE, and a
    // malformed name, type or position INVAL. The rows rely on the edits above: "yy" is taken only
    // because y was renamed to it.
    struct Bad {
        uci::Change c;
        int code;
    } bad[] = {
        {{Cmd::Change, "nope", "o", "v", true}, UCI_ERR_NOTFOUND},
        {{Cmd::Remove, "x", "nope", "", false}, UCI_ERR_NOTFOUND},
        {{Cmd::Rename, "x", "", "yy", true}, UCI_ERR_DUPLICATE},
        {{Cmd::Rename, "x", "", "b-d", true}, UCI_ERR_INVAL},
        {{Cmd::Change, "x", "", "bad type", true}, UCI_ERR_INVAL},
        {{Cmd::Reorder, "x", "", "-1", true}, UCI_ERR_INVAL},
        {{Cmd::Add, "x", "", "t", true}, UCI_ERR_DUPLICATE},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(uci::format_change("p", b.c));
        try {
            uci::apply(p, b.c);
            ADD_FAILURE() << "applied";
        } catch (const uci::Error &e) {
            EXPECT_EQ(e.code(), b.code);
        }
    }
    // The bad changes all ran on the same package, so a partial edit by one of them would show up
    // here. The expected text is the one from before the loop.
    EXPECT_EQ(dump(p), "z:c\nx:a\n o[]=<w>\nyy:b\n~cfg04b619:t\nnew:t\n");
}

}  // namespace
