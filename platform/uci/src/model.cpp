/*
 * Turns configuration text into packages of sections and options, writes packages back as text,
 * and formats, parses and applies pending changes. The lexer yields the words of one line at a
 * time with their positions; parse turns them into edits of the current section, while
 * parse_changes reuses the lexer so that quoting works alike in both. Changes are applied one by
 * one, and their order matters, because a change may name a section that an earlier one added or
 * renamed. Failures are thrown as Error, with the position in the detail when the text itself is
 * malformed.
 */
#include "model.h"

#include <algorithm>
#include <cstdio>

namespace uci {

namespace {

// Indexed directly by error code, so the order must follow the UCI_ERR_ constants and there must
// be an entry for each code below UCI_ERR_LAST.
const char *const error_texts[] = {
    "Success",      "Out of memory",   "Invalid argument", "Entry not found",
    "I/O error",    "Parse error",     "Duplicate entry",  "Unknown error",
};

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool all_of_chars(std::string_view s, bool dash) {
    // all_of is true for an empty range, so without this test an empty name would pass as valid.
    if (s.empty())
        return false;
    return std::all_of(s.begin(), s.end(), [dash](char c) { return name_char(c) || (dash && c == '-'); });
}

}  // namespace

Error::Error(int code, std::string detail)
    : std::runtime_error(error_text(code)), code_(code), detail_(std::move(detail)) {}

const char *error_text(int code) {
    if (code < 0 || code >= UCI_ERR_LAST)
        code = UCI_ERR_UNKNOWN;
    return error_texts[code];
}

Option *Section::find(std::string_view option) {
    for (auto &o : options)
        if (o.name == option)
            return &o;
    return nullptr;
}

const Option *Section::find(std::string_view option) const {
    // Casting const away is harmless here, as the other overload only searches and the result
    // becomes const again on return.
    return const_cast<Section *>(this)->find(option);
}

// The pointer refers into sections, so treat it as stale once a section is added, removed or
// moved.
Section *Package::find(std::string_view section) {
    for (auto &s : sections)
        if (s.name == section)
            return &s;
    return nullptr;
}

const Section *Package::find(std::string_view section) const {
    return const_cast<Package *>(this)->find(section);
}

size_t Package::index_of(std::string_view section) const {
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == section)
            return i;
    return std::string::npos;
}

// n_section counts named sections as well and is not lowered when one is removed. An unnamed
// section that follows a single named one is therefore position 2 and gets a name starting with
// cfg02.
Section &Package::add_section(std::string type, std::string name) {
    ++n_section;
    Section s;
    s.anonymous = name.empty();
    // The generated name hashes type, so it has to be built before type is moved away on the next
    // line.
    s.name = s.anonymous ? anonymous_name(n_section, type) : std::move(name);
    s.type = std::move(type);
    sections.push_back(std::move(s));
    return sections.back();
}

// The arithmetic wraps modulo 2^32, and reading bytes as unsigned keeps those above 127 from being
// subtracted. For "a" the result is 5381 * 33 + 97 = 177670.
uint32_t djb_hash(std::string_view bytes) {
    uint32_t h = 5381;
    for (unsigned char c : bytes)
        h = h * 33 + c;
    return h;
}

// Only the low 16 bits of the type's hash are used: position 1 with type "a" hashes to 0x2b606 and
// gives "cfg01b606". Two digits are the minimum for the position, so 256 is written as 100.
std::string anonymous_name(unsigned position, std::string_view type) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "cfg%02x%04x", position, djb_hash(type) & 0xffff);
    return buf;
}

bool valid_name(std::string_view s) { return all_of_chars(s, false); }
bool valid_type(std::string_view s) { return all_of_chars(s, true); }
bool valid_package(std::string_view s) { return all_of_chars(s, true); }

// Nothing can be escaped inside single quotes, so an inner quote closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. The lexer joins these pieces back into
// one word.
std::string quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

// --- lexer -----------------------------------------------------------------

