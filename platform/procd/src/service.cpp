/*
 * Keeps the registered services and carries out their registration, removal, listing and shutdown.
 * A registration is parsed completely before it touches the registry, then its instances are
 * started, updated or retired. A retired instance with a process moves to ending_, and a successor
 * of the same name is noted in waiting_ until that process has ended. Bus events are compared with
 * the triggers of the services, and matches go to the TriggerQueue, which delays and runs them.
 */
#include "service.h"

#include "json_text.h"
#include "log.h"

#include <memory>

namespace procd {
namespace {

// Service and instance names end up in log lines and bus replies.
bool valid_name(const std::string &s)
{
	if (s.empty() || s.size() > 64)
		return false;
	for (unsigned char c : s)
		if (!isalnum(c) && c != '_' && c != '-' && c != '.')
			return false;
	return true;
}

}  // namespace

Registry &registry()
{
	static Registry r;
	return r;
}

// Returns an empty string on success, otherwise the error text for the caller. An error return
// leaves the registry as it was, since services_ is first touched after both the instances and the
// triggers have been parsed.
std::string Registry::set(json_object *msg, bool replace)
{
	std::string name = get_string(msg, "name");
	if (!valid_name(name))
		return "a service needs a name of letters, digits, '.', '_' and '-'";

	// Check the whole registration before changing anything.
	std::map<std::string, InstanceConfig> configs;
	json_object *v = nullptr;
	if (json_object_object_get_ex(msg, "instances", &v) && v) {
		if (!json_object_is_type(v, json_type_object))
			return "instances must be a table";
		json_object_object_foreach(v, iname, iobj) {
			if (!valid_name(iname))
				return "bad instance name '" + std::string(iname) + "'";
			InstanceConfig c;
			std::string err = parse_instance(iobj, c);
			if (!err.empty())
				return name + "." + iname + ": " + err;
			configs.emplace(iname, std::move(c));
		}
	}
	std::vector<Trigger> triggers;
	bool has_triggers = json_object_object_get_ex(msg, "triggers", &v) && v;
	if (has_triggers) {
		std::string err = parse_triggers(v, triggers);
		if (!err.empty())
			return name + ": " + err;
	}

	// operator[] creates an empty pointer for an unknown name, and that emptiness is what marks
	// the service as new.
	auto &slot = services_[name];
	bool is_new = !slot;
	if (is_new) {
		slot = std::make_unique<Service>();
		slot->name = name;
	}
	Service &svc = *slot;
	std::string script = get_string(msg, "script");
	if (!script.empty())
		svc.script = script;
	if (json_object_object_get_ex(msg, "data", &v) && v) {
		if (svc.data)
			json_object_put(svc.data);
		// Takes a reference of its own, so the data outlives the message; ~Service or the next
		// registration with data gives it back.
		svc.data = json_object_get(v);
	}
	// Adding instances without a trigger list keeps the old triggers. With `replace`, a missing
	// list leaves `triggers` empty and so clears them.
	if (replace || has_triggers) {
		svc.triggers = std::move(triggers);
	}

	if (replace) {
		for (auto it = svc.instances.begin(); it != svc.instances.end();) {
			if (configs.count(it->first)) {
				++it;
				continue;
			}
			// The instance and its key are taken out before the erase, which destroys the map node
			// that `it` points to.
			auto gone = std::move(it->second);
			Key key{name, it->first};
			it = svc.instances.erase(it);
			retire(key, std::move(gone));
		}
	}
	for (auto &[iname, config] : configs) {
		auto it = svc.instances.find(iname);
		if (it == svc.instances.end()) {
			auto inst = std::make_unique<Instance>(name, iname, std::move(config));
			Key key{name, iname};
			// A process of the same name is still ending, so this instance is only stored;
			// start_waiting starts it when that process is gone.
			if (ending_.count(key))
				waiting_.insert(key);
			else
				inst->start();
			svc.instances.emplace(iname, std::move(inst));
		} else if (waiting_.count({name, iname})) {
			// not started yet: it starts with the newest settings
			it->second = std::make_unique<Instance>(name, iname, std::move(config));
		} else {
			it->second->update(std::move(config));
		}
	}
	log(Level::info, std::string(is_new ? "service " : "service updated: ") + name + " (" +
		std::to_string(svc.instances.size()) + " instances, " +
		std::to_string(svc.triggers.size()) + " triggers)");
	return "";
}

std::string Registry::remove(const std::string &name, const std::string &instance)
{
	auto it = services_.find(name);
	if (it == services_.end())
		return "not found";
	Service &svc = *it->second;
	if (!instance.empty()) {
		auto in = svc.instances.find(instance);
		if (in == svc.instances.end())
			return "not found";
		// Removing a single instance leaves the service and its triggers registered, even when it
		// was the last one.
		auto gone = std::move(in->second);
		svc.instances.erase(in);
		retire({name, instance}, std::move(gone));
		return "";
	}
	auto gone = std::move(svc.instances);
	for (auto &[iname, inst] : gone)
		retire({name, iname}, std::move(inst));
	triggers_.cancel(name);
	services_.erase(it);
	log(Level::info, "service " + name + " removed");
	return "";
}

void Registry::retire(const Key &key, std::unique_ptr<Instance> inst)
{
	// An instance that was still waiting must not be started by the end of its predecessor after
	// it has been removed.
	waiting_.erase(key);
	if (inst->state() != Instance::State::running && inst->state() != Instance::State::stopping)
		return;	// no process: nothing to wait for
	std::shared_ptr<Instance> gone(std::move(inst));
	// The entry is made before stop is called, so the handler finds it however early it runs. The
	// handler compares the pointer as well as the key, so it clears only the entry of its own
	// instance.
	ending_[key] = gone;
	gone->stop([this, key, gone] {
		auto it = ending_.find(key);
		if (it != ending_.end() && it->second == gone) {
			ending_.erase(it);
			start_waiting(key);
		}
	});
}

void Registry::start_waiting(const Key &key)
{
	// Erasing doubles as the test: a key that was not waiting yields 0 and nothing starts. The
	// service and instance are looked up again because they may have been removed in the meantime.
	if (!waiting_.erase(key))
		return;
	auto svc = services_.find(key.first);
	if (svc == services_.end())
		return;
	auto in = svc->second->instances.find(key.second);
	if (in != svc->second->instances.end())
		in->second->start();
}

// The caller owns the returned object. An empty name lists all services; an unknown name gives an
// empty object, not an error.
json_object *Registry::list(const std::string &name) const
{
	json_object *all = json_object_new_object();
	for (const auto &[sname, svc] : services_) {
		if (!name.empty() && sname != name)
			continue;
		json_object *s = json_object_new_object();
		if (!svc->script.empty())
			json_object_object_add(s, "script", json_object_new_string(svc->script.c_str()));
		json_object *insts = json_object_new_object();
		for (const auto &[iname, inst] : svc->instances)
			json_object_object_add(insts, iname.c_str(), inst->to_json());
		json_object_object_add(s, "instances", insts);
		json_object *trigs = json_object_new_array();
		for (const auto &t : svc->triggers)
			json_object_array_add(trigs, trigger_to_json(t));
		json_object_object_add(s, "triggers", trigs);
		// json_object_object_add takes over a reference, so an extra one is taken here and the
		// service keeps its own.
		if (svc->data)
			json_object_object_add(s, "data", json_object_get(svc->data));
		json_object_object_add(all, sname.c_str(), s);
	}
	return all;
}

void Registry::event(const std::string &type, json_object *data)
{
	for (const auto &[sname, svc] : services_)
		for (const auto &t : svc->triggers)
			if (t.matches(type, data))
				triggers_.schedule(sname, t);
}

// Takes the instances out of the registry first, so that later events or registrations do not find
// them. The counter is set to the full number before the first stop; with three instances the
// third handler brings it to 0 and calls `done`. Shared pointers are used because a std::function
// handler must be copyable.
void Registry::stop_all(std::function<void()> done)
{
	auto left = std::make_shared<int>(0);
	auto finish = std::make_shared<std::function<void()>>(std::move(done));
	std::vector<std::shared_ptr<Instance>> all;
	for (auto &[sname, svc] : services_) {
		triggers_.cancel(sname);
		for (auto &[iname, inst] : svc->instances)
			all.emplace_back(std::move(inst));
	}
	services_.clear();
	*left = static_cast<int>(all.size());
	if (all.empty()) {
		(*finish)();
		return;
	}
	for (auto &inst : all) {
		inst->stop([inst, left, finish] {
			if (--*left == 0)
				(*finish)();
		});
	}
}

}  // namespace procd
