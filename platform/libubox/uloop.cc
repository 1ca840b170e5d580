// The event loop: epoll for descriptors, a sorted list of one-shot timers on
// the monotonic clock, child processes reaped on SIGCHLD. Signals reach the
// loop through a pipe so that a signal between the check and the wait is
// never lost.
#include <libubox/uloop.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
// Asks the innermost run to stop. uloop_run_timeout clears it on entry, and process_timeouts and
// dispatch_fds test it after a callback, so the rest of a batch is left alone.
bool uloop_cancelled = false;
// When false, SIGCHLD keeps its handler and no child is reaped here. setup_signals and
// restore_signals both read it, so it must not change during a run.
bool uloop_handle_sigchld = true;
}

namespace {

constexpr int kMaxEvents = 16;

// Negative while the loop is not initialised; uloop_fd_add and uloop_run_timeout then initialise
// it on demand.
int poll_fd = -1;
int waker_pipe[2] = {-1, -1};
struct uloop_fd waker_fd;

// Kept sorted by due time, so the first entry alone decides how long to wait.
LIST_HEAD(timeouts);
// Kept sorted by pid, which lets process_children stop its search early.
LIST_HEAD(processes);

volatile sig_atomic_t got_sigchld = 0;
// Number of the signal that ended the run, or 0 when something else did; uloop_run_timeout returns
// it.
volatile sig_atomic_t got_signal = 0;

// The batch of events being dispatched; a descriptor deleted from a callback
// must not be dispatched later from the same batch.
struct epoll_event cur_events[kMaxEvents];
// Zero outside a dispatch, so uloop_fd_delete then has no batch entries to clear.
int cur_nfds = 0;
int cur_index = 0;

// Only the outermost run installs and restores the signal handlers.
int run_depth = 0;

struct timeval now_monotonic()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	struct timeval tv;
	tv.tv_sec = ts.tv_sec;
	tv.tv_usec = ts.tv_nsec / 1000;
	return tv;
}

long long tv_diff_ms(const struct timeval &a, const struct timeval &b)
{
	return (long long)(a.tv_sec - b.tv_sec) * 1000 + (a.tv_usec - b.tv_usec) / 1000;
}

bool tv_before(const struct timeval &a, const struct timeval &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

// Runs inside signal handlers, so it makes a single write and puts errno back for the code that
// was interrupted. If the pipe is full the byte is dropped, but those already in it end the wait
// just as well.
void wake()
{
	if (waker_pipe[1] >= 0) {
		int saved = errno;
		char c = 'w';
		ssize_t r = write(waker_pipe[1], &c, 1);
		(void)r;
		errno = saved;
	}
}

void waker_cb(struct uloop_fd *fd, unsigned int)
{
	char buf[64];
	// Reads until the pipe is empty, otherwise epoll would keep reporting it as readable. The loop
	// ends only because the read end is non-blocking.
	while (read(fd->fd, buf, sizeof(buf)) > 0)
		;
}

void signal_end(int signo)
{
	got_signal = signo;
	uloop_cancelled = true;
	wake();
}

// Only leaves a mark; waitpid and the callbacks run later in process_children, outside signal
// context.
void signal_child(int)
{
	got_sigchld = 1;
	wake();
}

int set_nonblock_cloexec(int fd)
{
	int fl = fcntl(fd, F_GETFL);
	if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0)
		return -1;
	return fcntl(fd, F_SETFD, FD_CLOEXEC);
}

struct saved_signals {
	struct sigaction term, intr, chld;
	bool installed = false;
} saved;

void install_signal(int signo, void (*handler)(int), struct sigaction *old)
{
	struct sigaction sa;
	std::memset(&sa, 0, sizeof(sa));
	sa.sa_handler = handler;
	sigemptyset(&sa.sa_mask);
	// Restarts interrupted reads and writes in callbacks. epoll_wait is not restarted even so, and
	// dispatch_fds treats its failure as an empty batch.
	sa.sa_flags = SA_RESTART;
	sigaction(signo, &sa, old);
}

