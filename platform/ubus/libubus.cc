// Client side of the bus. One connection per context; every call made
// through the library is synchronous: it sends the request and then reads
// the socket itself until the answer (or the time-out), holding back any
// other message for the loop to serve afterwards.
#include <libubus.h>

#include "ubusmsg.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace ubusw;

namespace {

// Time the library waits for the bus daemon itself (connect, add, lookup).
constexpr int kDaemonTimeoutMs = 30000;

// The loss of the connection reaches the program from the loop, with no call
// of this library on the stack: the handler may free the context, and a loss
// met before the loop runs (in ubus_add_object, say) must still end it.
struct LostNotice {
	// Armed by connection_lost() and run by the loop as lost_notice_cb(). The timer sits inside
	// Rx, so it must be cancelled before Rx is deleted.
	struct uloop_timeout timer;
	// Needed because the timer lies in Rx rather than in the context: container_of on the timer
	// reaches the notice, and this pointer leads on from there.
	struct ubus_context *ctx;
};

// Receive and send state of one connection, kept behind the untyped ctx->rx. ubus_connect_ctx()
// allocates it and ubus_shutdown() deletes it.
struct Rx {
	// Bytes received but not yet cut into frames. After read_frames() it holds at most the start
	// of an incomplete one.
	std::vector<uint8_t> buf;
	std::deque<std::vector<uint8_t>> held;	// received, not yet served
	// Set once by connection_lost(). From then on write_all() and read_frames() refuse to touch
	// the socket.
	bool lost = false;
	// While a handler runs, its reply and status go out in one write.
	int corked = 0;
	// Messages queued back to back while corked is above zero. flush_cork() sends them as one
	// block.
	std::vector<uint8_t> cork;
	LostNotice lost_notice = {};
};

Rx *rx_of(struct ubus_context *ctx)
{
	return static_cast<Rx *>(ctx->rx);
}

// Monotonic, so a change of the wall clock can't stretch or cut a deadline. For example, 3 s and
// 250000000 ns give 3250.
long long now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// May be called from any depth, several times for one loss; the lost flag lets just the first call
// through. The program's handler isn't called here: a timer of 0 ms leaves that to the loop,
// because callers still use ctx after this returns.
void connection_lost(struct ubus_context *ctx)
{
	Rx *rx = rx_of(ctx);
	if (rx->lost)
		return;
	rx->lost = true;
	// The loop must stop watching a dead socket, which would otherwise stay readable and wake it
	// again and again.
	if (ctx->sock.registered)
		uloop_fd_delete(&ctx->sock);
	ctx->sock.eof = true;
	uloop_timeout_set(&rx->lost_notice.timer, 0);
}

void lost_notice_cb(struct uloop_timeout *t)
{
	// Nothing may follow the handler's call, since ctx and the timer t itself are gone if the
	// handler frees the context.
	struct ubus_context *ctx = container_of(t, LostNotice, timer)->ctx;
	if (ctx->connection_lost)
		ctx->connection_lost(ctx);
}

void default_connection_lost(struct ubus_context *)
{
	uloop_end();
}

// Returns true only when the whole message went out. A partial send continues from off, so frames
// can't interleave, and any hard error marks the connection as lost.
bool write_all(struct ubus_context *ctx, const std::vector<uint8_t> &msg)
{
	if (rx_of(ctx)->lost)
		return false;
	size_t off = 0;
	while (off < msg.size()) {
		// MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
		// could kill the program.
		ssize_t n = send(ctx->sock.fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
		if (n > 0) {
			off += n;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		// The loop may have made the socket non-blocking. A full send buffer is then no failure:
		// wait up to a second for room and try again, as often as it takes.
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd pfd = {ctx->sock.fd, POLLOUT, 0};
			poll(&pfd, 1, 1000);
			continue;
		}
		connection_lost(ctx);
		return false;
	}
	return true;
}

// Sends the queue whatever corked says, so run_request() can use it in the middle of a handler.
// The queue is emptied before the write, hence a failed write drops its bytes instead of repeating
// them later.
bool flush_cork(struct ubus_context *ctx)
{
	Rx *rx = rx_of(ctx);
	if (rx->cork.empty())
		return true;
	std::vector<uint8_t> out;
	out.swap(rx->cork);
	return write_all(ctx, out);
}

// While corked, true means only that the bytes were queued on a connection not known to be lost. A
// write error shows up later, in flush_cork().
bool send_bytes(struct ubus_context *ctx, const std::vector<uint8_t> &msg)
{
	Rx *rx = rx_of(ctx);
	if (rx->corked) {
		rx->cork.insert(rx->cork.end(), msg.begin(), msg.end());
		return !rx->lost;
	}
	return write_all(ctx, msg);
}

bool send_msg(struct ubus_context *ctx, const Builder &b)
{
	return send_bytes(ctx, b.bytes());
}

// Reads what the socket has (without blocking) and splits it into frames.
// Returns false once the connection is gone.
bool read_frames(struct ubus_context *ctx, std::deque<std::vector<uint8_t>> &out)
{
	Rx *rx = rx_of(ctx);
	if (rx->lost)
		return false;
	// On end of file or a hard error keep what was complete, then report.
	if (!ubusw::recv_pending(ctx->sock.fd, rx->buf))
		rx->lost = true;
	size_t off = 0;
	for (;;) {
		// The length is negative for a malformed stream, zero while the frame is incomplete, and
		// otherwise the size of a whole frame. A malformed stream counts as a loss, as no later
		// frame boundary can be found in it.
		long len = frame_len(rx->buf.data() + off, rx->buf.size() - off);
		if (len < 0) {
			rx->lost = true;
			break;
		}
		if (len == 0)
			break;
		out.emplace_back(rx->buf.begin() + off, rx->buf.begin() + off + len);
		off += len;
	}
	// Keeps the unfinished tail for the next read. With 50 bytes holding frames of 20 and 24, off
	// ends at 44 and 6 bytes stay.
	rx->buf.erase(rx->buf.begin(), rx->buf.begin() + off);
	if (rx->lost) {
		// connection_lost() sets it again and reports the loss once.
		rx->lost = false;
		connection_lost(ctx);
		return false;
	}
	return true;
}

struct ubus_object *find_object(struct ubus_context *ctx, uint32_t id)
{
	struct ubus_object *obj;
	list_for_each_entry(obj, &ctx->objects, list)
		if (obj->id == id)
			return obj;
	return nullptr;
}

// Sequence numbers tie replies to calls. Nested calls sit in the list together, so an inner call's
// wait can find the outer call a reply belongs to.
struct ubus_request *find_request(struct ubus_context *ctx, uint16_t seq)
{
	struct ubus_request *req;
	list_for_each_entry(req, &ctx->requests, list)
		if (req->seq == seq && !req->cancelled)
			return req;
	return nullptr;
}

// A marker recognised by its address, not its name. An object with this type must be the obj
// member of a ubus_event_handler, because serve_invoke() steps from one to the other with
// container_of.
const struct ubus_object_type kEventType = {"__event", 0, nullptr, 0};

// Ends the exchange for the caller: its run_request() stops waiting when this message arrives, so
// data replies have to be sent before it.
void send_status(struct ubus_context *ctx, struct ubus_request_data *req, int status)
{
	Builder b(UBUS_MSG_STATUS, req->seq, req->peer);
	b.put_u32(ATTR_STATUS, (uint32_t)status);
	b.put_u32(ATTR_OBJID, req->object);
	send_msg(ctx, b);
}

// Finds the target object, runs the event callback or the method's handler, and answers with a
// status. The status is left out when the caller asked for no reply, when the handler deferred the
// request, and for events.
void serve_invoke(struct ubus_context *ctx, Parsed &p)
{
	struct ubus_request_data req;
	std::memset(&req, 0, sizeof(req));
	req.peer = p.h.peer;
	req.seq = p.h.seq;
	req.fd = -1;
	req.no_reply = p.tb[ATTR_NO_REPLY] && blob_get_u8(p.tb[ATTR_NO_REPLY]);

	if (!p.tb[ATTR_OBJID] || !p.tb[ATTR_METHOD]) {
		if (!req.no_reply)
			send_status(ctx, &req, UBUS_STATUS_INVALID_ARGUMENT);
		return;
	}
	req.object = blob_get_u32(p.tb[ATTR_OBJID]);
	const char *method = blob_get_string(p.tb[ATTR_METHOD]);

	// An empty argument attribute stands for an empty table.
	struct blob_attr empty;
	// A bare header whose length counts just itself, so it has no children. The length is stored
	// big-endian, as in attributes from the wire.
	empty.id_len = cpu_to_be32(sizeof(struct blob_attr));
	struct blob_attr *data = p.tb[ATTR_DATA] ? p.tb[ATTR_DATA] : &empty;

	struct ubus_object *obj = find_object(ctx, req.object);
	if (!obj) {
		if (!req.no_reply)
			send_status(ctx, &req, UBUS_STATUS_NOT_FOUND);
		return;
	}
	// An event arrives as a call whose method name is the event's type. No status goes back for
	// it.
	if (obj->type == &kEventType) {
		struct ubus_event_handler *ev = container_of(obj, struct ubus_event_handler, obj);
		if (ev->cb)
			ev->cb(ctx, ev, method, data);
		return;
	}
	int status = UBUS_STATUS_METHOD_NOT_FOUND;
	Rx *rx = rx_of(ctx);
	// From here to the flush, what the handler sends is queued, so its data and the status leave
	// together. A counter rather than a flag keeps an outer cork in force if calls nest.
	rx->corked++;
	for (int i = 0; i < obj->n_methods; i++) {
		const struct ubus_method *m = &obj->methods[i];
		if (!m->name || std::strcmp(m->name, method) != 0)
			continue;
		// A depth above zero tells schedule_held() that a handler is still running, so a call made
		// from it doesn't arm the timer for held messages.
		ctx->stack_depth++;
		status = m->handler ? m->handler(ctx, obj, &req, method, data) : UBUS_STATUS_NOT_SUPPORTED;
		ctx->stack_depth--;
		break;
	}
	// A handler that deferred the request keeps a copy and finishes it through
	// ubus_complete_deferred_request(); a status sent here would end the caller's wait too early.
	if (!req.deferred && !req.no_reply)
		send_status(ctx, &req, status);
	if (--rx->corked == 0)
		flush_cork(ctx);
}

// Data goes to the request's callback and may come several times; the status is stored and ends
// the wait. For an outer call it is kept in the request until control returns to that call's own
// loop.
void apply_reply(struct ubus_request *req, Parsed &p)
{
	if (p.h.type == UBUS_MSG_DATA) {
		struct blob_attr empty;
		empty.id_len = cpu_to_be32(sizeof(struct blob_attr));
		struct blob_attr *data = p.tb[ATTR_DATA] ? p.tb[ATTR_DATA] : &empty;
		if (req->raw_data_cb) {
			// Internal requests want the whole message (object data, ids).
			req->raw_data_cb(req, UBUS_MSG_DATA, p.root);
		} else if (req->data_cb) {
			req->data_cb(req, UBUS_MSG_DATA, data);
		}
	} else if (p.h.type == UBUS_MSG_STATUS) {
		// A status message without the status attribute still ends the call, but as an unknown
		// error rather than as success.
		req->status_code = p.tb[ATTR_STATUS] ? (int)blob_get_u32(p.tb[ATTR_STATUS])
						     : UBUS_STATUS_UNKNOWN_ERROR;
		req->status_msg = true;
	}
}

// Serves one received message at the loop's level.
void dispatch(struct ubus_context *ctx, std::vector<uint8_t> &frame)
{
	Parsed p;
	if (!parse(frame.data(), frame.size(), p))
		return;
	switch (p.h.type) {
	case UBUS_MSG_INVOKE:
		serve_invoke(ctx, p);
		break;
	case UBUS_MSG_DATA:
	case UBUS_MSG_STATUS: {
		// Replies to a call that is no longer waiting (it timed out) end here.
		struct ubus_request *req = find_request(ctx, p.h.seq);
		if (req)
			apply_reply(req, p);
		break;
	}
	default:
		break;
	}
}

void process_held(struct ubus_context *ctx)
{
	Rx *rx = rx_of(ctx);
	// Calls made from a handler hold new messages back for later; serve them
	// in arrival order, one at a time.
	while (!rx->held.empty()) {
		// The frame is taken out of the queue before it is served, because a handler's own calls
		// can append to the queue meanwhile. The local copy keeps the arguments alive while the
		// handler reads them.
		std::vector<uint8_t> frame = std::move(rx->held.front());
		rx->held.pop_front();
		dispatch(ctx, frame);
	}
}

void pending_timer_cb(struct uloop_timeout *t)
{
	struct ubus_context *ctx = container_of(t, struct ubus_context, pending_timer);
	process_held(ctx);
}

// Called when a call ends. Messages it held back produce no new event on the socket, since they
// have already been read, so a 0 ms timer makes the loop serve them. Inside a method handler this
// isn't needed: process_held() is further up the stack and goes on with the queue.
void schedule_held(struct ubus_context *ctx)
{
	if (!rx_of(ctx)->held.empty() && ctx->stack_depth == 0)
		uloop_timeout_set(&ctx->pending_timer, 0);
}

void sock_cb(struct uloop_fd *u, unsigned int)
{
	struct ubus_context *ctx = container_of(u, struct ubus_context, sock);
	Rx *rx = rx_of(ctx);
	// The result is ignored on purpose: frames completed before a loss are still in the queue and
	// get served.
	read_frames(ctx, rx->held);
	process_held(ctx);
}

// Wraps from 65535 to 0. A number needs to be unique only among the calls waiting at the same
// moment.
uint16_t next_seq(struct ubus_context *ctx)
{
	return ++ctx->request_seq;
}

// Sends a request and serves its replies until the status arrives, the
// time-out passes (0: none) or the connection goes.
int run_request(struct ubus_context *ctx, struct ubus_request *req, const Builder &b, int timeout_ms)
{
	req->ctx = ctx;
	req->status_msg = false;
	req->status_code = UBUS_STATUS_NO_DATA;
	// The request lives on the caller's stack, so each way out has to pass the list_del at the
	// end.
	list_add(&req->list, &ctx->requests);
	ctx->stack_depth++;

	int ret;
	// A call made from a handler: what the handler has sent so far goes first.
	Rx *corked_rx = rx_of(ctx);
	int saved_cork = corked_rx->corked;
	// With the cork left on, the request would only be queued and the wait below would be for an
	// answer to something never sent. The old count is put back so that the handler's later
	// replies are gathered again.
	corked_rx->corked = 0;
	bool sent = flush_cork(ctx) && send_msg(ctx, b);
	corked_rx->corked = saved_cork;
	if (!sent) {
		ret = UBUS_STATUS_CONNECTION_FAILED;
		goto out;
	}
	{
		// The deadline is fixed once, so unrelated traffic can't prolong the wait: with 300 ms
		// allowed and 120 ms gone, the next poll gets 180. The enclosing block lets the goto above
		// jump past these initialised variables, which C++ would otherwise reject.
		long long deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
		Rx *rx = rx_of(ctx);
		std::deque<std::vector<uint8_t>> frames;
		while (!req->status_msg) {
			int wait = -1;
			if (deadline) {
				long long left = deadline - now_ms();
				if (left <= 0)
					break;
				wait = (int)left;
			}
			struct pollfd pfd = {ctx->sock.fd, POLLIN, 0};
			int n = poll(&pfd, 1, wait);
			if (n < 0 && errno == EINTR) {
				// A signal that ends the loop ends the wait as well, and the call then reports a
				// time-out. Other signals just restart the poll.
				if (uloop_cancelled)
					break;
				continue;
			}
			if (n <= 0)
				continue;
			// The frames are worked through before alive is tested, so a status that arrived
			// together with the end of the connection still counts.
			bool alive = read_frames(ctx, frames);
			while (!frames.empty()) {
				std::vector<uint8_t> frame = std::move(frames.front());
				frames.pop_front();
				Parsed p;
				if (!parse(frame.data(), frame.size(), p))
					continue;
				if (p.h.type == UBUS_MSG_DATA || p.h.type == UBUS_MSG_STATUS) {
					// Answers to this or to an outer waiting call; stale
					// answers match nothing and are dropped.
					struct ubus_request *r = find_request(ctx, p.h.seq);
					if (r)
						apply_reply(r, p);
				} else {
					rx->held.push_back(std::move(frame));
				}
			}
			if (!alive)
				break;
		}
		// A received status wins over a loss noticed in the same round.
		if (req->status_msg)
			ret = req->status_code;
		else if (rx->lost)
			ret = UBUS_STATUS_CONNECTION_FAILED;
		else
			ret = UBUS_STATUS_TIMEOUT;
	}
out:
	list_del(&req->list);
	ctx->stack_depth--;
	schedule_held(ctx);
	return ret;
}

// Writes one table per named method, with each named argument mapped to its type number. Entries
// without a name are skipped.
void put_signature(struct blob_buf *sig, const struct ubus_method *methods, int n)
{
	for (int i = 0; i < n; i++) {
		if (!methods[i].name)
			continue;
		void *t = blobmsg_open_table(sig, methods[i].name);
		for (int j = 0; j < methods[i].n_policy; j++) {
			const struct blobmsg_policy *pol = &methods[i].policy[j];
			if (pol->name)
				blobmsg_add_u32(sig, pol->name, pol->type);
		}
		blobmsg_close_table(sig, t);
	}
}

// Filled from the daemon's data reply while add_object() waits. An id still 0 afterwards means
// that none was given.
struct AddObjectResult {
	uint32_t id = 0;
	uint32_t type_id = 0;
};

void add_object_data_cb(struct ubus_request *req, int, struct blob_attr *msg)
{
	struct blob_attr *tb[ATTR_LAST];
	parse_root(msg, tb);
	AddObjectResult *r = static_cast<AddObjectResult *>(req->priv);
	if (tb[ATTR_OBJID])
		r->id = blob_get_u32(tb[ATTR_OBJID]);
	if (tb[ATTR_OBJTYPE])
		r->type_id = blob_get_u32(tb[ATTR_OBJTYPE]);
}

// Registers the object and links it into ctx->objects only after the daemon has assigned an id, so
// a failed call leaves the object untouched. path is null for event handlers, which need no public
// name.
int add_object(struct ubus_context *ctx, struct ubus_object *obj, const char *path)
{
	Builder b(UBUS_MSG_ADD_OBJECT, next_seq(ctx), 0);
	if (path)
		b.put_string(ATTR_OBJPATH, path);
	struct blob_buf sig;
	std::memset(&sig, 0, sizeof(sig));
	blob_buf_init(&sig, 0);
	// The object's own method table takes precedence; the type's table is described only if the
	// object has none. Calls are served from the object's table.
	if (obj->methods)
		put_signature(&sig, obj->methods, obj->n_methods);
	else if (obj->type && obj->type->methods)
		put_signature(&sig, obj->type->methods, obj->type->n_methods);
	b.put_members(ATTR_SIGNATURE, sig.head);
	blob_buf_free(&sig);

	AddObjectResult res;
	struct ubus_request req;
	std::memset(&req, 0, sizeof(req));
	req.seq = b.h.seq;
	req.raw_data_cb = add_object_data_cb;
	req.priv = &res;
	int ret = run_request(ctx, &req, b, kDaemonTimeoutMs);
	if (ret)
		return ret;
	if (!res.id)
		return UBUS_STATUS_NO_DATA;
	obj->id = res.id;
	// kEventType is constant and shared by all event handlers, so its id must not be written.
	if (obj->type && obj->type != &kEventType)
		obj->type->id = res.type_id;
	obj->registered = true;
	list_add_tail(&obj->list, &ctx->objects);
	return 0;
}

struct LookupState {
	ubus_lookup_handler_t cb;
	void *priv;
};

// Runs once per data message of a lookup. The path and signature point into that message, so the
// user's callback has to copy what it wants to keep. A reply without id or path is passed over.
void lookup_data_cb(struct ubus_request *req, int, struct blob_attr *msg)
{
	struct blob_attr *tb[ATTR_LAST];
	parse_root(msg, tb);
	LookupState *st = static_cast<LookupState *>(req->priv);
	if (!tb[ATTR_OBJID] || !tb[ATTR_OBJPATH])
		return;
	struct ubus_object_data od;
	od.id = blob_get_u32(tb[ATTR_OBJID]);
	od.type_id = tb[ATTR_OBJTYPE] ? blob_get_u32(tb[ATTR_OBJTYPE]) : 0;
	od.path = blob_get_string(tb[ATTR_OBJPATH]);
	od.signature = tb[ATTR_SIGNATURE];
	if (st->cb)
		st->cb(req->ctx, &od, st->priv);
}

void lookup_id_cb(struct ubus_context *, struct ubus_object_data *obj, void *priv)
{
	*static_cast<uint32_t *>(priv) = obj->id;
}

} // namespace

extern "C" {

const char *ubus_strerror(int error)
{
	// Indexed by status code, so the order of the texts must follow the order of the codes.
	static const char *const texts[__UBUS_STATUS_LAST] = {
		"Success",
		"Invalid command",
		"Invalid argument",
		"Method not found",
		"Not found",
		"No response",
		"Permission denied",
		"Request timed out",
		"Operation not supported",
		"Unknown error",
		"Connection failed",
	};
	if (error < 0 || error >= __UBUS_STATUS_LAST)
		return "Unknown error";
	return texts[error];
}

// Prepares the context, connects and waits for the greeting; returns 0 or -1. After a failure the
// context still owns its receive state, the path and perhaps the socket, which ubus_shutdown()
// releases. The context must hold nothing of value on entry, because it is wiped.
int ubus_connect_ctx(struct ubus_context *ctx, const char *path)
{
	std::memset(ctx, 0, sizeof(*ctx));
	INIT_LIST_HEAD(&ctx->requests);
	INIT_LIST_HEAD(&ctx->objects);
	INIT_LIST_HEAD(&ctx->pending);
	ctx->sock.fd = -1;
	ctx->sock.cb = sock_cb;
	ctx->pending_timer.cb = pending_timer_cb;
	ctx->connection_lost = default_connection_lost;
	Rx *new_rx = new Rx;
	new_rx->lost_notice.timer.cb = lost_notice_cb;
	new_rx->lost_notice.ctx = ctx;
	ctx->rx = new_rx;
	if (!path)
		path = UBUS_DEFAULT_SOCKET;
	ctx->sock_path = strdup(path);

	struct sockaddr_un sun;
	std::memset(&sun, 0, sizeof(sun));
	sun.sun_family = AF_UNIX;
	// The path needs room for its closing zero byte, so one that fills sun_path exactly is refused
	// too.
	if (std::strlen(path) >= sizeof(sun.sun_path))
		return -1;
	std::strcpy(sun.sun_path, path);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	if (connect(fd, (struct sockaddr *)&sun, sizeof(sun)) < 0) {
		close(fd);
		return -1;
	}
	// Stored before the greeting is read, so that ubus_shutdown() closes the socket if one of the
	// returns below is taken.
	ctx->sock.fd = fd;

	// The daemon greets every client with its id.
	Rx *rx = rx_of(ctx);
	long long deadline = now_ms() + kDaemonTimeoutMs;
	std::deque<std::vector<uint8_t>> frames;
	while (frames.empty()) {
		long long left = deadline - now_ms();
		if (left <= 0)
			return -1;
		struct pollfd pfd = {fd, POLLIN, 0};
		int n = poll(&pfd, 1, (int)left);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			continue;
		std::vector<uint8_t> tmp(4096);
		ssize_t r = recv(fd, tmp.data(), tmp.size(), 0);
		if (r <= 0)
			return -1;
		rx->buf.insert(rx->buf.end(), tmp.begin(), tmp.begin() + r);
		long len = frame_len(rx->buf.data(), rx->buf.size());
		if (len < 0)
			return -1;
		if (len > 0) {
			frames.emplace_back(rx->buf.begin(), rx->buf.begin() + len);
			// Only the greeting is removed; bytes that came with it stay for read_frames().
			rx->buf.erase(rx->buf.begin(), rx->buf.begin() + len);
		}
	}
	Header h = read_header(frames.front().data());
	if (h.version != kVersion || h.type != UBUS_MSG_HELLO)
		return -1;
	ctx->local_id = h.peer;
	return 0;
}

struct ubus_context *ubus_connect(const char *path)
{
	struct ubus_context *ctx = (struct ubus_context *)std::calloc(1, sizeof(*ctx));
	if (!ctx)
		return nullptr;
	if (ubus_connect_ctx(ctx, path) != 0) {
		ubus_free(ctx);
		return nullptr;
	}
	return ctx;
}

int ubus_reconnect(struct ubus_context *ctx, const char *path)
{
	// The handler and the path are saved first: the shutdown frees the stored path, and connecting
	// wipes the whole context. The list of objects starts empty again as well.
	void (*lost)(struct ubus_context *) = ctx->connection_lost;
	char *old_path = ctx->sock_path ? strdup(ctx->sock_path) : nullptr;
	ubus_shutdown(ctx);
	int ret = ubus_connect_ctx(ctx, path ? path : old_path);
	std::free(old_path);
	ctx->connection_lost = lost;
	return ret ? UBUS_STATUS_CONNECTION_FAILED : 0;
}

void ubus_shutdown(struct ubus_context *ctx)
{
	if (!ctx)
		return;
	if (ctx->sock.registered)
		uloop_fd_delete(&ctx->sock);
	uloop_timeout_cancel(&ctx->pending_timer);
	// The notice's timer lives in Rx, so the loop has to let go of it before the delete below. The
	// pointers and the descriptor are reset afterwards, which makes a second call harmless.
	if (Rx *rx = rx_of(ctx))
		uloop_timeout_cancel(&rx->lost_notice.timer);
	if (ctx->sock.fd >= 0)
		close(ctx->sock.fd);
	ctx->sock.fd = -1;
	delete rx_of(ctx);
	ctx->rx = nullptr;
	std::free(ctx->sock_path);
	ctx->sock_path = nullptr;
}

void ubus_free(struct ubus_context *ctx)
{
	if (!ctx)
		return;
	ubus_shutdown(ctx);
	std::free(ctx);
}

void ubus_handle_event(struct ubus_context *ctx)
{
	sock_cb(&ctx->sock, ULOOP_READ);
}

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	if (!obj->name)
		return UBUS_STATUS_INVALID_ARGUMENT;
	return add_object(ctx, obj, obj->name);
}

// The object is unlinked and marked unregistered whatever the daemon answers, so it can be freed
// or added again; the result still tells how the request went.
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj)
{
	if (!obj->registered)
		return UBUS_STATUS_INVALID_ARGUMENT;
	Builder b(UBUS_MSG_REMOVE_OBJECT, next_seq(ctx), 0);
	b.put_u32(ATTR_OBJID, obj->id);
	struct ubus_request req;
	std::memset(&req, 0, sizeof(req));
	req.seq = b.h.seq;
	int ret = run_request(ctx, &req, b, kDaemonTimeoutMs);
	list_del(&obj->list);
	obj->registered = false;
	obj->id = 0;
	return ret;
}

