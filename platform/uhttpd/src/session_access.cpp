/*
 * Puts one permission question to the bus object "session" and waits for the answer, which
 * read_access() stores through the request's priv pointer while ubus_invoke() runs; every failure
 * on the way counts as a refusal.
 */
#include "session_access.h"

#include <libubox/blobmsg_json.h>

namespace web {

namespace {

constexpr int access_timeout_ms = 5000;

void read_access(ubus_request *req, int, blob_attr *msg)
{
    static const blobmsg_policy policy[] = {{"access", BLOBMSG_TYPE_BOOL}};
    blob_attr *tb[1] = {};
    // A missing "access" field, or one of another type, leaves tb[0] null and so reads as false.
    blobmsg_parse(policy, 1, tb, blob_data(msg), static_cast<unsigned>(blob_len(msg)));
    *static_cast<bool *>(req->priv) = tb[0] && blobmsg_get_bool(tb[0]);
}

}  // namespace

bool session_allows(ubus_context *ctx, const std::string &session, const std::string &scope,
                    const std::string &object, const std::string &function)
{
    uint32_t id;
    if (ubus_lookup_id(ctx, "session", &id) != UBUS_STATUS_OK)
        return false;
    blob_buf b{};
    blob_buf_init(&b, 0);
    blobmsg_add_string(&b, "ubus_rpc_session", session.c_str());
    blobmsg_add_string(&b, "scope", scope.c_str());
    blobmsg_add_string(&b, "object", object.c_str());
    blobmsg_add_string(&b, "function", function.c_str());
    // Stays false when the call succeeds but brings no data.
    bool allowed = false;
    int ret = ubus_invoke(ctx, id, "access", b.head, read_access, &allowed, access_timeout_ms);
    blob_buf_free(&b);
    return ret == UBUS_STATUS_OK && allowed;
}

}  // namespace web
