/*
 * Parses triggers, matches them against events and runs their actions. A scheduled action waits in
 * pending_ on its own timer, moves to ready_ when the delay is over, and is started by run_next
 * when no other action is running. The exit handler of each action calls run_next again, so the
 * queue drains by itself. busy_, running_ and limit_ describe the one action in progress.
 */
#include "trigger.h"

#include "json_text.h"
#include "log.h"
#include "process.h"

#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

namespace procd {
namespace {

std::string join(const std::vector<std::string> &words)
{
	std::string s;
	for (const auto &w : words)
		s += (s.empty() ? "" : " ") + w;
	return s;
}

}  // namespace

bool Trigger::matches(const std::string &type, json_object *data) const
{
	if (kind == Kind::config)
		return type == "config.change" && get_string(data, "package") == match;
	// The pattern covers the event type, while the interface name must be equal. "interface.*.up"
	// accepts "interface.lan.up" but not "interface.update", which has no ".up" at its end.
	return fnmatch(event.c_str(), type.c_str(), 0) == 0 && get_string(data, "interface") == match;
}

// Stops at the first bad trigger, with the ones before it already in `out`, so the caller has to
// discard `out` on an error.
std::string parse_triggers(json_object *list, std::vector<Trigger> &out)
{
	if (!json_object_is_type(list, json_type_array))
		return "triggers must be a list";
	for (size_t i = 0; i < json_object_array_length(list); i++) {
		json_object *t = json_object_array_get_idx(list, i);
		if (!json_object_is_type(t, json_type_object))
			return "a trigger must be a table";
		Trigger trig;
		trig.event = get_string(t, "type");
		if (trig.event == "config.change") {
			trig.kind = Trigger::Kind::config;
			trig.match = get_string(t, "package");
		} else if (trig.event.rfind("interface.", 0) == 0) {
			trig.kind = Trigger::Kind::interface;
			trig.match = get_string(t, "interface");
		} else {
			return "unknown trigger type '" + trig.event + "'";
		}
		if (trig.match.empty())
			return "trigger " + trig.event + " names no package or interface";
		json_object *v = nullptr;
		if (!json_object_object_get_ex(t, "action", &v) || !json_object_is_type(v, json_type_array) ||
		    json_object_array_length(v) == 0)
			return "trigger " + trig.event + " has no action";
		for (size_t j = 0; j < json_object_array_length(v); j++)
			trig.action.emplace_back(json_object_get_string(json_object_array_get_idx(v, j)));
		// Without a delay the default of 1000 ms stays; a negative one such as -5 becomes 0,
		// whereas a time-out below 1 is refused.
		if (json_object_object_get_ex(t, "delay", &v)) {
			trig.delay_ms = json_object_get_int(v);
			if (trig.delay_ms < 0)
				trig.delay_ms = 0;
		}
		if (json_object_object_get_ex(t, "timeout", &v)) {
			trig.timeout_s = json_object_get_int(v);
			if (trig.timeout_s <= 0)
				return "trigger " + trig.event + " needs a time-out of at least 1 s";
		}
		out.push_back(std::move(trig));
	}
	return "";
}

json_object *trigger_to_json(const Trigger &t)
{
	json_object *o = json_object_new_object();
	json_object_object_add(o, "type", json_object_new_string(t.event.c_str()));
	json_object_object_add(o, t.kind == Trigger::Kind::config ? "package" : "interface",
			       json_object_new_string(t.match.c_str()));
	json_object *a = json_object_new_array();
	for (const auto &w : t.action)
		json_object_array_add(a, json_object_new_string(w.c_str()));
	json_object_object_add(o, "action", a);
	json_object_object_add(o, "delay", json_object_new_int(t.delay_ms));
	json_object_object_add(o, "timeout", json_object_new_int(t.timeout_s));
	return o;
}

void TriggerQueue::schedule(const std::string &service, const Trigger &t)
{
	for (auto &p : pending_) {
		// Service and action identify an entry, not the event, so different triggers with the same
		// action share one run. With a delay of 1000 ms, events at 0 and 600 ms lead to one run at
		// 1600 ms.
		if (p->service == service && p->action == t.action) {
			p->timeout_s = t.timeout_s;
			p->timer.start(t.delay_ms);
			return;
		}
	}
	auto p = std::make_unique<Pending>();
	p->service = service;
	p->action = t.action;
	p->timeout_s = t.timeout_s;
	// The raw pointer stays valid when pending_ grows, because the vector moves only the
	// unique_ptr and not the Pending itself.
	Pending *raw = p.get();
	p->timer.set_handler([this, raw] { due(raw); });
	p->timer.start(t.delay_ms);
	pending_.push_back(std::move(p));
}

void TriggerQueue::cancel(const std::string &service)
{
	std::erase_if(pending_, [&](const auto &p) { return p->service == service; });
}

void TriggerQueue::due(Pending *p)
{
	// The fields are copied first, since the erase destroys *p.
	ready_.push_back({p->service, p->action, p->timeout_s});
	std::erase_if(pending_, [p](const auto &q) { return q.get() == p; });
	run_next();
}

void TriggerQueue::run_next()
{
	// Callers need not check anything: while an action runs this does nothing, and the end of that
	// action calls it again.
	if (busy_ || ready_.empty())
		return;
	Ready next = std::move(ready_.front());
	ready_.erase(ready_.begin());
	std::string service = next.service;
	log(Level::info, "trigger of " + service + ": " + join(next.action));
	Spawn what;
	what.argv = next.action;
	what.stdout_fd = STDOUT_FILENO;	// the console, as for the boot scripts
	what.stderr_fd = STDOUT_FILENO;
	busy_ = true;
	running_ = spawn(what, [this, service](int status) {
		busy_ = false;
		running_ = -1;
		limit_.cancel();
		if (status != 0)
			log(Level::warning, "trigger action of " + service + " ended with " +
				describe_status(status));
		run_next();
	});
	// No process exists whose end could continue the queue, so the slot is freed and the next
	// action tried here.
	if (running_ < 0) {
		busy_ = false;
		log(Level::err, "trigger action of " + service + " cannot start");
		run_next();
		return;
	}
	// The kill does not free the slot. busy_ stays set until the exit handler runs, so the next
	// action cannot overlap the one being killed.
	limit_.set_handler([this, service, limit = next.timeout_s] {
		log(Level::warning, "trigger action of " + service + " still runs after " +
			std::to_string(limit) + " s, killing it");
		if (running_ > 0)
			kill(-running_, SIGKILL);
	});
	limit_.start(next.timeout_s * 1000);
}

}  // namespace procd
