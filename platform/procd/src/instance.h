// One supervised process of a service: its settings, its life cycle and its
// respawn bookkeeping.
#pragma once

#include "loop.h"

#include <json-c/json.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace procd {

struct Respawn {
	bool enabled = false;
	int threshold = 3600;	// s: a run shorter than this is a crash
	int timeout = 5;	// s: pause before the restart
	int retry = 5;		// restarts after crashes in a row; 0: no end
};

struct InstanceConfig {
	std::vector<std::string> command;
	std::map<std::string, std::string> env;
	Respawn respawn;
	std::vector<std::string> files;
	std::map<std::string, std::string> checksums;	// file -> content digest
	bool forward_stdout = false;
	bool forward_stderr = false;
	int term_timeout = 5;	// s between SIGTERM and SIGKILL

	// Whether a running process with the other settings has to be restarted.
	bool needs_restart(const InstanceConfig &other) const;
};

// Parses one instance table of a registration; returns an error text.
std::string parse_instance(json_object *obj, InstanceConfig &out);
std::string file_checksum(const std::string &path);

class Instance {
public:
	enum class State { stopped, running, delayed, stopping, failed };

	Instance(std::string service, std::string name, InstanceConfig config);
	~Instance();
	Instance(const Instance &) = delete;
	Instance &operator=(const Instance &) = delete;

	void start();
	// Ends the process; `done` runs once it is gone (at once if it is).
	void stop(std::function<void()> done = {});
	// Takes new settings: restarts when they differ in what the process sees.
	void update(InstanceConfig config);

	State state() const { return state_; }
	const std::string &name() const { return name_; }
	const InstanceConfig &config() const { return config_; }
	json_object *to_json() const;

private:
	void exited(int status);
	void open_log_pipe(bool is_stderr, int &child_end);
	std::string tag() const { return service_ + "." + name_; }

	std::string service_;
	std::string name_;
	InstanceConfig config_;
	State state_ = State::stopped;
	pid_t pid_ = -1;
	int crashes_ = 0;
	int last_status_ = 0;
	bool restart_after_stop_ = false;
	std::chrono::steady_clock::time_point started_;
	Timer respawn_timer_;
	Timer kill_timer_;
	std::vector<std::function<void()>> on_stopped_;
	std::unique_ptr<LineReader> out_, err_;
};

const char *state_name(Instance::State s);

}  // namespace procd
