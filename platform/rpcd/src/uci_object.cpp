// Bus object `uci`: the configuration store, with each session's changes
// staged in a save directory of its own until commit or apply, and apply
// with roll-back: unconfirmed changes are undone after the time-out.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <store.h>

#include "acl_match.h"
#include "rpcd.h"

namespace rpcd {

namespace {

constexpr int default_rollback_timeout = 30;  // seconds, as the browser's apply assumes

// The store's directories for the caller: a session stages in its own save
// directory, a local caller in the system's.
uci::Dirs dirs_for(Request &r)
{
    uci::Dirs d;
    d.confdir = conf_dir;
    bool named;
    Session *s = r.session(named);
    if (named && s) {
        d.savedir = std::string(run_dir) + "/uci-" + s->id;
        mkdir(d.savedir.c_str(), 0700);
    }
    return d;
}

int status_of(const uci::Error &e)
{
    switch (e.code()) {
    case UCI_ERR_NOTFOUND: return UBUS_STATUS_NOT_FOUND;
    case UCI_ERR_INVAL:
    case UCI_ERR_DUPLICATE:
    case UCI_ERR_PARSE: return UBUS_STATUS_INVALID_ARGUMENT;
    default: return UBUS_STATUS_UNKNOWN_ERROR;
    }
}

// Runs a body that works on the store; store errors become bus statuses.
template <typename F>
int guarded(F &&body)
{
    try {
        return body();
    } catch (const uci::Error &e) {
        return status_of(e);
    }
}

Json option_value(const uci::Option &o)
{
    if (!o.is_list)
        return Json(json_object_new_string(o.value.c_str()));
    Json a = array();
    for (const auto &item : o.items)
        append(a.get(), item);
    return a;
}

Json section_values(const uci::Section &s, size_t index)
{
    Json o = object();
    put_bool(o.get(), ".anonymous", s.anonymous);
    put(o.get(), ".type", s.type);
    put(o.get(), ".name", s.name);
    put_int(o.get(), ".index", static_cast<int64_t>(index));
    for (const auto &opt : s.options)
        put(o.get(), opt.name.c_str(), option_value(opt));
    return o;
}

using Match = std::vector<std::pair<std::string, std::string>>;

// "match": {option: value} for `get`; nothing when a value is not one.
std::optional<Match> read_match(json_object *match)
{
    Match out;
    json_object_object_foreach(match, key, value) {
        auto text = scalar_text(value);
        if (!text)
            return std::nullopt;
        out.emplace_back(key, std::move(*text));
    }
    return out;
}

bool section_matches(const uci::Section &s, const Match &match)
{
    for (const auto &[name, value] : match) {
        const uci::Option *o = s.find(name);
        if (!o || o->is_list || o->value != value)
            return false;
    }
    return true;
}

// Whether the session may do FUNCTION on PACKAGE. A package whose file only
// its owner may read holds secrets (keys, other logins' password hashes):
// reading it takes the grant to write it as well, so that a read-only login
// never sees them.
bool may(Request &r, const std::string &package, const char *function)
{
    if (!r.allowed("uci", package, function))
        return false;
    if (std::strcmp(function, "read") != 0)
        return true;
    struct stat st;
    std::string file = std::string(conf_dir) + "/" + package;
    bool owner_only = ::stat(file.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
    return !owner_only || r.allowed("uci", package, "write");
}

// Common arguments: the package, checked against the session's grants.
std::optional<std::string> package_arg(Request &r, const char *function, int &status)
{
    auto config = get_string(r.args.get(), "config");
    if (!config || !uci::valid_package(*config)) {
        status = UBUS_STATUS_INVALID_ARGUMENT;
        return std::nullopt;
    }
    if (!may(r, *config, function)) {
        status = UBUS_STATUS_PERMISSION_DENIED;
        return std::nullopt;
    }
    return config;
}

int configs(Request &r)
{
    r.reply = object();
    Json list = array();
    for (const auto &name : uci::list_packages(conf_dir))
        append(list.get(), name);
    put(r.reply.get(), "configs", std::move(list));
    return UBUS_STATUS_OK;
}

int get(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "read", status);
    if (!config)
        return status;
    json_object *match_arg = get_type(r.args.get(), "match", json_type_object);
    auto match = match_arg ? read_match(match_arg) : Match{};
    if (!match)
        return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        uci::Package p = uci::load(dirs_for(r), *config);
        auto section = get_string(r.args.get(), "section");
        auto option = get_string(r.args.get(), "option");
        auto type = get_string(r.args.get(), "type");
        r.reply = object();
        if (section) {
            size_t i = p.index_of(*section);
            if (i == std::string::npos)
                return UBUS_STATUS_NOT_FOUND;
            const uci::Section &s = p.sections[i];
            if (option) {
                const uci::Option *o = s.find(*option);
                if (!o)
                    return UBUS_STATUS_NOT_FOUND;
                put(r.reply.get(), "value", option_value(*o));
            } else {
                put(r.reply.get(), "values", section_values(s, i));
            }
            return UBUS_STATUS_OK;
        }
        Json values = object();
        for (size_t i = 0; i < p.sections.size(); i++) {
            const uci::Section &s = p.sections[i];
            if ((!type || s.type == *type) && section_matches(s, *match))
                put(values.get(), s.name.c_str(), section_values(s, i));
        }
        put(r.reply.get(), "values", std::move(values));
        return UBUS_STATUS_OK;
    });
}

