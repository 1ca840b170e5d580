// Round trips through the bus for a small reply ({"message": "pong"}),
// against the same exchange over one plain Unix socket pair measured in the
// same run: the bus adds the daemon's hop both ways.
//   ubus_bench UBUSD [CALLS]
#include <libubus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct blob_buf reply;

int ping(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	 const char *, struct blob_attr *)
{
	// As an array, sizeof gives 5: four letters and the NUL that a blobmsg string includes.
	static const char text[] = "pong";
	blob_buf_init(&reply, 0);
	blobmsg_add_field(&reply, BLOBMSG_TYPE_STRING, "message", text, sizeof(text));
	ubus_send_reply(ctx, req, reply.head);
	return 0;
}

const struct ubus_method methods[] = {UBUS_METHOD_NOARG("ping", ping)};
struct ubus_object_type type = UBUS_OBJECT_TYPE("bench", methods);
struct ubus_object object = {"bench", 0, nullptr, &type, nullptr, false, methods, 1, {}, false};

// Body of the forked server process. It leaves through _exit, so the parent's exit handlers and
// inherited stdio buffers are not run or flushed a second time.
[[noreturn]] void serve(const char *sock, int ready_fd)
{
	uloop_init();
	struct ubus_context *ctx = ubus_connect(sock);
	if (!ctx || ubus_add_object(ctx, &object))
		_exit(1);
	ubus_add_uloop(ctx);
	// Sent only once the object is registered, so a client that looks up "bench" after the parent
	// has read this byte will find it. If setup fails, the process exits without writing and the
	// parent's read returns 0.
	ssize_t r = write(ready_fd, "r", 1);
	(void)r;
	close(ready_fd);
	uloop_run();
	_exit(0);
}

struct Stats {
	double per_second;
	double mean_us, p50_us, p99_us;
};

// Sorts the caller's vector in place. The percentiles are plain indexes: 20000 samples give
// element 10000 for p50 and element 19800 for p99.
Stats summarize(std::vector<double> &us, double total_s)
{
	std::sort(us.begin(), us.end());
	double sum = 0;
	for (double v : us)
		sum += v;
	return {us.size() / total_s, sum / us.size(), us[us.size() / 2], us[us.size() * 99 / 100]};
}

void got_reply(struct ubus_request *req, int, struct blob_attr *msg)
{
	static const struct blobmsg_policy pol[] = {{"message", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[1];
	// tb[0] is null when the field is absent or is not a string, hence the test before the
	// comparison.
	blobmsg_parse(pol, 1, tb, blob_data(msg), blob_len(msg));
	*static_cast<bool *>(req->priv) = tb[0] && !std::strcmp(blobmsg_get_string(tb[0]), "pong");
}

Stats bench_bus(const char *sock, int calls)
{
	struct ubus_context *ctx = ubus_connect(sock);
	uint32_t id;
	if (!ctx || ubus_lookup_id(ctx, "bench", &id)) {
		std::fprintf(stderr, "bench object not found\n");
		std::exit(1);
	}
	std::vector<double> us;
	us.reserve(calls);
	auto start = Clock::now();
	for (int i = 0; i < calls; i++) {
		// Reset for every call and set by got_reply through req->priv, so a zero status without
		// the expected text still counts as a failure.
		bool ok = false;
		auto t0 = Clock::now();
		int ret = ubus_invoke(ctx, id, "ping", nullptr, got_reply, &ok, 5000);
		auto t1 = Clock::now();
		if (ret || !ok) {
			std::fprintf(stderr, "call %d failed: %s\n", i, ubus_strerror(ret));
			std::exit(1);
		}
		us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
	}
	double total = std::chrono::duration<double>(Clock::now() - start).count();
	ubus_free(ctx);
	return summarize(us, total);
}

// The reference: a request and a reply of the same sizes over a socket pair.
Stats bench_socketpair(int calls)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) < 0)
		std::exit(1);
	const size_t req_len = 48, reply_len = 44;
	pid_t pid = fork();
	if (pid == 0) {
		// The child must drop its copy of the parent's end; otherwise its read would never see end
		// of file and the parent's waitpid would not return.
		close(sv[0]);
		std::vector<char> buf(req_len), out(reply_len, 'p');
		for (;;) {
			size_t got = 0;
			// A stream socket may deliver a message in pieces, so both sides read until the fixed
			// length is complete.
			while (got < req_len) {
				ssize_t n = read(sv[1], buf.data() + got, req_len - got);
				if (n <= 0)
					_exit(0);
				got += n;
			}
			if (write(sv[1], out.data(), reply_len) != (ssize_t)reply_len)
				_exit(1);
		}
	}
	close(sv[1]);
	std::vector<char> req(req_len, 'q'), in(reply_len);
	std::vector<double> us;
	us.reserve(calls);
	auto start = Clock::now();
	for (int i = 0; i < calls; i++) {
		auto t0 = Clock::now();
		if (write(sv[0], req.data(), req_len) != (ssize_t)req_len)
			std::exit(1);
		size_t got = 0;
		while (got < reply_len) {
			ssize_t n = read(sv[0], in.data() + got, reply_len - got);
			if (n <= 0)
				std::exit(1);
			got += n;
		}
		us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
	}
	double total = std::chrono::duration<double>(Clock::now() - start).count();
	// Closing the last copy of this end gives the child end of file and makes it exit, so this has
	// to come before waitpid.
	close(sv[0]);
	waitpid(pid, nullptr, 0);
	return summarize(us, total);
}