int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv)
{
	Builder b(UBUS_MSG_LOOKUP, next_seq(ctx), 0);
	if (path)
		b.put_string(ATTR_OBJPATH, path);
	LookupState st{cb, priv};
	struct ubus_request req;
	std::memset(&req, 0, sizeof(req));
	req.seq = b.h.seq;
	req.raw_data_cb = lookup_data_cb;
	req.priv = &st;
	return run_request(ctx, &req, b, kDaemonTimeoutMs);
}

// Returns the id through the lookup callback. If several objects match, the last one reported
// stays, and an answer without a match becomes "not found" because *id is still 0.
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id)
{
	if (!path || !id)
		return UBUS_STATUS_INVALID_ARGUMENT;
	*id = 0;
	int ret = ubus_lookup(ctx, path, lookup_id_cb, id);
	if (!ret && !*id)
		return UBUS_STATUS_NOT_FOUND;
	return ret;
}

// Blocks until the status arrives. A timeout of 0 or less waits without limit, and cb runs from
// inside this call, so priv may point to the caller's stack.
int ubus_invoke_fd(struct ubus_context *ctx, uint32_t obj, const char *method,
		   struct blob_attr *msg, ubus_data_handler_t cb, void *priv,
		   int timeout, int fd)
{
	if (!method)
		return UBUS_STATUS_INVALID_ARGUMENT;
	// Passing descriptors over the bus is not supported by this bus.
	if (fd >= 0)
		return UBUS_STATUS_NOT_SUPPORTED;
	Builder b(UBUS_MSG_INVOKE, next_seq(ctx), obj);
	b.put_u32(ATTR_OBJID, obj);
	b.put_string(ATTR_METHOD, method);
	b.put_members(ATTR_DATA, msg);
	struct ubus_request req;
	std::memset(&req, 0, sizeof(req));
	req.seq = b.h.seq;
	req.peer = obj;
	req.data_cb = cb;
	req.priv = priv;
	req.fd = -1;
	return run_request(ctx, &req, b, timeout);
}

