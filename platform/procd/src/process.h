// Starting child processes and learning of their end. procd is PID 1, so it
// reaps every child, its own and orphans alike; only its own are reported.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace procd {

struct Spawn {
	std::vector<std::string> argv;
	std::map<std::string, std::string> env;	// added to the base environment
	int stdout_fd = -1;	// -1: /dev/null
	int stderr_fd = -1;
	bool own_session = true;
};

using ExitHandler = std::function<void(int status)>;

// Starts the program; the handler runs once it has ended (status as from
// waitpid). Returns the pid, or -1 when fork failed.
pid_t spawn(const Spawn &what, ExitHandler on_exit);

// Forgets the handler of a child that is being abandoned.
void forget(pid_t pid);

// Reaps every ended child and runs the handlers of ours; called on SIGCHLD.
void reap();

// The signals procd takes through its descriptor, to be unblocked in children.
const sigset_t &blocked_signals();
void set_blocked_signals(const sigset_t &set);

std::string describe_status(int status);

}  // namespace procd
