/*
 * Supervises one process of a service, from its JSON description to its end and restart.
 * parse_instance() fills a config; start() spawns the child and hands over exited() as the
 * callback, which settles the next state and may lead back to start(), directly or through the
 * respawn timer. stop() merely sends signals: its callbacks run from exited() once the child is
 * gone, with a second timer to kill one that lingers. update() swaps the config and restarts
 * through the same path. A pid_ above zero means a child whose end has not been reported yet.
 */
#include "instance.h"

#include "log.h"
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>

namespace procd {
namespace {

// A value of the shell side may come as a number, a boolean or its text.
bool to_int(json_object *v, int &out)
{
	if (!v)
		return false;
	// A JSON true becomes 1 and false 0.
	if (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_boolean)) {
		out = json_object_get_int(v);
		return true;
	}
	if (!json_object_is_type(v, json_type_string))
		return false;
	const char *s = json_object_get_string(v);
	char *end = nullptr;
	long n = strtol(s, &end, 10);
	// The text must be a number to its end: "5" gives 5, while "", "5s" and "-1" fail. The upper
	// bound is the largest int, 2147483647. On failure out is left alone, so a default in it
	// survives.
	if (!*s || *end || n < 0 || n > 0x7fffffff)
		return false;
	out = static_cast<int>(n);
	return true;
}

// Text counts by its number: "1" is true, "0" is false, and a word such as "true" is no number and
// so gives false.
bool to_bool(json_object *v)
{
	int n = 0;
	return to_int(v, n) && n != 0;
}

std::string basename_of(const std::string &path)
{
	auto slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// FNV-1a over the file's bytes: enough to notice a changed file; "" for a
// file that cannot be read, so that its appearing counts as a change too.
std::string file_checksum(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return "";
	uint64_t h = 0xcbf29ce484222325ull;
	for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
		// Without the cast, a byte of 0x80 or more could be sign-extended and alter the upper bits
		// of the hash.
		h ^= static_cast<unsigned char>(*it);
		h *= 0x100000001b3ull;
	}
	// Sixteen hex digits and the terminating zero.
	char buf[17];
	snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(h));
	return buf;
}

// Respawn values and term_timeout are left out on purpose of the comparison: they are read when
// the child ends or is stopped, so new ones apply without a restart. Checksums are keyed by path,
// so an added or dropped file counts as well.
bool InstanceConfig::needs_restart(const InstanceConfig &o) const
{
	return command != o.command || env != o.env || checksums != o.checksums ||
	       forward_stdout != o.forward_stdout || forward_stderr != o.forward_stderr;
}

// Returns "" on success, else the reason. Entries are appended to out, which should therefore be
// fresh, and after an error it may be partly filled.
std::string parse_instance(json_object *obj, InstanceConfig &out)
{
	if (!json_object_is_type(obj, json_type_object))
		return "an instance must be a table";
	json_object *v = nullptr;
	if (!json_object_object_get_ex(obj, "command", &v) || !json_object_is_type(v, json_type_array) ||
	    json_object_array_length(v) == 0)
		return "an instance needs a command";
	for (size_t i = 0; i < json_object_array_length(v); i++)
		out.command.emplace_back(json_object_get_string(json_object_array_get_idx(v, i)));
	if (json_object_object_get_ex(obj, "env", &v)) {
		if (!json_object_is_type(v, json_type_object))
			return "env must be a table";
		json_object_object_foreach(v, key, val)
			out.env[key] = json_object_get_string(val);
	}
	if (json_object_object_get_ex(obj, "respawn", &v)) {
		// The key's presence enables respawn; only a non-list value that reads as false turns it
		// off again. A list is taken in the order threshold, timeout, retry, and a short one keeps
		// the remaining defaults: ["3600", "5"] leaves retry untouched.
		out.respawn.enabled = true;
		if (json_object_is_type(v, json_type_array)) {
			int *fields[] = {&out.respawn.threshold, &out.respawn.timeout, &out.respawn.retry};
			for (size_t i = 0; i < 3 && i < json_object_array_length(v); i++)
				if (!to_int(json_object_array_get_idx(v, i), *fields[i]))
					return "respawn values must be whole numbers";
		} else if (!to_bool(v)) {
			out.respawn.enabled = false;
		}
	}
	if (json_object_object_get_ex(obj, "file", &v)) {
		if (!json_object_is_type(v, json_type_array))
			return "file must be a list";
		for (size_t i = 0; i < json_object_array_length(v); i++) {
			std::string f = json_object_get_string(json_object_array_get_idx(v, i));
			out.files.push_back(f);
			// The sum is taken at parse time, so parsing the same description after the file
			// changed yields a config that needs a restart.
			out.checksums[f] = file_checksum(f);
		}
	}
	if (json_object_object_get_ex(obj, "stdout", &v))
		out.forward_stdout = to_bool(v);
	if (json_object_object_get_ex(obj, "stderr", &v))
		out.forward_stderr = to_bool(v);
	if (json_object_object_get_ex(obj, "term_timeout", &v) && !to_int(v, out.term_timeout))
		return "term_timeout must be a whole number";
	return "";
}