void print(const char *what, const Stats &s)
{
	std::printf("%-22s %10.0f calls/s   mean %7.1f us   p50 %7.1f us   p99 %7.1f us\n",
		    what, s.per_second, s.mean_us, s.p50_us, s.p99_us);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s UBUSD [CALLS]\n", argv[0]);
		return 2;
	}
	int calls = argc > 2 ? std::atoi(argv[2]) : 20000;
	// A write to a peer that has gone then returns an error the code can check, instead of killing
	// the process.
	std::signal(SIGPIPE, SIG_IGN);
	char dir[] = "/tmp/ubus-bench.XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	std::string sock = std::string(dir) + "/ubus.sock";

	pid_t daemon = fork();
	if (daemon == 0) {
		execl(argv[1], argv[1], "-s", sock.c_str(), (char *)nullptr);
		_exit(127);
	}
	struct ubus_context *probe = nullptr;
	// Connecting is the test that the daemon is listening: up to 500 tries 10 ms apart, about five
	// seconds in all.
	for (int i = 0; i < 500 && !probe; i++) {
		usleep(10000);
		probe = ubus_connect(sock.c_str());
	}
	if (!probe) {
		std::fprintf(stderr, "ubusd did not start\n");
		return 1;
	}
	ubus_free(probe);

	int ready[2];
	if (pipe(ready) < 0)
		return 1;
	pid_t server = fork();
	if (server == 0) {
		close(ready[0]);
		serve(sock.c_str(), ready[1]);
	}
	// With the parent's write end closed, the server holds the only one, so its early death ends
	// the read below instead of leaving it blocked.
	close(ready[1]);
	char c;
	if (read(ready[0], &c, 1) != 1) {
		std::fprintf(stderr, "bench server did not start\n");
		return 1;
	}

	// Its result is dropped. The default 20000 calls give 2000 warm-up calls.
	bench_bus(sock.c_str(), calls / 10);	// warm-up
	Stats ref = bench_socketpair(calls);
	Stats bus = bench_bus(sock.c_str(), calls);

	std::printf("%d calls, small reply {\"message\": \"pong\"}\n", calls);
	print("socket pair (ref)", ref);
	print("ubus call", bus);
	std::printf("bus/ref: mean latency x%.2f, throughput x%.2f\n",
		    bus.mean_us / ref.mean_us, bus.per_second / ref.per_second);

	// The server goes before the daemon it is connected to, and the socket file before its
	// directory, since rmdir removes only an empty one.
	kill(server, SIGTERM);
	waitpid(server, nullptr, 0);
	kill(daemon, SIGTERM);
	waitpid(daemon, nullptr, 0);
	unlink(sock.c_str());
	rmdir(dir);
	return 0;
}
