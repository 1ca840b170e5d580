// The daemon's shared frame: one table of methods per bus object, each
// handler getting its call's arguments as JSON and answering with one status.
#pragma once

#include <libubus.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json.h"
#include "session.h"

namespace rpcd {

// Where the daemon keeps and finds things.
inline constexpr const char *acl_dir = "/usr/share/rpcd/acl.d";
inline constexpr const char *plugin_dir = "/usr/libexec/rpcd";
inline constexpr const char *rpcd_config = "/etc/config/rpcd";
inline constexpr const char *shadow_file = "/etc/shadow";
inline constexpr const char *conf_dir = "/etc/config";
inline constexpr const char *run_dir = "/var/run/rpcd";  // session save directories, snapshots
inline constexpr const char *session_key = "ubus_rpc_session";

struct Request {
    ubus_context *ctx;
    ubus_request_data *req;
    std::string object;
    std::string method;
    Json args;
    Json reply;  // sent before the status when set

    // The caller's session, when it named one: nullptr for an unknown one.
    // `named` tells a call without a session (a local caller) from that.
    Session *session(bool &named);
    // Whether the call may do FUNCTION on OBJECT in SCOPE: a local caller
    // (no session named) may do everything, a session what it was granted.
    bool allowed(const std::string &scope, const std::string &object, const std::string &function);
};

// A handler returns a bus status, or `deferred` when it answers later itself.
inline constexpr int deferred = -1;
using Handler = int (*)(Request &);

struct Method {
    const char *name;
    Handler handler;
    std::vector<blobmsg_policy> args;  // the signature `ubus list -v` shows
};

// Registers a bus object with a table of methods; the table lives as long
// as the object.
void add_object(ubus_context *ctx, const char *name, std::vector<Method> methods);

Sessions &sessions();

// Sends a bus event (config.change and the like).
void send_event(ubus_context *ctx, const char *type, json_object *data);

void add_session_object(ubus_context *ctx);
void add_uci_object(ubus_context *ctx);
void add_file_object(ubus_context *ctx);
// Registers one object per executable in the plug-in directory.
void add_plugins(ubus_context *ctx);

}  // namespace rpcd
