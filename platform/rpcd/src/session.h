// Sessions and the access lists they carry: login against /etc/config/rpcd,
// grants from the groups of /usr/share/rpcd/acl.d, time-outs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json.h"

namespace rpcd {

// The session every caller has before logging in; it never expires and holds
// only what the group "unauthenticated" grants.
inline constexpr const char *anonymous_id = "00000000000000000000000000000000";
inline constexpr int default_timeout = 300;  // seconds

struct Grant {
    std::string scope;     // "ubus", "uci", "file", "cgi-io", "access-group", ...
    std::string object;    // pattern: bus object, package, path, group
    std::string function;  // pattern: method, "read"/"write", file operation
};

// One group of an ACL file, with the grants of its two parts.
struct AclGroup {
    std::string name;
    std::vector<Grant> read;
    std::vector<Grant> write;
};

// Reads every *.json of the directory; a file that does not parse is logged
// and skipped, the others still count.
std::vector<AclGroup> load_acl_groups(const std::string &dir);
// The grants of one group part ({"ubus": {...}, "uci": [...], ...}).
std::vector<Grant> parse_acl_part(const std::string &group, const char *part, json_object *o);

struct Session {
    std::string id;
    int timeout = default_timeout;  // seconds; 0: never expires
    std::chrono::steady_clock::time_point expires;
    std::vector<Grant> grants;
    Json data = object();

    bool allows(const std::string &scope, const std::string &object, const std::string &function) const;
    Json acls() const;  // {scope: {object: [function...]}}
    Json describe() const;
};

class Sessions {
public:
    explicit Sessions(std::string acl_dir) : acl_dir_(std::move(acl_dir)) { reload(); }

    // Rereads the ACL files; the anonymous session gets the new grants.
    void reload();
    // A live session, its time-out renewed; nullptr when unknown or expired.
    Session *find(const std::string &id);
    Session &create(int timeout);
    bool destroy(const std::string &id);
    std::vector<Session *> all();
    // Ends the sessions whose time is up (the calls above do so first).
    void expire();

    // Called with the id of every session that ends (destroyed or expired),
    // to drop what was kept for it.
    std::function<void(const std::string &)> on_end;

    // The grants of the groups that the login's read and write lists name.
    void grant_login(Session &s, const std::vector<std::string> &read, const std::vector<std::string> &write);

private:
    std::string acl_dir_;
    std::vector<AclGroup> groups_;
    std::map<std::string, Session> sessions_;
};

// A fresh session id: 32 hex digits from the system's random source.
std::string random_id();

}  // namespace rpcd
