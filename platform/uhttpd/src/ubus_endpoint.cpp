// The bus's JSON-RPC endpoint (/ubus), a CGI program behind the web server.
// Every call is checked first: the session named in the request must be
// granted the object and method (rpcd's `session` `access`, scope "ubus");
// the session then travels with the call as `ubus_rpc_session`.
#include <libubus.h>
#include <libubox/blobmsg_json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "jsonrpc.h"
#include "session_access.h"

namespace {

using jsonrpc::Error;
using jsonrpc::Json;

constexpr const char *anonymous_session = "00000000000000000000000000000000";
constexpr int call_timeout_ms = 60000;

struct Bus {
    ubus_context *ctx = nullptr;
    ~Bus()
    {
        if (ctx)
            ubus_free(ctx);
    }
};

Json to_json(blob_attr *msg)
{
    char *text = blobmsg_format_json(msg, true);
    Json o(text ? json_tokener_parse(text) : nullptr);
    free(text);
    return o;
}

// Collects the (last) data message of a call.
void keep_data(ubus_request *req, int, blob_attr *msg)
{
    auto *out = static_cast<Json *>(req->priv);
    *out = to_json(msg);
}

int invoke(ubus_context *ctx, const std::string &object, const std::string &method, json_object *args, Json &data,
           int timeout)
{
    uint32_t id;
    if (int ret = ubus_lookup_id(ctx, object.c_str(), &id))
        return ret;
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (args && !blobmsg_add_object(&b, args)) {
        blob_buf_free(&b);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    int ret = ubus_invoke(ctx, id, method.c_str(), b.head, keep_data, &data, timeout);
    blob_buf_free(&b);
    return ret;
}

bool allowed(ubus_context *ctx, const std::string &session, const std::string &object, const std::string &method)
{
    return web::session_allows(ctx, session, "ubus", object, method);
}

Json call(ubus_context *ctx, jsonrpc::Request &r)
{
    if (!allowed(ctx, r.session, r.object, r.method))
        return jsonrpc::error_reply(r.id, Error::Access);
    uint32_t id;
    if (ubus_lookup_id(ctx, r.object.c_str(), &id) != UBUS_STATUS_OK)
        return jsonrpc::error_reply(r.id, Error::Object);
    json_object_object_add(r.args.get(), "ubus_rpc_session", json_object_new_string(r.session.c_str()));
    Json data;
    int status = invoke(ctx, r.object, r.method, r.args.get(), data, call_timeout_ms);
    if (status == UBUS_STATUS_TIMEOUT)
        return jsonrpc::error_reply(r.id, Error::Timeout);
    Json result(json_object_new_array());
    json_object_array_add(result.get(), json_object_new_int(status));
    if (data)
        json_object_array_add(result.get(), data.release());
    return jsonrpc::result_reply(r.id, std::move(result));
}

// "list" carries no session, so it shows only what a caller who has not
// logged in may call: the objects and methods the anonymous session is granted.
struct ListState {
    ubus_context *ctx;
    json_object *out;
    bool names_only;
};

const char *type_name(int type)
{
    switch (type) {
    case BLOBMSG_TYPE_ARRAY: return "array";
    case BLOBMSG_TYPE_TABLE: return "object";
    case BLOBMSG_TYPE_STRING: return "string";
    case BLOBMSG_TYPE_INT8: return "boolean";
    case BLOBMSG_TYPE_DOUBLE: return "double";
    default: return "number";
    }
}

void list_one(ubus_context *, ubus_object_data *obj, void *priv)
{
    auto *st = static_cast<ListState *>(priv);
    json_object *methods = json_object_new_object();
    blob_attr *m;
    size_t rem;
    if (obj->signature) {
        blob_for_each_attr(m, obj->signature, rem) {
            if (!allowed(st->ctx, anonymous_session, obj->path, blobmsg_name(m)))
                continue;
            json_object *args = json_object_new_object();
            blob_attr *a;
            size_t arem;
            blobmsg_for_each_attr(a, m, arem) {
                if (blobmsg_type(a) == BLOBMSG_TYPE_INT32)
                    json_object_object_add(args, blobmsg_name(a),
                                           json_object_new_string(type_name(static_cast<int>(blobmsg_get_u32(a)))));
            }
            json_object_object_add(methods, blobmsg_name(m), args);
        }
    }
    if (json_object_object_length(methods) == 0) {
        json_object_put(methods);
        return;
    }
    if (st->names_only) {
        json_object_array_add(st->out, json_object_new_string(obj->path));
        json_object_put(methods);
    } else {
        json_object_object_add(st->out, obj->path, methods);
    }
}

Json list(ubus_context *ctx, jsonrpc::Request &r)
{
    ListState st{ctx, nullptr, r.objects.empty()};
    Json out(st.names_only ? json_object_new_array() : json_object_new_object());
    st.out = out.get();
    if (st.names_only)
        ubus_lookup(ctx, nullptr, list_one, &st);
    for (const auto &name : r.objects)
        ubus_lookup(ctx, name.c_str(), list_one, &st);
    return jsonrpc::result_reply(r.id, std::move(out));
}

void respond(const Json &body)
{
    const char *text = json_object_to_json_string_ext(body.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    std::printf("Status: 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache\r\n\r\n%s\n", text);
}

}  // namespace

int main()
{
    const char *method = std::getenv("REQUEST_METHOD");
    if (!method || std::strcmp(method, "POST") != 0) {
        std::printf("Status: 405 Method Not Allowed\r\nAllow: POST\r\nContent-Type: text/plain\r\n\r\nPOST a JSON-RPC request\n");
        return 0;
    }
    const char *length = std::getenv("CONTENT_LENGTH");
    unsigned long want = length ? std::strtoul(length, nullptr, 10) : 0;
    std::string body;
    jsonrpc::Body parsed;
    if (want > jsonrpc::max_body) {
        parsed.error = Error::Request;
    } else {
        body.resize(want);
        size_t got = 0;
        while (got < want) {
            ssize_t n = read(0, body.data() + got, want - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        body.resize(got);
        parsed = jsonrpc::parse(body);
    }
    if (parsed.error != Error::None) {
        respond(jsonrpc::error_reply(nullptr, parsed.error));
        return 0;
    }
    Bus bus;
    bus.ctx = ubus_connect(nullptr);
    Json answers(json_object_new_array());
    for (auto &r : parsed.requests) {
        Json a;
        if (r.error != Error::None)
            a = jsonrpc::error_reply(r.id, r.error);
        else if (!bus.ctx)
            a = jsonrpc::error_reply(r.id, Error::Internal);
        else
            a = r.is_list ? list(bus.ctx, r) : call(bus.ctx, r);
        json_object_array_add(answers.get(), a.release());
    }
    if (parsed.batch)
        respond(answers);
    else
        respond(Json(json_object_get(json_object_array_get_idx(answers.get(), 0))));
    return 0;
}
