// The frame every bus object of the daemon shares: its table of methods on
// the bus, and the dispatch that turns a call's message into JSON, refuses
// arguments of the wrong type and runs the handler.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>

#include "rpcd.h"

namespace rpcd {

namespace {

struct BusObject {
    ubus_object obj{};  // first: the dispatcher gets back from it to the table
    ubus_object_type type{};
    std::string name;
    std::vector<Method> methods;
    std::vector<ubus_method> table;
};

std::list<BusObject> &objects()
{
    static std::list<BusObject> all;
    return all;
}

bool int_fits(json_object *v, int64_t low, int64_t high)
{
    if (!json_object_is_type(v, json_type_int))
        return false;
    int64_t n = json_object_get_int64(v);
    return n >= low && n <= high;
}

// Whether VALUE is of the JSON type that an argument's blob type stands for.
// A boolean may come as a number (as the `ubus` command sends 0 and 1); a
// number too large for the argument's width is of the wrong type.
bool fits(json_object *value, int type)
{
    switch (type) {
    case BLOBMSG_TYPE_STRING: return json_object_is_type(value, json_type_string);
    case BLOBMSG_TYPE_TABLE: return json_object_is_type(value, json_type_object);
    case BLOBMSG_TYPE_ARRAY: return json_object_is_type(value, json_type_array);
    case BLOBMSG_TYPE_BOOL: return json_object_is_type(value, json_type_boolean) || int_fits(value, INT8_MIN, INT8_MAX);
    case BLOBMSG_TYPE_INT16: return int_fits(value, INT16_MIN, INT16_MAX);
    case BLOBMSG_TYPE_INT32: return int_fits(value, INT32_MIN, INT32_MAX);
    case BLOBMSG_TYPE_INT64: return int_fits(value, INT64_MIN, INT64_MAX);
    case BLOBMSG_TYPE_DOUBLE:
        return json_object_is_type(value, json_type_double) || json_object_is_type(value, json_type_int);
    default: return true;
    }
}

// Every declared argument that the call carries has its declared type; JSON
// null is no value of any type. Arguments a method does not declare are
// left to the method.
bool arguments_fit(json_object *args, const std::vector<blobmsg_policy> &policy)
{
    for (const auto &p : policy) {
        json_object *v = nullptr;
        if (json_object_object_get_ex(args, p.name, &v) && !fits(v, p.type))
            return false;
    }
    return true;
}

int dispatch(ubus_context *ctx, ubus_object *obj, ubus_request_data *req, const char *method, blob_attr *msg)
{
    auto *bo = reinterpret_cast<BusObject *>(obj);
    for (const auto &m : bo->methods) {
        if (std::strcmp(m.name, method) != 0)
            continue;
        Request r{ctx, req, bo->name, method, from_blob(msg), nullptr};
        // A message that is no JSON object is refused whole, never read as
        // one without arguments (that would drop the caller's session too).
        if (!r.args || !arguments_fit(r.args.get(), m.args))
            return UBUS_STATUS_INVALID_ARGUMENT;
        int status = m.handler(r);
        if (status == deferred)
            return 0;
        if (r.reply) {
            blob_buf b{};
            to_blob(&b, r.reply.get());
            ubus_send_reply(ctx, req, b.head);
            blob_buf_free(&b);
        }
        return status;
    }
    return UBUS_STATUS_METHOD_NOT_FOUND;
}

}  // namespace

Sessions &sessions()
{
    static Sessions all(acl_dir);
    return all;
}

Session *Request::session(bool &named)
{
    auto id = get_string(args.get(), session_key);
    named = id.has_value();
    return named ? sessions().find(*id) : nullptr;
}

bool Request::allowed(const std::string &scope, const std::string &object, const std::string &function)
{
    bool named;
    Session *s = session(named);
    if (!named)
        return true;
    return s && s->allows(scope, object, function);
}

void add_object(ubus_context *ctx, const char *name, std::vector<Method> methods)
{
    BusObject &bo = objects().emplace_back();
    bo.name = name;
    bo.methods = std::move(methods);
    for (auto &m : bo.methods) {
        ubus_method um{};
        um.name = m.name;
        um.handler = dispatch;
        um.policy = m.args.data();
        um.n_policy = static_cast<int>(m.args.size());
        bo.table.push_back(um);
    }
    bo.type.name = bo.name.c_str();
    bo.type.methods = bo.table.data();
    bo.type.n_methods = static_cast<int>(bo.table.size());
    bo.obj.name = bo.name.c_str();
    bo.obj.type = &bo.type;
    bo.obj.methods = bo.table.data();
    bo.obj.n_methods = static_cast<int>(bo.table.size());
    if (int ret = ubus_add_object(ctx, &bo.obj))
        std::fprintf(stderr, "rpcd: cannot add object %s: %s\n", name, ubus_strerror(ret));
}

void send_event(ubus_context *ctx, const char *type, json_object *data)
{
    blob_buf b{};
    to_blob(&b, data);
    ubus_send_event(ctx, type, b.head);
    blob_buf_free(&b);
}

}  // namespace rpcd
