// C++ owners for the event loop's timers and descriptors. Each lives inside
// the object that uses it and must not move while registered.
#pragma once

#include <libubox/uloop.h>

#include <functional>
#include <string>

namespace procd {

class Timer {
public:
	explicit Timer(std::function<void()> fn = {}) : fn_(std::move(fn)) { raw_.owner = this; raw_.t.cb = fire; }
	Timer(const Timer &) = delete;
	Timer &operator=(const Timer &) = delete;
	~Timer() { cancel(); }

	void set_handler(std::function<void()> fn) { fn_ = std::move(fn); }
	void start(int msecs) { uloop_timeout_set(&raw_.t, msecs); }
	void cancel() { if (raw_.t.pending) uloop_timeout_cancel(&raw_.t); }
	bool pending() const { return raw_.t.pending; }

private:
	struct Raw {
		uloop_timeout t{};
		Timer *owner = nullptr;
	};
	static void fire(uloop_timeout *t) { reinterpret_cast<Raw *>(t)->owner->fn_(); }

	Raw raw_;
	std::function<void()> fn_;
};

// Reads a pipe and hands over each complete line; a last line without its
// line end is handed over at the end of the stream.
class LineReader {
public:
	using Handler = std::function<void(const std::string &line)>;
	LineReader(int fd, Handler on_line, std::function<void()> on_eof);
	LineReader(const LineReader &) = delete;
	LineReader &operator=(const LineReader &) = delete;
	~LineReader();

private:
	struct Raw {
		uloop_fd u{};
		LineReader *owner = nullptr;
	};
	static void readable(uloop_fd *u, unsigned int events);
	void drain();
	void close_fd();

	Raw raw_;
	std::string pending_;
	Handler on_line_;
	std::function<void()> on_eof_;
};

}  // namespace procd
