// The C interface as the LED manager uses it: load a package from a
// directory, walk its sections in file order, look options up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <uci.h>

// The definition is compiled as C in header_check.c. Without C linkage here the linker would look
// for a mangled C++ name and not find it.
extern "C" int uci_header_check_sum(const char *confdir, const char *package);

namespace fs = std::filesystem;

namespace {

// Every test works in a fresh directory with its own context, so packages and pending changes
// cannot leak from one test into the next.
class UciLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/uci-lib-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "config");
        ctx = uci_alloc_context();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(uci_set_confdir(ctx, (dir / "config").c_str()), UCI_OK);
        // The save directory is only named here, not created. Tests without pending changes
        // therefore also cover loading while it does not exist.
        ASSERT_EQ(uci_set_savedir(ctx, (dir / "save").c_str()), UCI_OK);
    }
    void TearDown() override {
        uci_free_context(ctx);
        fs::remove_all(dir);
    }
    void write(const fs::path &path, const std::string &text) {
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a following uci_load reads it. An existing file is replaced.
        std::ofstream(path) << text;
    }

    fs::path dir;
    uci_context *ctx = nullptr;
};

TEST_F(UciLibrary, WalksSectionsInFileOrderWithTypesNamesAndOptions) {
    write(dir / "config/system",
          "config system\n\toption hostname 'Vamo'\n\n"
          "config led 'wan'\n\toption sysfs 'lh-62:amber:act1'\n\tlist mode 'tx'\n\tlist mode 'rx'\n\n"
          "config led\n\toption name 'it'\\''s'\n");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "system", &p), UCI_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->e.name, "system");
    EXPECT_EQ(p->e.type, UCI_TYPE_PACKAGE);

    std::vector<std::string> seen;
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        uci_section *s = uci_to_section(e);
        EXPECT_EQ(s->package, p);
        std::string line = std::string(s->type) + " " + e->name + (s->anonymous ? " anon" : "") + ":";
        uci_element *oe;
        uci_foreach_element(&s->options, oe) {
            uci_option *o = uci_to_option(oe);
            EXPECT_EQ(o->section, s);
            line += std::string(" ") + oe->name + "=";
            // The type tells which member of v may be read: v.string for a plain option, v.list
            // for a list. A list item is a bare element that carries its value in its name.
            if (o->type == UCI_TYPE_STRING) {
                line += o->v.string;
            } else {
                uci_element *ie;
                uci_foreach_element(&o->v.list, ie) line += std::string("[") + ie->name + "]";
            }
        }
        seen.push_back(line);
    }
    // The named section 'wan' counts as the second one, which is why the unnamed led section after
    // it is cfg03 and not cfg02.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "system cfg01e48a anon: hostname=Vamo",
                        "led wan: sysfs=lh-62:amber:act1 mode=[tx][rx]",
                        "led cfg038bba anon: name=it's",
                    }));

    uci_section *wan = uci_lookup_section(ctx, p, "wan");
    ASSERT_NE(wan, nullptr);
    uci_option *sysfs = uci_lookup_option(ctx, wan, "sysfs");
    ASSERT_NE(sysfs, nullptr);
    EXPECT_STREQ(sysfs->v.string, "lh-62:amber:act1");
    EXPECT_STREQ(uci_lookup_option_string(ctx, wan, "sysfs"), "lh-62:amber:act1");
    // The string lookup gives null for a list just as for a missing option. A caller that has to
    // tell the two apart needs uci_lookup_option and the type.
    EXPECT_EQ(uci_lookup_option_string(ctx, wan, "mode"), nullptr);  // a list
    EXPECT_EQ(uci_lookup_option(ctx, wan, "missing"), nullptr);

    // Loading the same package again would pull the nodes from under the caller.
    uci_package *again = nullptr;
    EXPECT_EQ(uci_load(ctx, "system", &again), UCI_ERR_DUPLICATE);
    // From here on p, wan and sysfs must not be used: they point into the package that is given
    // up.
    EXPECT_EQ(uci_unload(ctx, p), UCI_OK);
    EXPECT_EQ(uci_load(ctx, "system", &again), UCI_OK);
}

TEST_F(UciLibrary, AppliesThePendingChangesOfTheSaveDirectory) {
    write(dir / "config/net", "config interface 'lan'\n\toption proto 'dhcp'\n");
    // The change file bears the name of its package. The added section keeps its name as written:
    // one generated for type x at position 2 would end in b61d.
    write(dir / "save/net", "net.lan.proto='static'\n+net.cfg025678='x'\n");
    uci_package *p = nullptr;
    ASSERT_EQ(uci_load(ctx, "net", &p), UCI_OK);
    uci_section *lan = uci_lookup_section(ctx, p, "lan");
    ASSERT_NE(lan, nullptr);
    EXPECT_STREQ(uci_lookup_option_string(ctx, lan, "proto"), "static");
    EXPECT_NE(uci_lookup_section(ctx, p, "cfg025678"), nullptr);
}

TEST_F(UciLibrary, ReportsMissingAndMalformedPackages) {
    uci_package *p = nullptr;
    EXPECT_EQ(uci_load(ctx, "absent", &p), UCI_ERR_NOTFOUND);
    char *msg = nullptr;
    // The message is handed over to the caller, who has to release it with free before msg is used
    // for the next one.
    uci_get_errorstr(ctx, &msg, "ledman");
    EXPECT_STREQ(msg, "ledman: Entry not found");
    std::free(msg);

    write(dir / "config/bad", "config modem\n\toption modem_id 'LTE1'\nmodem_id LTE2\n");
    EXPECT_EQ(uci_load(ctx, "bad", &p), UCI_ERR_PARSE);
    uci_get_errorstr(ctx, &msg, "uci");
    // The text is put together from the caller's prefix, the general error, the parser's detail
    // with its position, and the path of the file.
    EXPECT_EQ(std::string(msg),
              "uci: Parse error (invalid command) at line 3, byte 1 in " + (dir / "config/bad").string());
    std::free(msg);

    // A name is never a way out of the directory.
    EXPECT_EQ(uci_load(ctx, "../config/bad", &p), UCI_ERR_INVAL);
}

TEST_F(UciLibrary, HeadersWorkFromC) {
    write(dir / "config/items",
          "config item\n\toption name 'short'\n\toption count '2'\n"
          "config other\n\toption count '100'\n"
          "config item\n\toption name 'much too long'\n\toption count '5'\n"
          "config item\n\toption name 'ok'\n\toption count '40'\n");
    // The sum is 2 + 40. The section of type other is not mapped, and the 13 characters of 'much
    // too long' exceed the limit of 8, so that name stays null and its 5 is left out.
    EXPECT_EQ(uci_header_check_sum((dir / "config").c_str(), "items"), 42);
}

}  // namespace