void setup_signals()
{
	install_signal(SIGTERM, signal_end, &saved.term);
	install_signal(SIGINT, signal_end, &saved.intr);
	if (uloop_handle_sigchld)
		install_signal(SIGCHLD, signal_child, &saved.chld);
	saved.installed = true;
}

void restore_signals()
{
	if (!saved.installed)
		return;
	sigaction(SIGTERM, &saved.term, nullptr);
	sigaction(SIGINT, &saved.intr, nullptr);
	if (uloop_handle_sigchld)
		sigaction(SIGCHLD, &saved.chld, nullptr);
	saved.installed = false;
}

// The result goes to epoll_wait: -1 waits without limit when no timer is armed, 0 does not wait
// because one is overdue. A timer due in 2.4 ms gives a difference of 2 and a wait of 3.
int next_timeout_ms()
{
	if (list_empty(&timeouts))
		return -1;
	struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
	long long diff = tv_diff_ms(t->time, now_monotonic());
	if (diff < 0)
		return 0;
	// Round up so that the wait never ends just before the timer is due.
	return diff > 0x7fffffff ? 0x7fffffff : (int)diff + 1;
}

void process_timeouts()
{
	// Read once for the whole pass. A timer that a callback arms for a later moment waits for the
	// next round, so timers cannot keep descriptors from being served.
	struct timeval now = now_monotonic();
	while (!list_empty(&timeouts)) {
		struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
		if (tv_before(now, t->time))
			break;
		// Unlinked before the callback, which may therefore arm the timer again or free it; t is
		// not touched afterwards.
		uloop_timeout_cancel(t);
		if (t->cb)
			t->cb(t);
		if (uloop_cancelled)
			break;
	}
}

void process_children()
{
	if (!got_sigchld)
		return;
	// Cleared before reaping, so a child that exits during the loop sets it again. One SIGCHLD can
	// stand for several exits, hence the loop until waitpid has no more.
	got_sigchld = 0;
	for (;;) {
		int status;
		// Takes any child of the process; a status whose pid is not in the list is dropped.
		pid_t pid = waitpid(-1, &status, WNOHANG);
		if (pid < 0 && errno == EINTR)
			continue;
		if (pid <= 0)
			return;
		struct uloop_process *p, *tmp;
		// With pids 10, 20 and 30 listed and 20 reaped, 10 is skipped, 20 is served and 30 ends
		// the search.
		list_for_each_entry_safe(p, tmp, &processes, list) {
			if (p->pid < pid)
				continue;
			if (p->pid > pid)
				break;
			uloop_process_delete(p);
			if (p->cb)
				p->cb(p, status);
		}
	}
}

void dispatch_fds(int timeout)
{
	cur_nfds = epoll_wait(poll_fd, cur_events, kMaxEvents, timeout);
	if (cur_nfds < 0) {
		cur_nfds = 0;
		return;
	}
	for (cur_index = 0; cur_index < cur_nfds; cur_index++) {
		struct epoll_event &ev = cur_events[cur_index];
		struct uloop_fd *u = (struct uloop_fd *)ev.data.ptr;
		// Cleared by uloop_fd_delete during an earlier callback of this batch.
		if (!u)
			continue;
		unsigned int events = 0;
		// A hangup counts as readable, so that the callback reads and meets the end of the data.
		// An error alone still calls back, with no event bits but with error set.
		if (ev.events & (EPOLLIN | EPOLLHUP))
			events |= ULOOP_READ;
		if (ev.events & EPOLLOUT)
			events |= ULOOP_WRITE;
		if (ev.events & EPOLLERR)
			u->error = true;
		if (ev.events & (EPOLLHUP | EPOLLRDHUP))
			u->eof = true;
		if (!events && !u->error && !u->eof)
			continue;
		if (u->cb)
			u->cb(u, events);
		if (uloop_cancelled)
			break;
	}
	cur_nfds = 0;
}

} // namespace