const char *state_name(Instance::State s)
{
	switch (s) {
	case Instance::State::stopped: return "stopped";
	case Instance::State::running: return "running";
	case Instance::State::delayed: return "delayed";
	case Instance::State::stopping: return "stopping";
	case Instance::State::failed: return "failed";
	}
	return "?";
}

Instance::Instance(std::string service, std::string name, InstanceConfig config)
	: service_(std::move(service)), name_(std::move(name)), config_(std::move(config))
{
	// Both timer handlers hold this object's address, so an Instance must stay at one place in
	// memory.
	respawn_timer_.set_handler([this] { start(); });
	kill_timer_.set_handler([this] {
		if (pid_ > 0) {
			log(Level::warning, "instance " + tag() + " did not end, killing it");
			// The negative number addresses the process group; the second call reaches the child
			// itself should no such group exist.
			kill(-pid_, SIGKILL);
			kill(pid_, SIGKILL);
		}
	});
}

Instance::~Instance()
{
	if (pid_ > 0) {
		// The callback given to spawn() points to this object, so the pid is forgotten before the
		// object goes away.
		forget(pid_);
		kill(-pid_, SIGKILL);
		kill(pid_, SIGKILL);
	}
}

void Instance::open_log_pipe(bool is_stderr, int &child_end)
{
	int fds[2];
	// Without a pipe the instance still starts, but this stream is not forwarded.
	if (pipe2(fds, O_CLOEXEC) != 0)
		return;
	child_end = fds[1];
	std::string ident = basename_of(config_.command[0]);
	auto &slot = is_stderr ? err_ : out_;
	slot = std::make_unique<LineReader>(
		fds[0], [ident, is_stderr](const std::string &line) { forward(ident, is_stderr, line); },
		nullptr);
}

void Instance::start()
{
	// While stopping, the old child still exists; a restart then has to go through
	// restart_after_stop_.
	if (state_ == State::running || state_ == State::stopping)
		return;
	// A start asked for during the respawn delay must not be followed by the timer's own.
	respawn_timer_.cancel();
	Spawn what;
	what.argv = config_.command;
	what.env = config_.env;
	out_.reset();
	err_.reset();
	if (config_.forward_stdout)
		open_log_pipe(false, what.stdout_fd);
	if (config_.forward_stderr)
		open_log_pipe(true, what.stderr_fd);
	started_ = std::chrono::steady_clock::now();
	pid_ = spawn(what, [this](int status) { exited(status); });
	// The parent's copies of the write ends must be closed, or the readers would never see end of
	// file after the child's end.
	for (int fd : {what.stdout_fd, what.stderr_fd})
		if (fd >= 0)
			close(fd);
	if (pid_ < 0) {
		log(Level::err, "instance " + tag() + ": cannot start " + config_.command[0]);
		// A failed spawn is final here: no respawn is scheduled, whatever the config says.
		state_ = State::failed;
		return;
	}
	state_ = State::running;
	log(Level::info, "instance " + tag() + " started (pid " + std::to_string(pid_) + ")");
}

