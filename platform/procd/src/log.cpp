#include "log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace procd {
namespace {

constexpr int facility_daemon = 3 << 3;
constexpr const char *log_socket = "/dev/log";

// One datagram per line, in the form "<PRI>IDENT: TEXT" that syslogd takes
// from its socket; returns false while nobody listens there.
bool send_syslog(int priority, const std::string &ident, const std::string &text)
{
	static int fd = -1;
	if (fd < 0) {
		fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return false;
	}
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::strncpy(addr.sun_path, log_socket, sizeof(addr.sun_path) - 1);
	std::string msg = "<" + std::to_string(priority) + ">" + ident + ": " + text;
	return sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
		      reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) >= 0;
}

}  // namespace

void console(const std::string &text)
{
	std::string line = text + "\n";
	if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
		// nowhere left to report to
	}
}

void log(Level level, const std::string &text)
{
	console("procd: " + text);
	send_syslog(facility_daemon | static_cast<int>(level), "procd", text);
}

void forward(const std::string &ident, bool is_stderr, const std::string &line)
{
	int priority = facility_daemon | static_cast<int>(is_stderr ? Level::err : Level::info);
	if (!send_syslog(priority, ident, line))
		console(ident + ": " + line);
}

}  // namespace procd
