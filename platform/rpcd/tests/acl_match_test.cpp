// Grant patterns against canonical paths, on a small tree of directories and
// links made for each test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acl_match.h"
#include "session.h"

namespace fs = std::filesystem;

class AclMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/acl-test-XXXXXX";
        root = mkdtemp(tmpl);
        root = fs::canonical(root).string();
        fs::create_directories(root + "/real/dir");
        std::ofstream(root + "/real/dir/file") << "x";
        std::ofstream(root + "/secret") << "s";
        fs::create_directory_symlink("real", root + "/var");         // like /var -> /tmp
        fs::create_symlink(root + "/secret", root + "/real/dir/link");  // a link planted in a granted place
        fs::create_symlink(root + "/nowhere", root + "/real/dir/dangling");
    }
    void TearDown() override { fs::remove_all(root); }

    // A path below the root and what RESOLVE makes of it ("" for nothing).
    struct Case {
        std::string path, resolved;
    };
    void expect_resolved(std::optional<std::string> (*resolve)(std::string_view), const std::vector<Case> &cases)
    {
        for (const auto &c : cases) {
            auto got = resolve(root + c.path);
            if (c.resolved.empty())
                EXPECT_FALSE(got) << c.path << " -> " << got.value_or("");
            else
                EXPECT_EQ(got.value_or("(none)"), root + c.resolved) << c.path;
        }
    }
    std::string root;
};

TEST_F(AclMatch, CanonicalPaths)
{
    expect_resolved(rpcd::canonical_path, {
        {"/real/dir/file", "/real/dir/file"},
        {"/var/dir/file", "/real/dir/file"},
        {"/real/dir/../dir/./file", "/real/dir/file"},
        {"/real/dir/new", "/real/dir/new"},        // to be created: through its directory
        {"/var/dir/new", "/real/dir/new"},
        {"/real/dir/link", "/secret"},
        {"/real/dir/link/", ""},                  // a file with a slash after it
        {"/real/dir/dangling", ""},               // would create a file elsewhere
        {"/real/missing/new", ""},
        {"/real/dir/..", "/real"},
    });
    EXPECT_FALSE(rpcd::canonical_path("relative/path"));
    EXPECT_FALSE(rpcd::canonical_path(""));
    EXPECT_FALSE(rpcd::canonical_path(std::string("/tmp/a\0b", 8)));
}

// A program keeps the name it was asked for (BusyBox's links pick their part
// by it); only the directories that lead to it are resolved.
TEST_F(AclMatch, ProgramPaths)
{
    expect_resolved(rpcd::program_path, {
        {"/real/dir/link", "/real/dir/link"},   // a link by its own name, not its target's
        {"/var/dir/link", "/real/dir/link"},
        {"/var/dir/../dir/file", "/real/dir/file"},
        {"/real/dir/absent", "/real/dir/absent"},  // refused when it is run, not here
        {"/real/missing/prog", ""},
        {"/real/dir/..", ""},
        {"/real/dir/.", ""},
    });
    EXPECT_FALSE(rpcd::program_path("bin/ls"));
    EXPECT_FALSE(rpcd::program_path(""));
    // a grant naming the link matches it, one naming its target does not
    auto link = rpcd::program_path(root + "/var/dir/link");
    ASSERT_TRUE(link);
    EXPECT_TRUE(rpcd::path_matches(root + "/var/dir/link", *link));
    EXPECT_TRUE(rpcd::path_matches(root + "/real/dir/*", *link));
    EXPECT_FALSE(rpcd::path_matches(root + "/secret", *link));
}

TEST_F(AclMatch, PathPatterns)
{
    struct Case {
        std::string pattern, path;
        bool matches;
    } cases[] = {
        {"/var/dir/*", "/real/dir/file", true},       // the grant's /var resolved
        {"/var/dir/file", "/real/dir/file", true},
        {"/real/*", "/real/dir/file", false},         // "*" stays within one directory
        {"/real/*/file", "/real/dir/file", true},
        {"/real/dir/link", "/secret", false},         // the final name is never resolved
        {"/real/dir/*", "/secret", false},
        {"/real/d?r/[f]ile", "/real/dir/file", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rpcd::path_matches(root + c.pattern, root + c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(AclGroups, PartsBecomeGrants)
{
    rpcd::Json part = rpcd::parse(R"({"ubus": {"luci": ["getA", "getB"]}, "uci": ["network"],
                                      "file": {"/etc/x": ["read"]}, "cgi-io": ["upload"]})");
    auto grants = rpcd::parse_acl_part("grp", "write", part.get());
    std::vector<std::string> flat;
    for (const auto &g : grants)
        flat.push_back(g.scope + " " + g.object + " " + g.function);
    std::sort(flat.begin(), flat.end());
    EXPECT_EQ(flat, (std::vector<std::string>{"access-group grp write", "cgi-io upload write", "file /etc/x read",
                                              "ubus luci getA", "ubus luci getB", "uci network write"}));
    rpcd::Session s;
    s.grants = grants;
    EXPECT_TRUE(s.allows("ubus", "luci", "getA"));
    EXPECT_FALSE(s.allows("ubus", "luci", "setA"));
    EXPECT_FALSE(s.allows("uci", "network", "read"));  // a write part grants writing only
    EXPECT_TRUE(s.allows("uci", "network", "write"));
}