void Lexer::fail(const char *why, int line, int byte) const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%s) at line %d, byte %d", why, line, byte);
    throw Error(UCI_ERR_PARSE, buf);
}

// Returns true only with at least one word, so callers may read words[0] unchecked; blank and
// comment lines are skipped. where runs parallel to words and holds each word's line and byte,
// both counted from 1.
bool Lexer::next(std::vector<std::string> &words, std::vector<std::pair<int, int>> &where) {
    words.clear();
    where.clear();
    // Must run while pos_ is still on the newline character, since the next line is taken to start
    // one past it. Each caller advances pos_ only afterwards.
    auto newline = [this] {
        ++line_;
        line_start_ = pos_ + 1;
    };
    for (;;) {
        // A last line without a newline still counts: its words are returned now, and the
        // following call returns false.
        if (pos_ >= text_.size())
            return !words.empty();
        char c = text_[pos_];
        if (c == '\n') {
            newline();
            ++pos_;
            if (!words.empty())
                return true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos_;
            continue;
        }
        // A backslash at the end of a line joins it to the next one, so the words gathered so far
        // are kept.
        if (c == '\\' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
            ++pos_;
            newline();
            ++pos_;
            continue;
        }
        // Reached only between words, so a # inside a word is ordinary text: a#b stays whole. The
        // newline is left in place to end the line as usual.
        if (c == '#') {
            while (pos_ < text_.size() && text_[pos_] != '\n')
                ++pos_;
            continue;
        }
        // A word: quoted and unquoted pieces up to the next blank.
        where.emplace_back(line_, int(pos_ - line_start_ + 1));
        std::string w;
        int quote_line = 0, quote_byte = 0;
        // Adjacent pieces run together until an unquoted blank: a"b c"'d' is the single word ab
        // cd.
        while (pos_ < text_.size()) {
            c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
                break;
            if (c == '\'' || c == '"') {
                // An unterminated quote is reported where it opens.
                quote_line = line_;
                quote_byte = int(pos_ - line_start_ + 1);
            }
            if (c == '\'') {
                ++pos_;
                for (;;) {
                    if (pos_ >= text_.size())
                        fail("unterminated '", quote_line, quote_byte);
                    c = text_[pos_];
                    if (c == '\'')
                        break;
                    // The newline stays in the value; only the position is updated, so that later
                    // errors name the right line.
                    if (c == '\n')
                        newline();
                    w += c;
                    ++pos_;
                }
                ++pos_;
            } else if (c == '"') {
                ++pos_;
                for (;;) {
                    if (pos_ >= text_.size())
                        fail("unterminated \"", quote_line, quote_byte);
                    c = text_[pos_];
                    if (c == '"')
                        break;
                    // The character after the backslash is taken literally, so \" gives a quote
                    // and \n gives a plain n, not a newline.
                    if (c == '\\' && pos_ + 1 < text_.size()) {
                        ++pos_;
                        c = text_[pos_];
                        if (c == '\n') {  // continuation
                            newline();
                            ++pos_;
                            continue;
                        }
                    } else if (c == '\n') {
                        newline();
                    }
                    w += c;
                    ++pos_;
                }
                ++pos_;
            } else if (c == '\\') {
                ++pos_;
                // A backslash as the very last character of the text is dropped, and the word ends
                // there.
                if (pos_ >= text_.size())
                    break;
                c = text_[pos_];
                if (c == '\n')
                    newline();
                else
                    w += c;
                ++pos_;
            } else {
                w += c;
                ++pos_;
            }
        }
        // An empty pair of quotes still makes a word, so words can contain empty strings, and
        // parse sees an empty value rather than a missing one.
        words.push_back(std::move(w));
    }
}

// --- parser ------------------------------------------------------------------

namespace {

[[noreturn]] void parse_fail(const char *why, std::pair<int, int> at) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%s) at line %d, byte %d", why, at.first, at.second);
    throw Error(UCI_ERR_PARSE, buf);
}

