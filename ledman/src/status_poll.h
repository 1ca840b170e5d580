// The poll of the cellular status daemon and the handling of its reply.
#pragma once

#include <libubus.h>

namespace ledman {

// First poll this long after start, then every poll_period_ms after the end
// of the previous one (a poll waits up to status_timeout_ms for its answer).
inline constexpr int first_poll_ms = 1000;
inline constexpr int poll_period_ms = 5000;
inline constexpr int status_timeout_ms = 5000;

extern struct ubus_context *bus;
extern struct uloop_timeout poll_timer;

void poll_timer_cb(struct uloop_timeout *t);
void status_reply_cb(struct ubus_request *req, int type, struct blob_attr *msg);

} // namespace ledman