// May be called more than once for a request. Within a method handler the reply is queued until
// the handler returns or makes a call of its own.
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg)
{
	if (req->no_reply)
		return 0;
	Builder b(UBUS_MSG_DATA, req->seq, req->peer);
	b.put_u32(ATTR_OBJID, req->object);
	b.put_members(ATTR_DATA, msg);
	return send_msg(ctx, b) ? 0 : UBUS_STATUS_CONNECTION_FAILED;
}

void ubus_defer_request(struct ubus_context *, struct ubus_request_data *req,
			struct ubus_request_data *new_req)
{
	// The copy is made before the flag is set, so new_req isn't marked as deferred itself. It is
	// needed because req lives on serve_invoke()'s stack and ends with the handler.
	std::memcpy(new_req, req, sizeof(*req));
	req->deferred = true;
}

void ubus_complete_deferred_request(struct ubus_context *ctx, struct ubus_request_data *req, int ret)
{
	if (!req->no_reply)
		send_status(ctx, req, ret);
}

int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev,
				const char *pattern)
{
	if (!pattern)
		pattern = "*";
	struct ubus_object *obj = &ev->obj;
	// The first call creates the nameless object that receives the events; later calls reuse it
	// and add only a pattern. If registering the pattern fails, the object stays, and a new
	// attempt continues from there.
	if (!obj->registered) {
		obj->name = nullptr;
		obj->type = (struct ubus_object_type *)&kEventType;
		obj->methods = nullptr;
		obj->n_methods = 0;
		int ret = add_object(ctx, obj, nullptr);
		if (ret)
			return ret;
	}
	struct blob_buf b;
	std::memset(&b, 0, sizeof(b));
	blob_buf_init(&b, 0);
	blobmsg_add_u32(&b, "object", obj->id);
	blobmsg_add_string(&b, "pattern", pattern);
	int ret = ubus_invoke(ctx, kEventObjectId, "register", b.head, nullptr, nullptr, kDaemonTimeoutMs);
	blob_buf_free(&b);
	return ret;
}

int ubus_unregister_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev)
{
	// Removing the handler's object drops all its patterns in the daemon.
	return ubus_remove_object(ctx, &ev->obj);
}

int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data)
{
	if (!id)
		return UBUS_STATUS_INVALID_ARGUMENT;
	struct blob_buf b;
	std::memset(&b, 0, sizeof(b));
	blob_buf_init(&b, 0);
	blobmsg_add_string(&b, "id", id);
	void *t = blobmsg_open_table(&b, "data");
	if (data) {
		struct blob_attr *cur;
		size_t rem;
		// Copies each child with its padding into the nested table, so the attributes keep their
		// types and alignment. Without data the table is sent empty.
		blobmsg_for_each_attr(cur, data, rem)
			blob_put_raw(&b, cur, blob_pad_len(cur));
	}
	blobmsg_close_table(&b, t);
	int ret = ubus_invoke(ctx, kEventObjectId, "send", b.head, nullptr, nullptr, kDaemonTimeoutMs);
	blob_buf_free(&b);
	return ret;
}

} // extern "C"