// Stages a change after proving it applies to the package as the caller sees it.
void stage(const uci::Dirs &d, const std::string &config, uci::Package &p, const uci::Change &c)
{
    uci::apply(p, c);
    uci::save_change(d, config, c);
}

// One member of "values": {option: "text" | ["item", ...]}.
struct Value {
    std::string name;
    bool is_list;
    std::vector<std::string> items;  // the one text of an option that is no list
};

// The "values" table, read whole before anything is staged, so that a bad
// member stages none of the others; nothing when a member is not a value.
std::optional<std::vector<Value>> read_values(json_object *values)
{
    std::vector<Value> out;
    if (!values)
        return out;
    json_object_object_foreach(values, key, value) {
        if (!uci::valid_name(key))
            return std::nullopt;
        bool is_list = json_object_is_type(value, json_type_array);
        auto items = is_list ? scalar_texts(value) : std::nullopt;
        if (!is_list)
            if (auto text = scalar_text(value))
                items = std::vector<std::string>{std::move(*text)};
        if (!items)
            return std::nullopt;
        out.push_back({key, is_list, std::move(*items)});
    }
    return out;
}

// An empty text removes the option.
void write_values(const uci::Dirs &d, const std::string &config, uci::Package &p, const std::string &section,
                  const std::vector<Value> &values)
{
    for (const auto &v : values) {
        uci::Section *s = p.find(section);
        bool had = s && s->find(v.name);
        if (v.is_list) {
            if (had)
                stage(d, config, p, {uci::Cmd::Remove, section, v.name, "", false});
            for (const auto &item : v.items)
                stage(d, config, p, {uci::Cmd::ListAdd, section, v.name, item, true});
        } else if (!v.items[0].empty() || had) {
            stage(d, config, p, {uci::Cmd::Change, section, v.name, v.items[0], true});
        }
    }
}

