// A small program on the bus's C interface, driven by the black-box tests:
//   server SOCKET NAME TEXT     object NAME answering like the system's daemons
//   server-free SOCKET NAME TEXT  the same; a lost connection frees the context
//                               from its handler, as a daemon that reconnects does
//   poll SOCKET OBJ METHOD:TIMEOUT_MS,...
//                               one call per item, each from a timer callback, as the LED manager does
//   events SOCKET PATTERN...    prints the events that match
//   send SOCKET TYPE            sends TYPE with {"from": "api"} through the library
//   timers                      loop timers and descriptors, prints what fired
//   loop                        runs the loop until a signal ends it
#include <libubus.h>
#include <libubox/blobmsg_json.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Shared by all replies. Each use starts with blob_buf_init(), which discards the previous
// content, so a message has to be sent before the next one is built.
struct blob_buf reply_buf;
const char *reply_text = "";
// Counts the calls of hello, slow, count and noreply together: a count after one slow answers
// "count 2".
int calls = 0;

int send_message(struct ubus_context *ctx, struct ubus_request_data *req, const std::string &text)
{
	blob_buf_init(&reply_buf, 0);
	// The size includes the closing zero byte, which string attributes have to carry.
	blobmsg_add_field(&reply_buf, BLOBMSG_TYPE_STRING, "message", text.c_str(), text.size() + 1);
	ubus_send_reply(ctx, req, reply_buf.head);
	return 0;
}

int m_hello(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	    const char *, struct blob_attr *)
{
	++calls;
	return send_message(ctx, req, reply_text);
}

// The start is printed and flushed before the sleep, so a test can act while the handler is busy.
// The number is taken first, which ties the answer to the order in which the calls were served.
int m_slow(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	   const char *, struct blob_attr *)
{
	int n = ++calls;
	std::printf("slow started\n");
	std::fflush(stdout);
	// Holds the whole process, as a daemon's long poll cycle does.
	sleep(2);
	return send_message(ctx, req, "slow " + std::to_string(n));
}

int m_count(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	    const char *, struct blob_attr *)
{
	int n = ++calls;
	return send_message(ctx, req, "count " + std::to_string(n));
}

// Sends no data, so the caller sees success with an empty answer: the library still sends the
// status 0.
int m_noreply(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	      const char *, struct blob_attr *)
{
	++calls;
	return 0;
}

// The returned code becomes the status that the library sends to the caller.
int m_deny(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
	   const char *, struct blob_attr *)
{
	return UBUS_STATUS_PERMISSION_DENIED;
}

int m_echo(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	   const char *, struct blob_attr *msg)
{
	ubus_send_reply(ctx, req, msg);
	return 0;
}

// The order fixes the indexes in m_greet(): tb[0] is name and tb[1] is times.
const struct blobmsg_policy greet_policy[] = {
	{"name", BLOBMSG_TYPE_STRING},
	{"times", BLOBMSG_TYPE_INT32},
};

int m_greet(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	    const char *, struct blob_attr *msg)
{
	struct blob_attr *tb[2];
	blobmsg_parse(greet_policy, 2, tb, blob_data(msg), blob_len(msg));
	if (!tb[0])
		return UBUS_STATUS_INVALID_ARGUMENT;
	// One greeting is the default. For bob and 2 the text is "hello bob hello bob"; 0 gives an
	// empty text.
	int times = tb[1] ? (int)blobmsg_get_u32(tb[1]) : 1;
	std::string text;
	for (int i = 0; i < times; i++)
		text += std::string(i ? " " : "") + "hello " + blobmsg_get_string(tb[0]);
	return send_message(ctx, req, text);
}

const struct ubus_method methods[] = {
	UBUS_METHOD_NOARG("hello", m_hello),
	UBUS_METHOD_NOARG("slow", m_slow),
	UBUS_METHOD_NOARG("count", m_count),
	UBUS_METHOD_NOARG("noreply", m_noreply),
	UBUS_METHOD_NOARG("deny", m_deny),
	UBUS_METHOD_NOARG("echo", m_echo),
	UBUS_METHOD("greet", m_greet, greet_policy),
};