extern "C" {

int uloop_init(void)
{
	if (poll_fd >= 0)
		return 0;
	poll_fd = epoll_create1(EPOLL_CLOEXEC);
	if (poll_fd < 0)
		return -1;
	// A failure here undoes the epoll descriptor, so that a later call starts from the beginning.
	if (pipe(waker_pipe) < 0) {
		close(poll_fd);
		poll_fd = -1;
		return -1;
	}
	set_nonblock_cloexec(waker_pipe[0]);
	set_nonblock_cloexec(waker_pipe[1]);
	std::memset(&waker_fd, 0, sizeof(waker_fd));
	waker_fd.fd = waker_pipe[0];
	waker_fd.cb = waker_cb;
	// poll_fd is already set, so uloop_fd_add does not call back into uloop_init.
	uloop_fd_add(&waker_fd, ULOOP_READ);
	return 0;
}

int uloop_fd_add(struct uloop_fd *sock, unsigned int flags)
{
	if (poll_fd < 0 && uloop_init() < 0)
		return -1;
	if (!(flags & ULOOP_EVENT_MASK))
		return uloop_fd_delete(sock);

	if (!(flags & ULOOP_BLOCKING)) {
		int fl = fcntl(sock->fd, F_GETFL);
		if (fl >= 0 && !(fl & O_NONBLOCK))
			fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK);
	}

	struct epoll_event ev;
	std::memset(&ev, 0, sizeof(ev));
	if (flags & ULOOP_READ)
		ev.events |= EPOLLIN | EPOLLRDHUP;
	if (flags & ULOOP_WRITE)
		ev.events |= EPOLLOUT;
	if (flags & ULOOP_EDGE_TRIGGER)
		ev.events |= EPOLLET;
	ev.data.ptr = sock;

	int op = sock->registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
	// The registered flag can disagree with the kernel: closing a descriptor drops it from epoll,
	// and a struct may be reset while its descriptor is still watched. The other operation is then
	// tried once.
	if (epoll_ctl(poll_fd, op, sock->fd, &ev) < 0) {
		if (op == EPOLL_CTL_MOD && errno == ENOENT)
			op = EPOLL_CTL_ADD;
		else if (op == EPOLL_CTL_ADD && errno == EEXIST)
			op = EPOLL_CTL_MOD;
		else
			return -1;
		if (epoll_ctl(poll_fd, op, sock->fd, &ev) < 0)
			return -1;
	}
	sock->flags = (uint8_t)flags;
	sock->registered = true;
	sock->eof = false;
	sock->error = false;
	return 0;
}

int uloop_fd_delete(struct uloop_fd *sock)
{
	// Done before the registered test and only for entries after the current one, which is already
	// being handled.
	for (int i = cur_index + 1; i < cur_nfds; i++)
		if (cur_events[i].data.ptr == sock)
			cur_events[i].data.ptr = nullptr;
	if (!sock->registered)
		return 0;
	sock->registered = false;
	sock->flags = 0;
	if (poll_fd < 0)
		return 0;
	// The descriptor must still be open here, so delete it before closing it.
	return epoll_ctl(poll_fd, EPOLL_CTL_DEL, sock->fd, nullptr);
}

int uloop_timeout_add(struct uloop_timeout *timeout)
{
	if (timeout->pending)
		return -1;
	struct list_head *h = &timeouts;
	struct uloop_timeout *tmp;
	// Timers due at the same time fire in the order they were armed.
	list_for_each_entry(tmp, &timeouts, list) {
		// Goes before the first timer that is strictly later, or to the end. With timers at 5 and
		// 9, a new one at 5 lands between them.
		if (tv_before(timeout->time, tmp->time)) {
			h = &tmp->list;
			break;
		}
	}
	list_add_tail(&timeout->list, h);
	timeout->pending = true;
	return 0;
}