int add(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    auto type = get_string(r.args.get(), "type");
    if (!type || !uci::valid_type(*type))
        return UBUS_STATUS_INVALID_ARGUMENT;
    auto name = get_string(r.args.get(), "name");
    if (name && !uci::valid_name(*name))
        return UBUS_STATUS_INVALID_ARGUMENT;
    auto values = read_values(get_type(r.args.get(), "values", json_type_object));
    if (!values)
        return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        uci::Dirs d = dirs_for(r);
        uci::Package p = uci::load(d, *config);
        std::string section;
        if (name) {
            if (p.find(*name))
                return UBUS_STATUS_INVALID_ARGUMENT;
            section = *name;
            stage(d, *config, p, {uci::Cmd::Change, section, "", *type, true});
        } else {
            section = uci::anonymous_name(p.n_section + 1, *type);
            stage(d, *config, p, {uci::Cmd::Add, section, "", *type, true});
        }
        write_values(d, *config, p, section, *values);
        r.reply = object();
        put(r.reply.get(), "section", section);
        return UBUS_STATUS_OK;
    });
}

int set(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    auto section = get_string(r.args.get(), "section");
    json_object *values_arg = get_type(r.args.get(), "values", json_type_object);
    auto values = read_values(values_arg);
    if (!section || !values_arg || !values)
        return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        uci::Dirs d = dirs_for(r);
        uci::Package p = uci::load(d, *config);
        if (!p.find(*section))
            return UBUS_STATUS_NOT_FOUND;
        write_values(d, *config, p, *section, *values);
        return UBUS_STATUS_OK;
    });
}

int remove(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    auto section = get_string(r.args.get(), "section");
    json_object *many = get_type(r.args.get(), "options", json_type_array);
    auto options = many ? scalar_texts(many) : std::vector<std::string>{};
    if (!section || !options)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (auto one = get_string(r.args.get(), "option"))
        options->push_back(*one);
    return guarded([&]() -> int {
        uci::Dirs d = dirs_for(r);
        uci::Package p = uci::load(d, *config);
        if (!p.find(*section))
            return UBUS_STATUS_NOT_FOUND;
        if (options->empty() && !member(r.args.get(), "option") && !member(r.args.get(), "options")) {
            stage(d, *config, p, {uci::Cmd::Remove, *section, "", "", false});
            return UBUS_STATUS_OK;
        }
        for (const auto &o : *options)
            if (p.find(*section)->find(o))
                stage(d, *config, p, {uci::Cmd::Remove, *section, o, "", false});
        return UBUS_STATUS_OK;
    });
}

int rename(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    auto section = get_string(r.args.get(), "section");
    auto name = get_string(r.args.get(), "name");
    if (!section || !name)
        return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        uci::Dirs d = dirs_for(r);
        uci::Package p = uci::load(d, *config);
        stage(d, *config, p, {uci::Cmd::Rename, *section, get_string(r.args.get(), "option").value_or(""), *name, true});
        return UBUS_STATUS_OK;
    });
}

int order(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    json_object *list = get_type(r.args.get(), "sections", json_type_array);
    auto sections = list ? scalar_texts(list) : std::nullopt;
    if (!sections)
        return UBUS_STATUS_INVALID_ARGUMENT;
    return guarded([&]() -> int {
        uci::Dirs d = dirs_for(r);
        uci::Package p = uci::load(d, *config);
        for (size_t i = 0; i < sections->size(); i++)
            stage(d, *config, p, {uci::Cmd::Reorder, (*sections)[i], "", std::to_string(i), true});
        return UBUS_STATUS_OK;
    });
}

const char *change_word(uci::Cmd c)
{
    switch (c) {
    case uci::Cmd::Change: return "set";
    case uci::Cmd::Remove: return "remove";
    case uci::Cmd::Add: return "add";
    case uci::Cmd::ListAdd: return "list-add";
    case uci::Cmd::ListDel: return "list-del";
    case uci::Cmd::Rename: return "rename";
    case uci::Cmd::Reorder: return "order";
    }
    return "set";
}

Json changes_of(const uci::Dirs &d, const std::string &config)
{
    Json list = array();
    for (const auto &c : uci::read_changes(d.savedir, config)) {
        Json entry = array();
        append(entry.get(), change_word(c.cmd));
        append(entry.get(), c.section);
        if (!c.option.empty())
            append(entry.get(), c.option);
        if (c.has_value)
            append(entry.get(), c.value);
        append(list.get(), std::move(entry));
    }
    return list;
}

