// Bus object `session`: login, access checks and per-session values.
#include <crypt.h>
#include <cstring>
#include <fstream>
#include <string>

#include <store.h>

#include "acl_match.h"
#include "rpcd.h"

namespace rpcd {

namespace {

// A refused login is answered this much later, to slow down guessing.
constexpr int login_failure_delay_ms = 1000;

std::string shadow_hash(const std::string &user)
{
    std::ifstream in(shadow_file);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.compare(0, colon, user) != 0)
            continue;
        size_t end = line.find(':', colon + 1);
        return line.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    }
    return {};
}

bool same(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The login's password setting: "$p$USER" is that user's system password,
// anything else a crypt hash. An empty or locked entry ("", "!", "*") lets
// no one in, whatever was typed.
bool password_ok(std::string setting, const std::string &typed)
{
    if (setting.starts_with("$p$"))
        setting = shadow_hash(setting.substr(3));
    if (setting.size() < 4 || setting[0] != '$')
        return false;
    crypt_data data{};
    const char *out = crypt_r(typed.c_str(), setting.c_str(), &data);
    return out && out[0] == '$' && same(out, setting);
}

std::vector<std::string> list_of(const uci::Section &s, const char *name)
{
    const uci::Option *o = s.find(name);
    if (!o)
        return {};
    return o->is_list ? o->items : std::vector<std::string>{o->value};
}

struct PendingRefusal {
    ubus_context *ctx;
    ubus_request_data req;
    uloop_timeout timer;
};

void refuse_later(Request &r)
{
    auto *p = new PendingRefusal{r.ctx, {}, {}};
    ubus_defer_request(r.ctx, r.req, &p->req);
    p->timer.cb = [](uloop_timeout *t) {
        auto *p = reinterpret_cast<PendingRefusal *>(reinterpret_cast<char *>(t) - offsetof(PendingRefusal, timer));
        ubus_complete_deferred_request(p->ctx, &p->req, UBUS_STATUS_PERMISSION_DENIED);
        delete p;
    };
    uloop_timeout_set(&p->timer, login_failure_delay_ms);
}

int login(Request &r)
{
    auto user = get_string(r.args.get(), "username");
    auto pass = get_string(r.args.get(), "password");
    if (!user || !pass)
        return UBUS_STATUS_INVALID_ARGUMENT;
    int timeout = static_cast<int>(get_int(r.args.get(), "timeout").value_or(default_timeout));
    if (timeout <= 0)
        timeout = default_timeout;
    const uci::Section *match = nullptr;
    uci::Package config;
    try {
        config = uci::read_file(rpcd_config, "rpcd");
        for (const auto &s : config.sections) {
            const uci::Option *name = s.find("username");
            const uci::Option *pw = s.find("password");
            if (s.type == "login" && name && !name->is_list && name->value == *user && pw && !pw->is_list &&
                password_ok(pw->value, *pass)) {
                match = &s;
                break;
            }
        }
    } catch (const uci::Error &e) {
        std::fprintf(stderr, "rpcd: %s: %s\n", rpcd_config, uci::error_text(e.code()));
    }
    if (!match) {
        std::printf("rpcd: login refused for user %s\n", user->c_str());
        refuse_later(r);
        return deferred;
    }
    Session &s = sessions().create(timeout);
    sessions().grant_login(s, list_of(*match, "read"), list_of(*match, "write"));
    put(s.data.get(), "username", *user);
    r.reply = s.describe();
    return UBUS_STATUS_OK;
}

// The session the call names; every method but login and create needs one.
Session *named_session(Request &r)
{
    auto id = get_string(r.args.get(), session_key);
    return id ? sessions().find(*id) : nullptr;
}

int create(Request &r)
{
    int timeout = static_cast<int>(get_int(r.args.get(), "timeout").value_or(default_timeout));
    Session &s = sessions().create(timeout > 0 ? timeout : default_timeout);
    r.reply = s.describe();
    return UBUS_STATUS_OK;
}

int list(Request &r)
{
    if (get_string(r.args.get(), session_key)) {
        Session *s = named_session(r);
        if (!s)
            return UBUS_STATUS_NOT_FOUND;
        r.reply = s->describe();
        return UBUS_STATUS_OK;
    }
    // One reply per session, as the platform lists them.
    for (Session *s : sessions().all()) {
        Json d = s->describe();
        blob_buf b{};
        to_blob(&b, d.get());
        ubus_send_reply(r.ctx, r.req, b.head);
        blob_buf_free(&b);
    }
    return UBUS_STATUS_OK;
}

int access(Request &r)
{
    Session *s = named_session(r);
    if (!s)
        return UBUS_STATUS_NOT_FOUND;
    auto scope = get_string(r.args.get(), "scope").value_or("ubus");
    auto obj = get_string(r.args.get(), "object");
    auto fn = get_string(r.args.get(), "function");
    if (!obj || !fn) {
        Json acls = s->acls();
        json_object *part = member(acls.get(), scope.c_str());
        r.reply = part ? Json(json_object_get(part)) : object();
        return UBUS_STATUS_OK;
    }
    r.reply = object();
    put_bool(r.reply.get(), "access", s->allows(scope, *obj, *fn));
    return UBUS_STATUS_OK;
}

// grant/revoke: {"scope", "objects": [[object, function], ...]}
int change_grants(Request &r, bool add)
{
    Session *s = named_session(r);
    if (!s)
        return UBUS_STATUS_NOT_FOUND;
    if (s->id == anonymous_id)
        return UBUS_STATUS_PERMISSION_DENIED;
    auto scope = get_string(r.args.get(), "scope");
    json_object *objs = get_type(r.args.get(), "objects", json_type_array);
    if (!scope || !objs)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // Every pair is checked before any of them counts.
    std::vector<Grant> changed;
    for (size_t i = 0; i < json_object_array_length(objs); i++) {
        json_object *pair = json_object_array_get_idx(objs, i);
        auto names = json_object_is_type(pair, json_type_array) ? scalar_texts(pair) : std::nullopt;
        if (!names || names->size() != 2)
            return UBUS_STATUS_INVALID_ARGUMENT;
        changed.push_back({*scope, (*names)[0], (*names)[1]});
    }
    for (const auto &g : changed) {
        if (add)
            s->grants.push_back(g);
        else
            std::erase_if(s->grants, [&](const Grant &x) {
                return x.scope == g.scope && x.object == g.object && x.function == g.function;
            });
    }
    return UBUS_STATUS_OK;
}

int grant(Request &r) { return change_grants(r, true); }
int revoke(Request &r) { return change_grants(r, false); }

int set(Request &r)
{
    Session *s = named_session(r);
    if (!s)
        return UBUS_STATUS_NOT_FOUND;
    json_object *values = get_type(r.args.get(), "values", json_type_object);
    if (!values)
        return UBUS_STATUS_INVALID_ARGUMENT;
    json_object_object_foreach(values, key, value) {
        put(s->data.get(), key, json_object_get(value));
    }
    return UBUS_STATUS_OK;
}

int get(Request &r)
{
    Session *s = named_session(r);
    if (!s)
        return UBUS_STATUS_NOT_FOUND;
    json_object *keys = get_type(r.args.get(), "keys", json_type_array);
    auto patterns = keys ? scalar_texts(keys) : std::vector<std::string>{};
    if (!patterns)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Json values = object();
    json_object_object_foreach(s->data.get(), key, value) {
        bool wanted = !keys;
        for (const auto &p : *patterns)
            wanted |= name_matches(p, key);
        if (wanted)
            put(values.get(), key, json_object_get(value));
    }
    r.reply = object();
    put(r.reply.get(), "values", std::move(values));
    return UBUS_STATUS_OK;
}

int unset(Request &r)
{
    Session *s = named_session(r);
    if (!s)
        return UBUS_STATUS_NOT_FOUND;
    json_object *keys = get_type(r.args.get(), "keys", json_type_array);
    if (!keys) {
        s->data = object();
        return UBUS_STATUS_OK;
    }
    auto names = scalar_texts(keys);
    if (!names)
        return UBUS_STATUS_INVALID_ARGUMENT;
    for (const auto &name : *names)
        json_object_object_del(s->data.get(), name.c_str());
    return UBUS_STATUS_OK;
}

int destroy(Request &r)
{
    auto id = get_string(r.args.get(), session_key);
    if (!id)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (*id == anonymous_id)
        return UBUS_STATUS_PERMISSION_DENIED;
    return sessions().destroy(*id) ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

}  // namespace

void add_session_object(ubus_context *ctx)
{
    const blobmsg_policy sid{session_key, BLOBMSG_TYPE_STRING};
    add_object(ctx, "session",
               {
                   {"create", create, {{"timeout", BLOBMSG_TYPE_INT32}}},
                   {"list", list, {sid}},
                   {"grant", grant, {sid, {"scope", BLOBMSG_TYPE_STRING}, {"objects", BLOBMSG_TYPE_ARRAY}}},
                   {"revoke", revoke, {sid, {"scope", BLOBMSG_TYPE_STRING}, {"objects", BLOBMSG_TYPE_ARRAY}}},
                   {"access", access,
                    {sid, {"scope", BLOBMSG_TYPE_STRING}, {"object", BLOBMSG_TYPE_STRING},
                     {"function", BLOBMSG_TYPE_STRING}}},
                   {"set", set, {sid, {"values", BLOBMSG_TYPE_TABLE}}},
                   {"get", get, {sid, {"keys", BLOBMSG_TYPE_ARRAY}}},
                   {"unset", unset, {sid, {"keys", BLOBMSG_TYPE_ARRAY}}},
                   {"destroy", destroy, {sid}},
                   {"login", login,
                    {{"username", BLOBMSG_TYPE_STRING}, {"password", BLOBMSG_TYPE_STRING},
                     {"timeout", BLOBMSG_TYPE_INT32}}},
               });
}

}  // namespace rpcd
