// The registry of services: what each init script registered (instances,
// triggers), replaced as a whole by the script's next registration.
#pragma once

#include "instance.h"
#include "trigger.h"

#include <json-c/json.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace procd {

struct Service {
	std::string name;
	std::string script;
	std::map<std::string, std::unique_ptr<Instance>> instances;
	std::vector<Trigger> triggers;
	json_object *data = nullptr;	// free-form data of the script, kept for `list`

	~Service() { if (data) json_object_put(data); }
};

class Registry {
public:
	// `replace`: the registration is the service's whole new state
	// (instances missing from it end); otherwise its instances are added.
	std::string set(json_object *msg, bool replace);
	std::string remove(const std::string &name, const std::string &instance);
	json_object *list(const std::string &name) const;

	// An event of the bus (or one given to `service event`).
	void event(const std::string &type, json_object *data);

	// Ends every instance; `done` runs once all are gone.
	void stop_all(std::function<void()> done);

private:
	using Key = std::pair<std::string, std::string>;	// service, instance

	// Ends a removed instance. A new instance of the same name starts only
	// once that process is gone, so that a restart never runs two at once
	// (the old one may still hold the bus object, pid file or port).
	void retire(const Key &key, std::unique_ptr<Instance> inst);
	void start_waiting(const Key &key);

	std::map<std::string, std::unique_ptr<Service>> services_;
	std::map<Key, std::shared_ptr<Instance>> ending_;
	std::set<Key> waiting_;
	TriggerQueue triggers_;
};

Registry &registry();

}  // namespace procd