struct ubus_object_type object_type = {"test", 0, methods, sizeof(methods) / sizeof(methods[0])};
struct ubus_object object;

struct ubus_context *connect_or_die(const char *path)
{
	struct ubus_context *ctx = ubus_connect(path);
	if (!ctx) {
		std::fprintf(stderr, "Failed to connect to ubus\n");
		std::exit(255);
	}
	return ctx;
}

struct ubus_context *server_ctx;

// Frees the context from within its own loss handler. server_ctx is cleared so that run_server()
// doesn't free it a second time when the loop ends.
void free_on_loss(struct ubus_context *ctx)
{
	std::printf("lost\n");
	ubus_free(ctx);
	server_ctx = nullptr;
	uloop_end();
}

// After a failed add the loop is still entered: if the connection was lost during the add, the
// notice waits there and ends the loop at once.
int run_server(const char *path, const char *name, const char *text, bool free_when_lost)
{
	reply_text = text;
	uloop_init();
	std::signal(SIGPIPE, SIG_IGN);
	struct ubus_context *ctx = connect_or_die(path);
	server_ctx = ctx;
	if (free_when_lost)
		ctx->connection_lost = free_on_loss;
	uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
	object_type.name = name;
	object.name = name;
	object.type = &object_type;
	object.methods = methods;
	object.n_methods = object_type.n_methods;
	int ret = ubus_add_object(ctx, &object);
	if (ret) {
		std::fprintf(stderr, "Failed to add object: %s\n", ubus_strerror(ret));
		std::printf("add failed %d\n", ret);
	} else {
		std::printf("ready\n");
	}
	std::fflush(stdout);
	uloop_run_timeout(-1);
	std::printf("loop ended\n");
	// Uses server_ctx, not ctx, which may dangle by now. A null pointer is accepted and ignored.
	ubus_free(server_ctx);
	uloop_done();
	return 0;
}

// State carried from one timer callback to the next: the list of calls, the index of the next one
// and the text of the latest reply.
struct {
	struct ubus_context *ctx;
	const char *object;
	std::vector<std::pair<std::string, int>> calls;
	size_t n;
	std::string got;
} poll_state;

struct uloop_timeout poll_timer;