// Packages with changes staged in a save directory.
std::vector<std::string> staged_packages(const uci::Dirs &d)
{
    std::vector<std::string> out;
    for (const auto &name : uci::list_packages(d.savedir))
        if (!uci::read_changes(d.savedir, name).empty())
            out.push_back(name);
    return out;
}

int changes(Request &r)
{
    uci::Dirs d = dirs_for(r);
    r.reply = object();
    if (get_string(r.args.get(), "config")) {
        int status = 0;
        auto config = package_arg(r, "read", status);
        if (!config)
            return status;
        put(r.reply.get(), "changes", changes_of(d, *config));
        return UBUS_STATUS_OK;
    }
    Json all = object();
    for (const auto &name : staged_packages(d))
        if (may(r, name, "read"))
            put(all.get(), name.c_str(), changes_of(d, name));
    put(r.reply.get(), "changes", std::move(all));
    return UBUS_STATUS_OK;
}

int revert(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    return guarded([&]() -> int {
        uci::write_changes(dirs_for(r), *config, {});
        return UBUS_STATUS_OK;
    });
}

void config_changed(ubus_context *ctx, const std::string &config)
{
    Json data = object();
    put(data.get(), "package", config);
    send_event(ctx, "config.change", data.get());
}

int commit(Request &r)
{
    int status = 0;
    auto config = package_arg(r, "write", status);
    if (!config)
        return status;
    return guarded([&]() -> int {
        if (uci::commit(dirs_for(r), *config))
            config_changed(r.ctx, *config);
        return UBUS_STATUS_OK;
    });
}

// --- apply with roll-back -------------------------------------------------

// Longest time-out an apply may ask for: the browser asks for 90 s or what
// its configuration says; days are a mistake, and would hold off every
// other apply for as long.
constexpr int64_t max_rollback_timeout = 3600;  // seconds
// Sessions end when their time is found to be up; a pending roll-back looks
// this often whether its session has ended.
constexpr int64_t session_check_ms = 1000;

// The unconfirmed apply, kept beside the staging directories on the RAM file
// system: a restarted rpcd carries it out, a reboot has no use for it.
const std::string pending_file = std::string(run_dir) + "/rollback.json";

