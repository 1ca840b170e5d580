#include "loop.h"

#include <fcntl.h>
#include <unistd.h>

namespace procd {

// A line longer than this is handed over in pieces, so that a program
// without line ends cannot make procd hold its output without bound.
constexpr size_t max_line = 4096;

LineReader::LineReader(int fd, Handler on_line, std::function<void()> on_eof)
	: on_line_(std::move(on_line)), on_eof_(std::move(on_eof))
{
	raw_.owner = this;
	raw_.u.fd = fd;
	raw_.u.cb = readable;
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	uloop_fd_add(&raw_.u, ULOOP_READ);
}

// The program may be gone before its last output was read: what is in the
// pipe still reaches the log, a last line without its line end included.
LineReader::~LineReader()
{
	if (raw_.u.fd >= 0) {
		on_eof_ = nullptr;
		drain();
	}
	if (!pending_.empty())
		on_line_(pending_);
	close_fd();
}

void LineReader::close_fd()
{
	if (raw_.u.fd < 0)
		return;
	if (raw_.u.registered)
		uloop_fd_delete(&raw_.u);
	close(raw_.u.fd);
	raw_.u.fd = -1;
}

void LineReader::readable(uloop_fd *u, unsigned int)
{
	reinterpret_cast<Raw *>(u)->owner->drain();
}

void LineReader::drain()
{
	char buf[4096];
	for (;;) {
		ssize_t n = read(raw_.u.fd, buf, sizeof(buf));
		if (n > 0) {
			pending_.append(buf, static_cast<size_t>(n));
			size_t start = 0, nl;
			while ((nl = pending_.find('\n', start)) != std::string::npos) {
				on_line_(pending_.substr(start, nl - start));
				start = nl + 1;
			}
			pending_.erase(0, start);
			while (pending_.size() >= max_line) {
				on_line_(pending_.substr(0, max_line));
				pending_.erase(0, max_line);
			}
			continue;
		}
		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			return;
		if (!pending_.empty())
			on_line_(pending_);
		pending_.clear();
		close_fd();
		if (on_eof_)
			on_eof_();
		return;
	}
}

}  // namespace procd
