#include "status_poll.h"

#include "led_rules.h"

#include <cstdio>
#include <json-c/json.h>

namespace ledman {

struct ubus_context *bus;
struct uloop_timeout poll_timer;

namespace {

enum { STATUS_MESSAGE, __STATUS_MAX };
const struct blobmsg_policy status_policy[__STATUS_MAX] = {
	{"message", BLOBMSG_TYPE_STRING},
};

json_object *member(json_object *element, const char *name)
{
	return json_object_object_get(element, name);
}

} // namespace

void poll_timer_cb(struct uloop_timeout *t)
{
	// Looked up at every poll: a restarted status daemon has a new id.
	uint32_t id;
	if (ubus_lookup_id(bus, "cellular", &id))
		std::fprintf(stderr, "Failed to look up cellular object\n");
	else
		ubus_invoke_fd(bus, id, "status", nullptr, status_reply_cb, nullptr, status_timeout_ms, -1);
	uloop_timeout_set(t, poll_period_ms);
}

void status_reply_cb(struct ubus_request *, int, struct blob_attr *msg)
{
	struct blob_attr *tb[__STATUS_MAX] = {};
	if (msg)
		blobmsg_parse(status_policy, __STATUS_MAX, tb, blob_data(msg), blob_len(msg));
	if (!tb[STATUS_MESSAGE]) {
		std::printf("No data received\n");
		return;
	}
	const char *text = blobmsg_get_string(tb[STATUS_MESSAGE]);
	std::printf("Callback received:< %s >\n", text);

	json_object *status = json_tokener_parse(text);
	if (!status || !json_object_is_type(status, json_type_array)) {
		json_object_put(status);
		return;
	}
	std::size_t count = json_object_array_length(status);
	for (std::size_t i = 0; i < count; ++i) {
		json_object *element = json_object_array_get_idx(status, i);
		json_object *device = member(element, "device");
		if (!device)
			continue;
		update_modem_leds(json_object_get_string(device),
				  json_object_get_int(member(element, "registration_code")),
				  json_object_get_string(member(element, "data_connectivity")),
				  json_object_get_string(member(element, "net_type")));
	}
	json_object_put(status);
}

} // namespace ledman
