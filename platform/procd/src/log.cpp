#include "log.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace procd {
namespace {

constexpr int facility_daemon = 3 << 3;
constexpr const char *log_socket = "/dev/log";
// How long a line waits for room in the log daemon's queue, which holds only
// a few datagrams: a running daemon makes room at once, so only one that has
// stopped taking lines keeps init waiting that long.
constexpr timeval room_wait{5, 0};

// One datagram per line, in the form "<PRI>IDENT: TEXT" that syslogd takes
// from its socket. A line waits while the daemon's queue is full, so that a
// burst reaches the log whole and in order; returns false while nobody
// listens there, and once a wait ran out, until the daemon takes lines again
// (those lines do not wait, so a stalled daemon holds init up only once).
bool send_syslog(int priority, const std::string &ident, const std::string &text)
{
	static int fd = -1;
	static bool stalled = false;
	if (fd < 0) {
		fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return false;
		setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &room_wait, sizeof(room_wait));
	}
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::strncpy(addr.sun_path, log_socket, sizeof(addr.sun_path) - 1);
	std::string msg = "<" + std::to_string(priority) + ">" + ident + ": " + text;
	int flags = MSG_NOSIGNAL | (stalled ? MSG_DONTWAIT : 0);
	ssize_t sent;
	do
		sent = sendto(fd, msg.data(), msg.size(), flags, reinterpret_cast<sockaddr *>(&addr),
			      sizeof(addr));
	while (sent < 0 && errno == EINTR);
	if (sent >= 0)
		stalled = false;
	else if (errno == EAGAIN)
		stalled = true;
	return sent >= 0;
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