// The monotonic clock goes on across restarts of rpcd and is not set by
// NTP, so a deadline in it holds for the next run too.
int64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string read_all(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each package an unconfirmed apply wrote, as its file was before and as the
// apply left it. A file that is no longer as the apply left it was committed
// again since then: that is someone else's work, and the roll-back leaves it.
struct Files {
    std::string before, after;
};
struct Rollback {
    std::string session;  // the applying session's id, "local" for a local caller; empty: none pending
    int64_t deadline_ms = 0;  // monotonic_ms() at which it is rolled back
    std::map<std::string, Files> packages;
    uloop_timeout timer{};
    ubus_context *ctx = nullptr;
} pending;

bool rollback_pending() { return !pending.session.empty(); }

void save_pending()
{
    Json o = object();
    put(o.get(), "session", pending.session);
    put_int(o.get(), "deadline", pending.deadline_ms);
    Json packages = object();
    for (const auto &[name, files] : pending.packages) {
        Json entry = object();
        put(entry.get(), "before", files.before);
        put(entry.get(), "after", files.after);
        put(packages.get(), name.c_str(), std::move(entry));
    }
    put(o.get(), "packages", std::move(packages));
    try {
        uci::write_atomic(pending_file, text(o.get()));
    } catch (const uci::Error &e) {
        std::fprintf(stderr, "rpcd: the roll-back cannot be kept for a restart: %s %s\n", uci::error_text(e.code()),
                     e.detail().c_str());
    }
}

void drop_pending()
{
    uloop_timeout_cancel(&pending.timer);
    pending.session.clear();
    pending.packages.clear();
    unlink(pending_file.c_str());
}

void roll_back()
{
    for (const auto &[name, files] : pending.packages) {
        try {
            std::string path = uci::package_path(conf_dir, name);
            uci::PackageLock lock(path);
            if (read_all(path) != files.after) {
                std::printf("rpcd: %s was committed again after the unconfirmed apply, not rolled back\n", name.c_str());
                continue;
            }
            uci::write_atomic(path, files.before);
            config_changed(pending.ctx, name);
        } catch (const uci::Error &e) {
            std::fprintf(stderr, "rpcd: roll-back of %s failed: %s\n", name.c_str(), uci::error_text(e.code()));
        }
    }
    std::printf("rpcd: unconfirmed changes rolled back\n");
    drop_pending();
}

void check_pending(uloop_timeout *)
{
    // Ends the sessions whose time is up; the applying one's end rolls back.
    sessions().expire();
    if (!rollback_pending())
        return;
    int64_t left = pending.deadline_ms - monotonic_ms();
    if (left <= 0) {
        roll_back();
        return;
    }
    uloop_timeout_set(&pending.timer, static_cast<int>(std::min(left, session_check_ms)));
}

void arm_pending(ubus_context *ctx)
{
    pending.ctx = ctx;
    pending.timer.cb = check_pending;
    check_pending(&pending.timer);
}

// An unconfirmed apply of the run before this one: due at its deadline, at
// once when that passed while rpcd was down.
void resume_pending(ubus_context *ctx)
{
    std::string saved = read_all(pending_file);
    if (saved.empty())
        return;
    Json o = parse(saved);
    auto session = get_string(o.get(), "session");
    auto deadline = get_int(o.get(), "deadline");
    json_object *packages = get_type(o.get(), "packages", json_type_object);
    bool whole = session && !session->empty() && deadline && packages;
    std::map<std::string, Files> files;
    if (whole) {
        json_object_object_foreach(packages, name, entry) {
            auto before = get_string(entry, "before");
            auto after = get_string(entry, "after");
            whole = whole && before && after;
            if (whole)
                files[name] = {*before, *after};
        }
    }
    if (!whole) {
        std::fprintf(stderr, "rpcd: %s is unreadable, no roll-back resumed\n", pending_file.c_str());
        unlink(pending_file.c_str());
        return;
    }
    pending.session = *session;
    pending.deadline_ms = *deadline;
    pending.packages = std::move(files);
    int64_t left = pending.deadline_ms - monotonic_ms();
    if (left > 0)
        std::printf("rpcd: unconfirmed apply resumed, rolled back in %lld s\n", static_cast<long long>((left + 999) / 1000));
    else
        std::printf("rpcd: the time-out of the unconfirmed apply passed while rpcd was down\n");
    arm_pending(ctx);
}

int apply(Request &r)
{
    // Looking up the session ends the expired ones, and with them their roll-backs.
    bool named;
    Session *s = r.session(named);
    if (named && !s)
        return UBUS_STATUS_PERMISSION_DENIED;
    bool with_rollback = get_bool(r.args.get(), "rollback").value_or(false);
    int64_t timeout = get_int(r.args.get(), "timeout").value_or(default_rollback_timeout);
    if (timeout < 0 || timeout > max_rollback_timeout)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (timeout == 0)
        timeout = default_rollback_timeout;
    if (rollback_pending())
        return UBUS_STATUS_UNKNOWN_ERROR;  // one unconfirmed apply at a time
    uci::Dirs d = dirs_for(r);
    std::vector<std::string> names;
    for (const auto &name : staged_packages(d))
        if (r.allowed("uci", name, "write"))
            names.push_back(name);
    return guarded([&]() -> int {
        std::map<std::string, Files> files;
        for (const auto &name : names)
            files[name].before = read_all(uci::package_path(conf_dir, name));
        for (const auto &name : names)
            uci::commit(d, name);
        for (const auto &name : names) {
            files[name].after = read_all(uci::package_path(conf_dir, name));
            config_changed(r.ctx, name);
        }
        if (with_rollback && !names.empty()) {
            pending.session = s ? s->id : "local";
            pending.deadline_ms = monotonic_ms() + timeout * 1000;
            pending.packages = std::move(files);
            save_pending();
            arm_pending(r.ctx);
        }
        return UBUS_STATUS_OK;
    });
}

// confirm and rollback belong to the session that applied.
int settle(Request &r, bool keep)
{
    bool named;
    Session *s = r.session(named);
    if (!rollback_pending())
        return UBUS_STATUS_NO_DATA;
    if (named && (!s || s->id != pending.session))
        return UBUS_STATUS_PERMISSION_DENIED;
    if (keep)
        drop_pending();
    else
        roll_back();
    return UBUS_STATUS_OK;
}

int confirm(Request &r) { return settle(r, true); }
int rollback(Request &r) { return settle(r, false); }

// --- staging directories ---------------------------------------------------

void remove_staging(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
        rmdir(dir.c_str());
    }
}