// An option or list line into section s (later options replace earlier ones,
// list lines append, a list line after an option makes a list of both).
void add_value(Section &s, const std::string &name, const std::string &value, bool list) {
    Option *o = s.find(name);
    if (!o) {
        s.options.push_back(Option{name, list, list ? std::string() : value, {}});
        o = &s.options.back();
        if (list)
            o->items.push_back(value);
        return;
    }
    // An option line wins over whatever was there, including a whole list, whose items are
    // discarded.
    if (!list) {
        o->is_list = false;
        o->items.clear();
        o->value = value;
        return;
    }
    if (!o->is_list) {
        o->is_list = true;
        // The old value becomes the first item, so option x 'a' followed by list x 'b' ends up as
        // the list a, b.
        o->items = {std::move(o->value)};
        o->value.clear();
    }
    o->items.push_back(value);
}

}  // namespace

// A non-empty name creates the first package up front, so even empty text yields one. With multi,
// package lines start further packages; without it they are still checked, but can only name a
// package when none exists yet.
std::vector<Package> parse(std::string_view text, const std::string &name, bool multi) {
    std::vector<Package> out;
    if (!name.empty()) {
        out.emplace_back();
        out.back().name = name;
    }
    Lexer lex(text);
    std::vector<std::string> w;
    std::vector<std::pair<int, int>> at;
    Section *cur = nullptr;
    while (lex.next(w, at)) {
        const std::string &cmd = w[0];
        if (cmd == "package") {
            if (w.size() != 2)
                parse_fail(w.size() < 2 ? "invalid package name" : "too many arguments", at.back());
            if (!valid_package(w[1]))
                parse_fail("invalid package name", at[1]);
            if (multi) {
                // A package line that comes before any section renames the package still standing
                // empty, so no empty package is left in front of it.
                if (!out.empty() && out.back().sections.empty() && out.back().n_section == 0)
                    out.back().name = w[1];
                else {
                    out.emplace_back();
                    out.back().name = w[1];
                }
                // Options must not run on into the previous package. The pointer would also be
                // unreliable, as growing out may move the packages.
                cur = nullptr;
            } else if (out.empty()) {
                out.emplace_back();
                out.back().name = w[1];
            }
            continue;
        }
        if (cmd == "config") {
            if (w.size() < 2 || !valid_type(w[1]))
                parse_fail("invalid section type", w.size() < 2 ? at[0] : at[1]);
            if (w.size() > 3)
                parse_fail("too many arguments", at[3]);
            // An explicit empty name is allowed and treated like a missing one, which makes the
            // section anonymous.
            if (w.size() == 3 && !w[2].empty() && !valid_name(w[2]))
                parse_fail("invalid section name", at[2]);
            if (out.empty())
                parse_fail("no package", at[0]);
            Package &p = out.back();
            std::string sname = w.size() == 3 ? w[2] : std::string();
            // A second block of the same name continues the first one.
            cur = sname.empty() ? nullptr : p.find(sname);
            // The repeated block may change the type, and its options are merged by add_value.
            // n_section does not grow, so the positions of later unnamed sections are unaffected.
            if (cur)
                cur->type = w[1];
            else
                cur = &p.add_section(w[1], sname);
            continue;
        }
        if (cmd == "option" || cmd == "list") {
            if (!cur)
                parse_fail("option/list command found before the first section", at[0]);
            if (w.size() < 2 || !valid_name(w[1]))
                parse_fail("invalid option name", w.size() < 2 ? at[0] : at[1]);
            if (w.size() < 3)
                parse_fail("missing value", at[1]);
            if (w.size() > 3)
                parse_fail("too many arguments", at[3]);
            add_value(*cur, w[1], w[2], cmd == "list");
            continue;
        }
        parse_fail("invalid command", at[0]);
    }
    return out;
}

// name must not be empty: it is what guarantees that parse returns a package for front() to take.
Package parse_package(std::string_view text, const std::string &name) {
    auto v = parse(text, name, false);
    return std::move(v.front());
}

// --- writer ------------------------------------------------------------------