void poll_reply_cb(struct ubus_request *, int, struct blob_attr *msg)
{
	static const struct blobmsg_policy pol[] = {{"message", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[1];
	blobmsg_parse(pol, 1, tb, blob_data(msg), blob_len(msg));
	// Copied into a string because the reply is gone once the callback returns.
	poll_state.got = tb[0] ? blobmsg_get_string(tb[0]) : "(no message)";
}

// Makes one blocking call per run and arms the timer again only afterwards, so calls never
// overlap. The id is looked up each time, which lets a call find an object that was registered
// anew in between.
void poll_timer_cb(struct uloop_timeout *t)
{
	uint32_t id;
	// The index moves on here, so the line printed below counts from 1.
	auto &[method, timeout] = poll_state.calls[poll_state.n++];
	poll_state.got.clear();
	int ret = ubus_lookup_id(poll_state.ctx, poll_state.object, &id);
	if (ret == 0)
		ret = ubus_invoke_fd(poll_state.ctx, id, method.c_str(), nullptr, poll_reply_cb,
				     nullptr, timeout, -1);
	std::printf("call %zu: %d %s\n", poll_state.n, ret, poll_state.got.c_str());
	std::fflush(stdout);
	if (poll_state.n >= poll_state.calls.size())
		uloop_end();
	else
		uloop_timeout_set(t, 10);
}

int run_poll(char **argv)
{
	uloop_init();
	poll_state.ctx = connect_or_die(argv[0]);
	poll_state.object = argv[1];
	std::string list = argv[2];
	size_t pos = 0;
	// Splits the list at commas, and each item at its colon: "hello:300,count" gives hello with
	// 300 ms and count with the default of 5000. A time-out of 0 means no limit.
	while (pos <= list.size()) {
		size_t end = list.find(',', pos);
		if (end == std::string::npos)
			end = list.size();
		std::string item = list.substr(pos, end - pos);
		size_t colon = item.find(':');
		poll_state.calls.emplace_back(item.substr(0, colon),
					      colon == std::string::npos ? 5000 : std::atoi(item.c_str() + colon + 1));
		pos = end + 1;
	}
	uloop_fd_add(&poll_state.ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
	poll_timer.cb = poll_timer_cb;
	uloop_timeout_set(&poll_timer, 10);
	uloop_run_timeout(-1);
	ubus_free(poll_state.ctx);
	uloop_done();
	return 0;
}

void event_cb(struct ubus_context *, struct ubus_event_handler *, const char *type,
	      struct blob_attr *msg)
{
	char *s = blobmsg_format_json(msg, true);
	std::printf("%s %s\n", type, s);
	std::fflush(stdout);
	std::free(s);
}

int run_events(const char *path, int npat, char **patterns)
{
	uloop_init();
	struct ubus_context *ctx = connect_or_die(path);
	ubus_add_uloop(ctx);
	// Static storage starts out zeroed, so the handler counts as unregistered and the first
	// pattern creates its object. The patterns that follow share it.
	static struct ubus_event_handler ev;
	ev.cb = event_cb;
	for (int i = 0; i < npat; i++) {
		int ret = ubus_register_event_handler(ctx, &ev, patterns[i]);
		if (ret) {
			std::printf("register failed %d\n", ret);
			return 1;
		}
	}
	std::printf("ready\n");
	std::fflush(stdout);
	uloop_run();
	std::printf("loop ended\n");
	ubus_free(ctx);
	uloop_done();
	return 0;
}

// Needs no loop, because the library reads the answer itself. The status becomes the exit code of
// the program.
int run_send(const char *path, const char *type)
{
	struct ubus_context *ctx = connect_or_die(path);
	blob_buf_init(&reply_buf, 0);
	blobmsg_add_string(&reply_buf, "from", "api");
	int ret = ubus_send_event(ctx, type, reply_buf.head);
	ubus_free(ctx);
	return ret;
}

// Timers and descriptors: what fires, in which order.
std::string trace;
struct uloop_timeout t_a, t_b, t_c, t_rearm, t_cancelled, t_block, t_after_block, t_end;
int rearm_left = 3;
int pipe_fds[2];
struct uloop_fd pipe_reader;

long long now_ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

long long block_end;

// Appends one word to the trace, which is printed once at the end. The order of the words is the
// order of the callbacks.
void note(const char *what)
{
	trace += what;
	trace += ' ';
}

void cb_a(struct uloop_timeout *) { note("a"); }
void cb_b(struct uloop_timeout *) { note("b"); }
void cb_c(struct uloop_timeout *)
{
	note("c");
	// Wakes the descriptor callback.
	ssize_t r = write(pipe_fds[1], "x", 1);
	(void)r;
}
// Arms its own timer from inside the callback. Starting with 3 left, it fires three times, due at
// about 1, 6 and 11 ms.
void cb_rearm(struct uloop_timeout *t)
{
	note("r");
	if (--rearm_left > 0)
		uloop_timeout_set(t, 5);
}
void cb_cancelled(struct uloop_timeout *) { note("CANCELLED-FIRED"); }
void cb_block(struct uloop_timeout *)
{
	note("block");
	// Blocks the loop for 300 ms. Started at 100, it ends near 400: well past the 110 of the next
	// timer, but before the end at 500.
	usleep(300000);
	block_end = now_ms();
}
void cb_after_block(struct uloop_timeout *)
{
	// Was due long before the blocking callback ended, yet ran after it.
	note(now_ms() >= block_end ? "after" : "EARLY");
}
void cb_end(struct uloop_timeout *)
{
	note("end");
	uloop_end();
}
void pipe_cb(struct uloop_fd *u, unsigned int events)
{
	char buf[16];
	// Reading empties the pipe; a byte left in it would make the descriptor fire again.
	ssize_t n = read(u->fd, buf, sizeof(buf));
	if (n > 0 && (events & ULOOP_READ))
		note("fd");
}

// The timers are set out of order on purpose, as the loop has to sort them by due time. By those
// times the trace should read: r r r a b c fd block after end.
int run_timers()
{
	uloop_init();
	if (pipe(pipe_fds) < 0)
		return 1;
	pipe_reader.fd = pipe_fds[0];
	pipe_reader.cb = pipe_cb;
	uloop_fd_add(&pipe_reader, ULOOP_READ);

	t_a.cb = cb_a;
	t_b.cb = cb_b;
	t_c.cb = cb_c;
	t_rearm.cb = cb_rearm;
	t_cancelled.cb = cb_cancelled;
	t_block.cb = cb_block;
	t_after_block.cb = cb_after_block;
	t_end.cb = cb_end;
	uloop_timeout_set(&t_c, 60);
	uloop_timeout_set(&t_a, 20);
	uloop_timeout_set(&t_b, 40);
	uloop_timeout_set(&t_rearm, 1);
	uloop_timeout_set(&t_cancelled, 30);
	uloop_timeout_cancel(&t_cancelled);
	uloop_timeout_set(&t_block, 100);
	uloop_timeout_set(&t_after_block, 110);
	uloop_timeout_set(&t_end, 500);
	// Setting an armed timer again moves it rather than adding it twice.
	uloop_timeout_set(&t_b, 45);
	// Allows the set-up up to 100 ms of delay on a busy machine before the remaining time counts
	// as wrong.
	int rem = uloop_timeout_remaining(&t_end);
	if (rem < 400 || rem > 500)
		note("BAD-REMAINING");
	// A timer that isn't armed reports -1, which tells it apart from one that is due now.
	if (uloop_timeout_remaining(&t_cancelled) != -1)
		note("BAD-CANCELLED-REMAINING");
	uloop_run();
	std::printf("%s\n", trace.c_str());
	uloop_done();
	return 0;
}

// "running" comes from a timer inside the loop: the loop takes over SIGTERM
// and SIGINT only once it runs, and the test signals as soon as it reads it.
struct uloop_timeout t_running;

void running_cb(struct uloop_timeout *)
{
	std::printf("running\n");
	std::fflush(stdout);
}

int run_loop()
{
	uloop_init();
	t_running.cb = running_cb;
	uloop_timeout_set(&t_running, 0);
	uloop_run();
	// Shows whether a signal ended the loop, which the test can then compare with the signal it
	// sent.
	std::printf("cancelled %d\n", uloop_cancelled ? 1 : 0);
	uloop_done();
	return 0;
}

} // namespace

// Picks the mode from the first argument together with the exact number of arguments, or at least
// one pattern for events. A known mode with the wrong count falls through to the error and exits
// with 2.
int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	std::string mode = argv[1];
	if ((mode == "server" || mode == "server-free") && argc == 5)
		return run_server(argv[2], argv[3], argv[4], mode == "server-free");
	if (mode == "poll" && argc == 5)
		return run_poll(argv + 2);
	if (mode == "events" && argc >= 4)
		return run_events(argv[2], argc - 3, argv + 3);
	if (mode == "send" && argc == 4)
		return run_send(argv[2], argv[3]);
	if (mode == "timers")
		return run_timers();
	if (mode == "loop")
		return run_loop();
	std::fprintf(stderr, "bad arguments\n");
	return 2;
}
