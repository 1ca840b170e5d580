// Triggers: what a service wants run when a configuration package changes or
// an interface changes state, a fixed delay after the event.
#pragma once

#include "loop.h"

#include <json-c/json.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace procd {

struct Trigger {
	enum class Kind { config, interface };
	Kind kind;
	std::string event;	// config: "config.change"; interface: a pattern such as "interface.*.up"
	std::string match;	// the package, or the interface
	std::vector<std::string> action;
	int delay_ms = 1000;
	int timeout_s = 120;	// an action still running then is killed

	bool matches(const std::string &type, json_object *data) const;
};

// Parses the `triggers` list of a registration; returns an error text.
std::string parse_triggers(json_object *list, std::vector<Trigger> &out);
json_object *trigger_to_json(const Trigger &t);

// Runs trigger actions after their delay. A second event for the same
// action before it ran moves it later instead of running it twice; actions
// run one after another, never two at once; one that hangs is killed after
// its time-out, so that it cannot hold back every later action.
class TriggerQueue {
public:
	void schedule(const std::string &service, const Trigger &t);
	void cancel(const std::string &service);

private:
	struct Pending {
		std::string service;
		std::vector<std::string> action;
		int timeout_s;
		Timer timer;
	};
	struct Ready {
		std::string service;
		std::vector<std::string> action;
		int timeout_s;
	};
	void due(Pending *p);
	void run_next();

	std::vector<std::unique_ptr<Pending>> pending_;
	std::vector<Ready> ready_;
	bool busy_ = false;
	pid_t running_ = -1;
	Timer limit_;
};

}  // namespace procd