int uloop_timeout_set(struct uloop_timeout *timeout, int msecs)
{
	if (timeout->pending)
		uloop_timeout_cancel(timeout);
	if (msecs < 0)
		msecs = 0;
	struct timeval tv = now_monotonic();
	tv.tv_sec += msecs / 1000;
	tv.tv_usec += (msecs % 1000) * 1000;
	// One carry is enough, as both parts are below a second. At 10.700000, 1500 ms gives 11 s and
	// 1200000 us, which becomes 12.200000.
	if (tv.tv_usec >= 1000000) {
		tv.tv_sec++;
		tv.tv_usec -= 1000000;
	}
	timeout->time = tv;
	return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout *timeout)
{
	if (!timeout->pending)
		return -1;
	list_del(&timeout->list);
	timeout->pending = false;
	return 0;
}

// Returns -1 when not armed. Unlike next_timeout_ms it rounds down, so 0 can also mean less than a
// millisecond left.
int uloop_timeout_remaining(struct uloop_timeout *timeout)
{
	if (!timeout->pending)
		return -1;
	long long diff = tv_diff_ms(timeout->time, now_monotonic());
	if (diff < 0)
		return 0;
	return diff > 0x7fffffff ? 0x7fffffff : (int)diff;
}

int uloop_process_add(struct uloop_process *p)
{
	if (p->pending)
		return -1;
	struct list_head *h = &processes;
	struct uloop_process *tmp;
	list_for_each_entry(tmp, &processes, list) {
		if (tmp->pid > p->pid) {
			h = &tmp->list;
			break;
		}
	}
	list_add_tail(&p->list, h);
	p->pending = true;
	return 0;
}

int uloop_process_delete(struct uloop_process *p)
{
	if (!p->pending)
		return -1;
	list_del(&p->list);
	p->pending = false;
	return 0;
}

void uloop_end(void)
{
	uloop_cancelled = true;
	wake();
}

// A negative timeout runs until cancelled. The deadline is fixed at the start, so time spent in
// callbacks counts against it.
int uloop_run_timeout(int timeout_ms)
{
	if (poll_fd < 0 && uloop_init() < 0)
		return -1;
	struct timeval end;
	if (timeout_ms >= 0) {
		end = now_monotonic();
		end.tv_sec += timeout_ms / 1000;
		end.tv_usec += (timeout_ms % 1000) * 1000;
		if (end.tv_usec >= 1000000) {
			end.tv_sec++;
			end.tv_usec -= 1000000;
		}
	}
	if (!run_depth++)
		setup_signals();
	// A nested run ends with its own uloop_end but leaves the outer run going.
	bool outer_cancelled = uloop_cancelled;
	uloop_cancelled = false;
	got_signal = 0;

	while (!uloop_cancelled) {
		process_timeouts();
		if (uloop_cancelled)
			break;
		if (uloop_handle_sigchld)
			process_children();
		if (uloop_cancelled)
			break;
		// Worked out after timers and children have been served, because their callbacks may arm
		// new timers.
		int timeout = next_timeout_ms();
		if (timeout_ms >= 0) {
			long long left = tv_diff_ms(end, now_monotonic());
			if (left <= 0)
				break;
			// The nearer limit wins: with a timer in 300 ms and 120 ms left, the wait is 120.
			if (timeout < 0 || left < timeout)
				timeout = (int)left;
		}
		dispatch_fds(timeout);
	}

	int status = got_signal;
	// After a signal the flag stays set in a nested run, so the outer runs end too and return the
	// same number.
	if (!--run_depth)
		restore_signals();
	else if (!got_signal)
		uloop_cancelled = outer_cancelled;
	return status;
}

void uloop_done(void)
{
	// Comes first, so that the loop's handlers no longer write to the pipe while it is being
	// closed.
	restore_signals();
	if (poll_fd >= 0) {
		close(poll_fd);
		poll_fd = -1;
	}
	for (int &fd : waker_pipe) {
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
	waker_fd.registered = false;
	// Callbacks are not run; unlinking clears pending, so the owners can add their structs again
	// after a new init.
	while (!list_empty(&timeouts)) {
		struct uloop_timeout *t = list_first_entry(&timeouts, struct uloop_timeout, list);
		uloop_timeout_cancel(t);
	}
	while (!list_empty(&processes)) {
		struct uloop_process *p = list_first_entry(&processes, struct uloop_process, list);
		uloop_process_delete(p);
	}
}

} // extern "C"
