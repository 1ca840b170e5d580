/*
 * Keeps one connection to ubus, through which calls on two objects and bus events reach the
 * service registry, the system information functions and the reboot handler. Arguments become JSON
 * in to_json(), and a handler with data to return passes its JSON to reply(), which packs it into
 * one shared buffer. Bus events and the `event` method meet in dispatch_event(). try_connect()
 * opens the connection and registers the objects and event handlers; lost() discards it and arms a
 * timer that leads back to try_connect(). Between the two, ctx is null.
 */
#include "bus.h"

#include "json_text.h"
#include "log.h"
#include "loop.h"
#include "service.h"
#include "system_info.h"

#include <libubox/blobmsg_json.h>
#include <libubus.h>

#include <json-c/json.h>

#include <cstdlib>
#include <memory>

namespace procd {
namespace {

// Milliseconds between attempts, so about 20 a second while the bus daemon is away.
constexpr int retry_ms = 50;

ubus_context *ctx = nullptr;
std::function<void()> on_ready;
std::function<void()> on_reboot;
Timer reconnect_timer;
blob_buf reply_buf{};

// Bus messages are handled as JSON: registrations nest tables and lists, and
// json-c walks those more plainly than the attribute iterators.
json_object *to_json(blob_attr *msg)
{
	// A null message, a failed conversion and unparsable text all give an empty object, so
	// handlers can look up keys without a null check. The caller owns the result and must put it.
	if (!msg)
		return json_object_new_object();
	char *text = blobmsg_format_json(msg, true);
	json_object *obj = text ? json_tokener_parse(text) : nullptr;
	free(text);
	return obj ? obj : json_object_new_object();
}

// Takes over obj. The text passed on belongs to obj, so obj is put only after the buffer has been
// filled from it.
int reply(ubus_request_data *req, json_object *obj)
{
	blob_buf_init(&reply_buf, 0);
	blobmsg_add_json_from_string(&reply_buf, json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN));
	json_object_put(obj);
	ubus_send_reply(ctx, req, reply_buf.head);
	return UBUS_STATUS_OK;
}

int refuse(const std::string &why)
{
	log(Level::warning, "bus request refused: " + why);
	return UBUS_STATUS_INVALID_ARGUMENT;
}

// With replace true this serves `set`, with false `add_instance`. The registry reports failure as
// a non-empty text, which goes to the log while the caller gets just a status number.
int handle_set_common(blob_attr *msg, bool replace)
{
	json_object *obj = to_json(msg);
	std::string err = registry().set(obj, replace);
	json_object_put(obj);
	return err.empty() ? UBUS_STATUS_OK : refuse(err);
}

int service_set(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
	return handle_set_common(msg, true);
}

int service_add_instance(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
	return handle_set_common(msg, false);
}

int service_delete(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
	json_object *obj = to_json(msg);
	// Both values are held as std::string, so they outlive the object released on the next line.
	std::string name = get_string(obj, "name"), instance = get_string(obj, "instance");
	json_object_put(obj);
	if (name.empty())
		return UBUS_STATUS_INVALID_ARGUMENT;
	// An empty instance is passed on as it is; just the name is required. A text from remove() is
	// dropped and becomes "not found".
	return registry().remove(name, instance).empty() ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND;
}

int service_list(ubus_context *, ubus_object *, ubus_request_data *req, const char *, blob_attr *msg)
{
	json_object *obj = to_json(msg);
	std::string name = get_string(obj, "name");
	json_object_put(obj);
	return reply(req, registry().list(name));
}

// Borrows data: both callers release it after this returns.
void dispatch_event(const std::string &type, json_object *data)
{
	log(Level::info, "event " + type + " " + json_object_to_json_string_ext(data, JSON_C_TO_STRING_PLAIN));
	registry().event(type, data);
}

int service_event(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *msg)
{
	json_object *obj = to_json(msg);
	std::string type = get_string(obj, "type");
	json_object *data = nullptr;
	if (type.empty()) {
		json_object_put(obj);
		return UBUS_STATUS_INVALID_ARGUMENT;
	}
	if (!json_object_object_get_ex(obj, "data", &data) || !json_object_is_type(data, json_type_object))
		data = nullptr;
	json_object *empty = data ? nullptr : json_object_new_object();
	dispatch_event(type, data ? data : empty);
	if (empty)
		json_object_put(empty);
	json_object_put(obj);
	return UBUS_STATUS_OK;
}

int system_board(ubus_context *, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
	return reply(req, board_info_json());
}

int system_info(ubus_context *, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
	return reply(req, system_info_json());
}

int system_reboot(ubus_context *, ubus_object *, ubus_request_data *, const char *, blob_attr *)
{
	// The handler runs before the status is returned; with no handler set the call still succeeds.
	if (on_reboot)
		on_reboot();
	return UBUS_STATUS_OK;
}

// The policies describe the arguments to callers. The handlers here read keys from the JSON and do
// not parse against these tables, so a new argument needs both a policy entry and a lookup.
const blobmsg_policy name_policy[] = {{"name", BLOBMSG_TYPE_STRING}};
const blobmsg_policy set_policy[] = {
	{"name", BLOBMSG_TYPE_STRING}, {"script", BLOBMSG_TYPE_STRING},
	{"instances", BLOBMSG_TYPE_TABLE}, {"triggers", BLOBMSG_TYPE_ARRAY},
	{"data", BLOBMSG_TYPE_TABLE},
};
const blobmsg_policy delete_policy[] = {{"name", BLOBMSG_TYPE_STRING}, {"instance", BLOBMSG_TYPE_STRING}};
const blobmsg_policy event_policy[] = {{"type", BLOBMSG_TYPE_STRING}, {"data", BLOBMSG_TYPE_TABLE}};

const ubus_method service_methods[] = {
	UBUS_METHOD("set", service_set, set_policy),
	UBUS_METHOD("add_instance", service_add_instance, set_policy),
	UBUS_METHOD("list", service_list, name_policy),
	UBUS_METHOD("delete", service_delete, delete_policy),
	UBUS_METHOD("event", service_event, event_policy),
};
ubus_object_type service_type = UBUS_OBJECT_TYPE("service", service_methods);
ubus_object service_object = {
	.name = "service", .id = 0, .path = nullptr, .type = &service_type, .subscribe_cb = nullptr,
	.has_subscribers = false, .methods = service_methods,
	.n_methods = static_cast<int>(std::size(service_methods)), .list = {}, .registered = false,
};

const ubus_method system_methods[] = {
	UBUS_METHOD_NOARG("board", system_board),
	UBUS_METHOD_NOARG("info", system_info),
	UBUS_METHOD_NOARG("reboot", system_reboot),
};
ubus_object_type system_type = UBUS_OBJECT_TYPE("system", system_methods);
ubus_object system_object = {
	.name = "system", .id = 0, .path = nullptr, .type = &system_type, .subscribe_cb = nullptr,
	.has_subscribers = false, .methods = system_methods,
	.n_methods = static_cast<int>(std::size(system_methods)), .list = {}, .registered = false,
};

// Events sent on the bus (the configuration store's apply, the network's
// interface changes) reach the triggers like those given to `service event`.
void bus_event(ubus_context *, ubus_event_handler *, const char *type, blob_attr *msg)
{
	json_object *data = to_json(msg);
	dispatch_event(type, data);
	json_object_put(data);
}
ubus_event_handler config_events{};
ubus_event_handler interface_events{};

void try_connect();

void lost(ubus_context *c)
{
	log(Level::warning, "bus connection lost, reconnecting");
	// The socket sits inside the context, so it has to leave the loop before ubus_free() releases
	// that memory.
	if (c->sock.registered)
		uloop_fd_delete(&c->sock);
	ubus_free(c);
	ctx = nullptr;
	service_object.registered = false;
	system_object.registered = false;
	reconnect_timer.start(retry_ms);
}

void try_connect()
{
	ctx = ubus_connect(nullptr);
	if (!ctx) {
		// Each failure arms the timer again, so attempts go on until one succeeds, with on_ready
		// still waiting.
		reconnect_timer.start(retry_ms);
		return;
	}
	ctx->connection_lost = lost;
	ubus_add_uloop(ctx);
	service_object.id = system_object.id = 0;
	INIT_LIST_HEAD(&service_object.list);
	INIT_LIST_HEAD(&system_object.list);
	for (ubus_object *obj : {&service_object, &system_object}) {
		// A failed registration is logged and the rest carries on, so on_ready runs even then.
		int rc = ubus_add_object(ctx, obj);
		if (rc)
			log(Level::err, std::string("cannot add bus object ") + obj->name + ": " + ubus_strerror(rc));
	}
	// Clears what an earlier connection left in the handlers; the callbacks must be set after
	// this, or they would be wiped.
	config_events = {};
	interface_events = {};
	config_events.cb = bus_event;
	interface_events.cb = bus_event;
	ubus_register_event_handler(ctx, &config_events, "config.change");
	ubus_register_event_handler(ctx, &interface_events, "interface.*");
	log(Level::info, "connected to the bus");
	if (on_ready) {
		// Emptied before the call, so a later reconnect does not run it again. The explicit null
		// is needed because a moved-from std::function has no specified content.
		auto ready = std::move(on_ready);
		on_ready = nullptr;
		ready();
	}
}

}  // namespace

void bus_start(std::function<void()> ready)
{
	// Both the callback and the timer handler must be in place before the first attempt: success
	// runs `ready` inside this very call, and failure arms the timer.
	on_ready = std::move(ready);
	reconnect_timer.set_handler(try_connect);
	try_connect();
}

void set_reboot_handler(std::function<void()> handler)
{
	on_reboot = std::move(handler);
}

}  // namespace procd