std::string write(const Package &p, WriteOptions opts) {
    // Each section opens with an empty line and the text ends with one, so a
    // written file begins with an empty line, like every file the platform writes.
    std::string out;
    if (opts.package_line)
        out += "package " + p.name + "\n";
    for (const auto &s : p.sections) {
        out += "\nconfig " + s.type;
        // An unnamed section is normally written without its generated name and gets a new one
        // from its position when read back. If the first of two unnamed sections is removed, the
        // second returns as cfg01 instead of cfg02.
        if (!s.anonymous || opts.name_unnamed)
            out += " " + quote(s.name);
        out += '\n';
        for (const auto &o : s.options) {
            if (o.is_list) {
                // A list without items produces no line at all, so the option is gone when the
                // text is read again.
                for (const auto &item : o.items)
                    out += "\tlist " + o.name + " " + quote(item) + "\n";
            } else {
                out += "\toption " + o.name + " " + quote(o.value) + "\n";
            }
        }
    }
    out += '\n';
    return out;
}

// --- pending changes -------------------------------------------------------

namespace {

// Cmd::Change has no entry, because a plain assignment is written without a prefix.
constexpr struct {
    Cmd cmd;
    char prefix;
} cmd_prefixes[] = {
    {Cmd::Remove, '-'}, {Cmd::Add, '+'},    {Cmd::ListAdd, '|'},
    {Cmd::ListDel, '~'}, {Cmd::Rename, '@'}, {Cmd::Reorder, '^'},
};

Section &need_section(Package &p, const std::string &name) {
    Section *s = p.find(name);
    if (!s)
        throw Error(UCI_ERR_NOTFOUND);
    return *s;
}

}  // namespace

// Setting an option gives network.lan.proto='static', and removing it gives -network.lan.proto.
// Quoting keeps a value with blanks or newlines within the single word that parse_changes expects.
std::string format_change(const std::string &package, const Change &c) {
    std::string out;
    for (const auto &cp : cmd_prefixes)
        if (cp.cmd == c.cmd)
            out += cp.prefix;
    out += package + "." + c.section;
    if (!c.option.empty())
        out += "." + c.option;
    if (c.has_value)
        out += "=" + quote(c.value);
    return out;
}

std::vector<Change> parse_changes(std::string_view text, const std::string &package) {
    std::vector<Change> out;
    Lexer lex(text);
    std::vector<std::string> w;
    std::vector<std::pair<int, int>> at;
    for (;;) {
        try {
            if (!lex.next(w, at))
                break;
        } catch (const Error &) {
            break;  // an unterminated quote ends the usable part
        }
        // Lines that do not fit are skipped rather than reported, here and in the checks below, so
        // one bad entry does not cost the others.
        if (w.size() != 1)
            continue;
        std::string_view line = w[0];
        Change c;
        for (const auto &cp : cmd_prefixes)
            if (!line.empty() && line[0] == cp.prefix) {
                c.cmd = cp.cmd;
                line.remove_prefix(1);
            }
        // Splitting at the first = before looking for dots leaves the value free to contain both:
        // a.b.c=x.y=z has the path a.b.c and the value x.y=z.
        size_t eq = line.find('=');
        std::string_view path = line.substr(0, eq);
        if (eq != std::string_view::npos) {
            c.has_value = true;
            c.value = std::string(line.substr(eq + 1));
        }
        size_t d1 = path.find('.');
        if (d1 == std::string_view::npos || path.substr(0, d1) != package)
            continue;
        path.remove_prefix(d1 + 1);
        size_t d2 = path.find('.');
        c.section = std::string(path.substr(0, d2));
        if (d2 != std::string_view::npos)
            c.option = std::string(path.substr(d2 + 1));
        // Anything after the second dot counts as the option, so a path with a third dot is
        // refused here because a dot is not a name character.
        if (!valid_name(c.section) || (d2 != std::string_view::npos && !valid_name(c.option)))
            continue;
        out.push_back(std::move(c));
    }
    return out;
}