void Instance::exited(int status)
{
	// Cleared first, since start() below may store a new pid; the old one is kept for the group
	// kill.
	pid_t pid = pid_;
	pid_ = -1;
	last_status_ = status;
	// Otherwise the timer could later kill the successor.
	kill_timer_.cancel();
	// Whatever the instance left in its group goes with it.
	kill(-pid, SIGKILL);
	auto ran = std::chrono::steady_clock::now() - started_;
	std::string how = describe_status(status);

	if (state_ == State::stopping) {
		state_ = State::stopped;
		log(Level::info, "instance " + tag() + " stopped (" + how + ")");
		// The list is detached first, so a callback that calls stop() again adds to a new list and
		// not to the one being walked.
		auto waiting = std::move(on_stopped_);
		on_stopped_.clear();
		// The restart comes before the callbacks, so they may already find the new child running.
		if (restart_after_stop_) {
			restart_after_stop_ = false;
			start();
		}
		for (auto &done : waiting)
			done();
		return;
	}
	if (!config_.respawn.enabled) {
		state_ = State::stopped;
		log(Level::info, "instance " + tag() + " ended (" + how + ")");
		return;
	}
	// Any run shorter than the threshold counts as a crash, even with exit code 0; a longer one
	// resets the count. With retry 5, crashes 1 to 5 are each followed by a restart and the sixth
	// gives up; retry 0 never gives up.
	if (ran < std::chrono::seconds(config_.respawn.threshold))
		crashes_++;
	else
		crashes_ = 0;
	// RETRY restarts after crashes in a row; the crash after the last of them ends it.
	if (config_.respawn.retry > 0 && crashes_ > config_.respawn.retry) {
		state_ = State::failed;
		log(Level::warning, "instance " + tag() + " ended (" + how + "), " +
			std::to_string(crashes_) + " crashes in a row: given up");
		return;
	}
	state_ = State::delayed;
	log(Level::info, "instance " + tag() + " ended (" + how + "), restart in " +
		std::to_string(config_.respawn.timeout) + " s");
	respawn_timer_.start(config_.respawn.timeout * 1000);
}

void Instance::stop(std::function<void()> done)
{
	respawn_timer_.cancel();
	// A plain stop overrides a restart still pending from update().
	restart_after_stop_ = false;
	// With no child there is no end to wait for, so done runs inside this call.
	if (pid_ <= 0) {
		state_ = State::stopped;
		if (done)
			done();
		return;
	}
	if (done)
		on_stopped_.push_back(std::move(done));
	// Later callers just join the wait: the signal is not repeated and the kill timer is not
	// extended.
	if (state_ == State::stopping)
		return;
	state_ = State::stopping;
	kill(-pid_, SIGTERM);
	kill(pid_, SIGTERM);
	kill_timer_.start(config_.term_timeout * 1000);
}

void Instance::update(InstanceConfig config)
{
	// Has to be compared before the old config is overwritten.
	bool restart = config_.needs_restart(config);
	config_ = std::move(config);
	if (state_ == State::running && !restart)
		return;
	crashes_ = 0;
	if (state_ == State::running || state_ == State::stopping) {
		log(Level::info, "instance " + tag() + " changed, restarting");
		stop();
		// Must follow stop(), which clears this flag.
		restart_after_stop_ = true;
		return;
	}
	// Reached when stopped, delayed or failed: an update starts the instance at once, even with an
	// unchanged config, and with a clean crash count.
	start();
}

json_object *Instance::to_json() const
{
	json_object *o = json_object_new_object();
	// While stopping, this is false although a pid is still listed.
	json_object_object_add(o, "running", json_object_new_boolean(state_ == State::running));
	json_object_object_add(o, "state", json_object_new_string(state_name(state_)));
	if (pid_ > 0)
		json_object_object_add(o, "pid", json_object_new_int(pid_));
	json_object *cmd = json_object_new_array();
	for (const auto &a : config_.command)
		json_object_array_add(cmd, json_object_new_string(a.c_str()));
	json_object_object_add(o, "command", cmd);
	if (!config_.env.empty()) {
		json_object *env = json_object_new_object();
		for (const auto &[k, v] : config_.env)
			json_object_object_add(env, k.c_str(), json_object_new_string(v.c_str()));
		json_object_object_add(o, "env", env);
	}
	if (config_.respawn.enabled) {
		json_object *r = json_object_new_object();
		json_object_object_add(r, "threshold", json_object_new_int(config_.respawn.threshold));
		json_object_object_add(r, "timeout", json_object_new_int(config_.respawn.timeout));
		json_object_object_add(r, "retry", json_object_new_int(config_.respawn.retry));
		json_object_object_add(o, "respawn", r);
	}
	if (!config_.files.empty()) {
		json_object *f = json_object_new_object();
		for (const auto &[path, sum] : config_.checksums)
			json_object_object_add(f, path.c_str(), json_object_new_string(sum.c_str()));
		json_object_object_add(o, "file", f);
	}
	json_object_object_add(o, "crashes", json_object_new_int(crashes_));
	if (state_ != State::running && (WIFEXITED(last_status_) || WIFSIGNALED(last_status_))) {
		// Death by a signal adds no exit_code.
		if (WIFEXITED(last_status_))
			json_object_object_add(o, "exit_code", json_object_new_int(WEXITSTATUS(last_status_)));
	}
	json_object_object_add(o, "stdout", json_object_new_boolean(config_.forward_stdout));
	json_object_object_add(o, "stderr", json_object_new_boolean(config_.forward_stderr));
	return o;
}

}  // namespace procd
