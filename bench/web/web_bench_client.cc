// One JSON-RPC call (`session` `get`) made many times by several concurrent
// clients, either over HTTP through the web server and the bus endpoint or
// directly on the bus; run inside the virtual device.
//   web_bench_client bus|http SESSION CLIENTS CALLS [SECONDS [PATH]]
// Prints one line: mode, calls, seconds, calls per second, mean, p50, p99 (µs).
#include <libubus.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Opens a new connection for each call, so the measured time includes connection setup. A short
// write counts as failure.
bool http_call(const std::string &request)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        close(fd);
        return false;
    }
    bool ok = write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
    std::string reply;
    char buf[4096];
    ssize_t n;
    // The request is HTTP/1.0 without keep-alive, so the server's closing of the connection marks
    // the end of the reply.
    while (ok && (n = read(fd, buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    // The first element of the result array is the ubus status, 0 for success. The match is
    // textual and expects no space after the colon.
    return ok && reply.find("\"result\":[0") != std::string::npos;
}

void ignore(ubus_request *, int, blob_attr *) {}

// One client: CALLS calls (or fewer when SECONDS run out); latencies in µs.
std::vector<double> client(bool http, const std::string &sid, int calls, double seconds, const std::string &path)
{
    std::vector<double> us;
    // The deadline is checked only between calls, so one already under way may run past it.
    auto stop = Clock::now() + std::chrono::duration<double>(seconds);
    std::string body = R"({"jsonrpc":"2.0","id":1,"method":"call","params":[")" + sid + R"(","session","get",{}]})";
    std::string request = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ubus_context *ctx = nullptr;
    uint32_t id = 0;
    blob_buf b{};
    if (!http) {
        ctx = ubus_connect(nullptr);
        if (!ctx || ubus_lookup_id(ctx, "session", &id))
            std::exit(2);
        // Built once and sent unchanged with every bus call; it names the session to read.
        blob_buf_init(&b, 0);
        blobmsg_add_string(&b, "ubus_rpc_session", sid.c_str());
    }
    for (int i = 0; i < calls && Clock::now() < stop; i++) {
        auto t0 = Clock::now();
        bool ok;
        if (http) {
            ok = http_call(request);
        } else {
            // as the endpoint does: the access check, then the call
            ok = ubus_invoke(ctx, id, "get", b.head, ignore, nullptr, 5000) == 0;
            // &= does not short-circuit, so the second call is made even if the first failed. Each
            // bus sample therefore covers two round trips, matching the two the endpoint makes for
            // one HTTP request.
            ok &= ubus_invoke(ctx, id, "get", b.head, ignore, nullptr, 5000) == 0;
        }
        // Ends only this forked client; the parent sees the non-zero status in wait and rejects
        // the whole run.
        if (!ok)
            std::exit(3);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    if (ctx)
        ubus_free(ctx);
    return us;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s bus|http SESSION CLIENTS CALLS [SECONDS [PATH]]\n", argv[0]);
        return 1;
    }
    bool http = std::strcmp(argv[1], "http") == 0;
    std::string sid = argv[2];
    int clients = std::atoi(argv[3]), calls = std::atoi(argv[4]);
    double seconds = argc > 5 ? std::atof(argv[5]) : 30;
    std::string path = argc > 6 ? argv[6] : "/ubus";
    std::vector<int> pipes;
    auto t0 = Clock::now();
    for (int c = 0; c < clients; c++) {
        int p[2];
        if (pipe(p) < 0)
            return 1;
        if (fork() == 0) {
            close(p[0]);
            auto us = client(http, sid, calls, seconds, path);
            // Latencies travel as raw doubles, which works because both ends are the same program.
            // A large result blocks here until the parent reads it.
            ssize_t w = write(p[1], us.data(), us.size() * sizeof(double));
            (void)w;
            _exit(0);
        }
        // The parent must not keep a write end, or its read loop would never reach end of file.
        // Closing it before the next fork also keeps it out of later clients.
        close(p[1]);
        pipes.push_back(p[0]);
    }
    std::vector<double> all;
    // Pipes are drained before any wait: a client with more data than a pipe holds cannot exit
    // until it is read. With a 64 KiB pipe that is beyond 8192 latencies of 8 bytes.
    for (int fd : pipes) {
        double v;
        while (read(fd, &v, sizeof v) == sizeof v)
            all.push_back(v);
        close(fd);
    }
    int failed = 0, status;
    while (wait(&status) > 0)
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    // Wall time from before the first fork until the last client is reaped, so process start and
    // collecting the results lower the calls per second slightly.
    double total = std::chrono::duration<double>(Clock::now() - t0).count();
    if (failed || all.empty()) {
        std::fprintf(stderr, "%d clients failed\n", failed);
        return 1;
    }
    std::sort(all.begin(), all.end());
    double sum = 0;
    for (double v : all)
        sum += v;
    // The percentiles come from the merged samples of all clients, not from an average of
    // per-client figures: 4 clients with 1000 calls each give p99 at element 3960.
    std::printf("%s %zu %.3f %.1f %.1f %.1f %.1f\n", argv[1], all.size(), total, all.size() / total,
                sum / all.size(), all[all.size() / 2], all[all.size() * 99 / 100]);
    return 0;
}