// Each case makes its checks before it edits, so a change refused with an Error leaves the package
// as it was.
void apply(Package &p, const Change &c) {
    switch (c.cmd) {
    case Cmd::Change:
        if (c.option.empty()) {
            if (!valid_type(c.value))
                throw Error(UCI_ERR_INVAL);
            // Assigning to a section sets its type if it exists and creates it as a named section
            // if not.
            if (Section *s = p.find(c.section))
                s->type = c.value;
            else
                p.add_section(c.value, c.section);
        } else {
            Section &s = need_section(p, c.section);
            if (c.value.empty()) {  // an empty value removes the option
                std::erase_if(s.options, [&](const Option &o) { return o.name == c.option; });
                return;
            }
            add_value(s, c.option, c.value, false);
        }
        return;
    case Cmd::Add: {
        if (!valid_type(c.value))
            throw Error(UCI_ERR_INVAL);
        if (p.find(c.section))
            throw Error(UCI_ERR_DUPLICATE);
        Section &s = p.add_section(c.value, c.section);
        // add_section takes any section given a name for a named one, so the flag is set
        // afterwards to have write leave the generated name out.
        s.anonymous = true;
        return;
    }
    case Cmd::Remove: {
        if (c.option.empty()) {
            size_t i = p.index_of(c.section);
            if (i == std::string::npos)
                throw Error(UCI_ERR_NOTFOUND);
            p.sections.erase(p.sections.begin() + long(i));
        } else {
            Section &s = need_section(p, c.section);
            if (!s.find(c.option))
                throw Error(UCI_ERR_NOTFOUND);
            std::erase_if(s.options, [&](const Option &o) { return o.name == c.option; });
        }
        return;
    }
    case Cmd::ListAdd:
        if (c.option.empty())
            throw Error(UCI_ERR_INVAL);
        add_value(need_section(p, c.section), c.option, c.value, true);
        return;
    case Cmd::ListDel: {
        if (c.option.empty())
            throw Error(UCI_ERR_INVAL);
        Option *o = need_section(p, c.section).find(c.option);
        if (!o)
            throw Error(UCI_ERR_NOTFOUND);
        // Every item equal to the value goes, and no match is not an error. A plain option is left
        // untouched, and a list that becomes empty stays in the section.
        if (o->is_list)
            std::erase(o->items, c.value);
        return;
    }
    case Cmd::Rename: {
        if (!valid_name(c.value))
            throw Error(UCI_ERR_INVAL);
        Section &s = need_section(p, c.section);
        if (c.option.empty()) {
            // Without this early return, the duplicate check below would find the section itself
            // and refuse the rename.
            if (c.value == s.name)
                return;
            if (p.find(c.value))
                throw Error(UCI_ERR_DUPLICATE);
            s.name = c.value;
            // A section that has been given a name must be written with it, or the name would be
            // lost on the next read.
            s.anonymous = false;
        } else {
            Option *o = s.find(c.option);
            if (!o)
                throw Error(UCI_ERR_NOTFOUND);
            if (c.value == o->name)
                return;
            if (s.find(c.value))
                throw Error(UCI_ERR_DUPLICATE);
            o->name = c.value;
        }
        return;
    }
    case Cmd::Reorder: {
        if (!c.option.empty() || c.value.empty() ||
            !std::all_of(c.value.begin(), c.value.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            throw Error(UCI_ERR_INVAL);
        size_t i = p.index_of(c.section);
        if (i == std::string::npos)
            throw Error(UCI_ERR_NOTFOUND);
        // Nine digits always fit, so stoul cannot overflow. Targets past the end mean the last
        // place: with three sections, 7 becomes 2. The subtraction cannot wrap, as index_of has
        // just found a section.
        size_t to = std::min<size_t>(std::stoul(c.value.substr(0, 9)), p.sections.size() - 1);
        Section s = std::move(p.sections[i]);
        // The target index counts places after the removal: moving a to 1 in a, b, c first leaves
        // b, c and then gives b, a, c.
        p.sections.erase(p.sections.begin() + long(i));
        p.sections.insert(p.sections.begin() + long(to), std::move(s));
        return;
    }
    }
}

}  // namespace uci