// No session outlives rpcd, so every staging directory found at start is
// one of a session that ended with an earlier run.
void remove_stale_staging()
{
    int removed = 0;
    if (DIR *d = opendir(run_dir)) {
        while (dirent *e = readdir(d)) {
            if (std::strncmp(e->d_name, "uci-", 4) == 0) {
                remove_staging(std::string(run_dir) + "/" + e->d_name);
                removed++;
            }
        }
        closedir(d);
    }
    if (removed)
        std::printf("rpcd: removed %d staging directories of ended sessions\n", removed);
}

// A session's staged changes end with it, and so does its unconfirmed apply.
void session_ended(const std::string &id)
{
    remove_staging(std::string(run_dir) + "/uci-" + id);
    if (rollback_pending() && pending.session == id) {
        std::printf("rpcd: the session of the unconfirmed apply ended\n");
        roll_back();
    }
}

}  // namespace

void add_uci_object(ubus_context *ctx)
{
    remove_stale_staging();
    resume_pending(ctx);
    sessions().on_end = session_ended;
    const blobmsg_policy sid{session_key, BLOBMSG_TYPE_STRING};
    const blobmsg_policy config{"config", BLOBMSG_TYPE_STRING};
    const blobmsg_policy section{"section", BLOBMSG_TYPE_STRING};
    const blobmsg_policy option{"option", BLOBMSG_TYPE_STRING};
    add_object(ctx, "uci",
               {
                   {"configs", configs, {}},
                   {"get", get,
                    {config, section, option, {"type", BLOBMSG_TYPE_STRING}, {"match", BLOBMSG_TYPE_TABLE}, sid}},
                   {"add", add,
                    {config, {"type", BLOBMSG_TYPE_STRING}, {"name", BLOBMSG_TYPE_STRING},
                     {"values", BLOBMSG_TYPE_TABLE}, sid}},
                   {"set", set, {config, section, {"values", BLOBMSG_TYPE_TABLE}, sid}},
                   {"delete", remove, {config, section, option, {"options", BLOBMSG_TYPE_ARRAY}, sid}},
                   {"rename", rename, {config, section, option, {"name", BLOBMSG_TYPE_STRING}, sid}},
                   {"order", order, {config, {"sections", BLOBMSG_TYPE_ARRAY}, sid}},
                   {"changes", changes, {config, sid}},
                   {"revert", revert, {config, sid}},
                   {"commit", commit, {config, sid}},
                   {"apply", apply, {{"rollback", BLOBMSG_TYPE_BOOL}, {"timeout", BLOBMSG_TYPE_INT32}, sid}},
                   {"confirm", confirm, {sid}},
                   {"rollback", rollback, {sid}},
               });
}

}  // namespace rpcd
