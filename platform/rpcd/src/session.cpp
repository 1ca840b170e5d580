#include "session.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/random.h>

#include "acl_match.h"

namespace rpcd {

using Clock = std::chrono::steady_clock;

std::string random_id()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0)
            throw std::runtime_error("no random source");
        got += static_cast<size_t>(n);
    }
    std::string id;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    return id;
}

std::vector<Grant> parse_acl_part(const std::string &group, const char *part, json_object *o)
{
    std::vector<Grant> grants;
    if (!o || !json_object_is_type(o, json_type_object))
        return grants;
    json_object_object_foreach(o, scope, value) {
        if (json_object_is_type(value, json_type_array)) {
            // "uci": ["network"], "cgi-io": ["upload"]: objects, with the part as function
            for (size_t i = 0; i < json_object_array_length(value); i++) {
                json_object *item = json_object_array_get_idx(value, i);
                if (json_object_is_type(item, json_type_string))
                    grants.push_back({scope, json_object_get_string(item), part});
            }
        } else if (json_object_is_type(value, json_type_object)) {
            // "ubus": {"luci": ["getFeatures"]}, "file": {"/etc/passwd": ["read"]}
            json_object_object_foreach(value, obj, functions) {
                if (!json_object_is_type(functions, json_type_array))
                    continue;
                for (size_t i = 0; i < json_object_array_length(functions); i++) {
                    json_object *f = json_object_array_get_idx(functions, i);
                    if (json_object_is_type(f, json_type_string))
                        grants.push_back({scope, obj, json_object_get_string(f)});
                }
            }
        }
    }
    grants.push_back({"access-group", group, part});
    return grants;
}

std::vector<AclGroup> load_acl_groups(const std::string &dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.ends_with(".json"))
                files.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<AclGroup> groups;
    for (const auto &path : files) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        Json root = parse(text.str());
        if (!root || !json_object_is_type(root.get(), json_type_object)) {
            std::fprintf(stderr, "rpcd: %s: not a JSON object, skipped\n", path.c_str());
            continue;
        }
        json_object_object_foreach(root.get(), name, def) {
            AclGroup g{name, parse_acl_part(name, "read", member(def, "read")),
                       parse_acl_part(name, "write", member(def, "write"))};
            if (!member(def, "read"))
                g.read.clear();
            if (!member(def, "write"))
                g.write.clear();
            groups.push_back(std::move(g));
        }
    }
    return groups;
}

bool Session::allows(const std::string &scope, const std::string &obj, const std::string &function) const
{
    for (const auto &g : grants) {
        if (g.scope != scope || !name_matches(g.function, function))
            continue;
        if (scope == "file" ? path_matches(g.object, obj) : name_matches(g.object, obj))
            return true;
    }
    return false;
}

Json Session::acls() const
{
    Json all = object();
    for (const auto &g : grants) {
        json_object *scope = member(all.get(), g.scope.c_str());
        if (!scope) {
            scope = json_object_new_object();
            put(all.get(), g.scope.c_str(), scope);
        }
        json_object *funcs = member(scope, g.object.c_str());
        if (!funcs) {
            funcs = json_object_new_array();
            put(scope, g.object.c_str(), funcs);
        }
        bool seen = false;
        for (size_t i = 0; i < json_object_array_length(funcs); i++)
            seen |= g.function == json_object_get_string(json_object_array_get_idx(funcs, i));
        if (!seen)
            append(funcs, g.function);
    }
    return all;
}

Json Session::describe() const
{
    Json o = object();
    put(o.get(), "ubus_rpc_session", id);
    put_int(o.get(), "timeout", timeout);
    if (timeout) {
        auto left = std::chrono::duration_cast<std::chrono::seconds>(expires - Clock::now()).count();
        put_int(o.get(), "expires", std::max<int64_t>(0, left));
    }
    put(o.get(), "acls", acls());
    put(o.get(), "data", Json(json_object_get(data.get())));
    return o;
}

void Sessions::reload()
{
    groups_ = load_acl_groups(acl_dir_);
    Session &anon = sessions_[anonymous_id];
    anon.id = anonymous_id;
    anon.timeout = 0;
    anon.grants.clear();
    for (const auto &g : groups_)
        if (g.name == "unauthenticated") {
            anon.grants.insert(anon.grants.end(), g.read.begin(), g.read.end());
            anon.grants.insert(anon.grants.end(), g.write.begin(), g.write.end());
        }
}

void Sessions::expire()
{
    auto now = Clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.timeout && it->second.expires <= now) {
            std::string id = it->first;
            it = sessions_.erase(it);
            if (on_end)
                on_end(id);
        } else {
            ++it;
        }
    }
}

Session *Sessions::find(const std::string &id)
{
    expire();
    auto it = sessions_.find(id);
    if (it == sessions_.end())
        return nullptr;
    Session &s = it->second;
    if (s.timeout)
        s.expires = Clock::now() + std::chrono::seconds(s.timeout);
    return &s;
}

Session &Sessions::create(int timeout)
{
    expire();
    std::string id;
    do
        id = random_id();
    while (sessions_.count(id) || id == anonymous_id);
    Session &s = sessions_[id];
    s.id = id;
    s.timeout = timeout;
    s.expires = Clock::now() + std::chrono::seconds(timeout);
    return s;
}

bool Sessions::destroy(const std::string &id)
{
    if (id == anonymous_id || sessions_.erase(id) == 0)
        return false;
    if (on_end)
        on_end(id);
    return true;
}

std::vector<Session *> Sessions::all()
{
    expire();
    std::vector<Session *> out;
    for (auto &kv : sessions_)
        out.push_back(&kv.second);
    return out;
}

void Sessions::grant_login(Session &s, const std::vector<std::string> &read, const std::vector<std::string> &write)
{
    auto named = [](const std::vector<std::string> &patterns, const std::string &group) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string &p) { return name_matches(p, group); });
    };
    for (const auto &g : groups_) {
        bool w = named(write, g.name);
        // A group one may write is one may read as well.
        if (w || named(read, g.name))
            s.grants.insert(s.grants.end(), g.read.begin(), g.read.end());
        if (w)
            s.grants.insert(s.grants.end(), g.write.begin(), g.write.end());
    }
}

}  // namespace rpcd
