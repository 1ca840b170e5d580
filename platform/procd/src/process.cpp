/*
 * Starts child processes and reports their end. spawn() forks and files an exit handler under the
 * pid; reap(), called from the event loop on SIGCHLD, collects ended children and runs their
 * handlers. forget() drops a handler, after which the child is still reaped, but silently.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char **environ;

namespace procd {
namespace {

std::map<pid_t, ExitHandler> &handlers()
{
	static std::map<pid_t, ExitHandler> map;
	return map;
}

sigset_t blocked;

[[noreturn]] void exec_child(const Spawn &what)
{
	// A blocked mask and ignored signals survive exec, so the program would otherwise start deaf
	// to SIGTERM.
	sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
	for (int sig = 1; sig < NSIG; sig++)
		signal(sig, SIG_DFL);
	if (what.own_session)
		setsid();
	int null = open("/dev/null", O_RDWR);
	dup2(null, STDIN_FILENO);
	dup2(what.stdout_fd >= 0 ? what.stdout_fd : null, STDOUT_FILENO);
	dup2(what.stderr_fd >= 0 ? what.stderr_fd : null, STDERR_FILENO);
	if (null > STDERR_FILENO)
		close(null);
	if (chdir("/") != 0) {
		// "/" always exists
	}
	for (const auto &[key, value] : what.env)
		setenv(key.c_str(), value.c_str(), 1);
	std::vector<char *> argv;
	for (const auto &arg : what.argv)
		argv.push_back(const_cast<char *>(arg.c_str()));
	argv.push_back(nullptr);
	execvp(argv[0], argv.data());
	dprintf(STDERR_FILENO, "%s: %s\n", argv[0], std::strerror(errno));
	_exit(127);
}

}  // namespace

const sigset_t &blocked_signals()
{
	return blocked;
}

void set_blocked_signals(const sigset_t &set)
{
	blocked = set;
}

pid_t spawn(const Spawn &what, ExitHandler on_exit)
{
	if (what.argv.empty())
		return -1;
	pid_t pid = fork();
	if (pid < 0)
		return -1;
	if (pid == 0)
		exec_child(what);
	handlers()[pid] = std::move(on_exit);
	return pid;
}

void forget(pid_t pid)
{
	handlers().erase(pid);
}

void reap()
{
	// Several exits may arrive as one SIGCHLD, hence the loop until none is left.
	for (;;) {
		int status = 0;
		pid_t pid = waitpid(-1, &status, WNOHANG);
		if (pid <= 0)
			return;
		auto it = handlers().find(pid);
		if (it == handlers().end())
			continue;
		// Taken out of the map before it runs, because the handler may itself call spawn() or
		// forget() and change the map.
		ExitHandler handler = std::move(it->second);
		handlers().erase(it);
		if (handler)
			handler(status);
	}
}

std::string describe_status(int status)
{
	if (WIFEXITED(status))
		return "exit status " + std::to_string(WEXITSTATUS(status));
	if (WIFSIGNALED(status))
		return std::string("signal ") + strsignal(WTERMSIG(status));
	return "status " + std::to_string(status);
}

}  // namespace procd
