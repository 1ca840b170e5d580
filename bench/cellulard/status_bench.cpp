// Round trips of a `status` call through the bus, timed in-process.
//   status_bench serve NAME TEXT_LENGTH   a reference object answering like cellular
//   status_bench call NAME COUNT          COUNT calls, prints median and p99 in microseconds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

namespace {

std::string reference_text;
// Shared by all calls; blob_buf_init at the start of each one discards the previous reply, so an
// answer holds a single message field.
struct blob_buf reply_buf;
int replies;

int reference_status(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
                     const char *, struct blob_attr *)
{
    blob_buf_init(&reply_buf, 0);
    // The length counts the terminating NUL, which a blobmsg string carries: a text of 100
    // characters goes out as 101 bytes.
    blobmsg_add_field(&reply_buf, BLOBMSG_TYPE_STRING, "message", reference_text.c_str(),
                      static_cast<unsigned>(reference_text.size() + 1));
    ubus_send_reply(ctx, req, reply_buf.head);
    return 0;
}

// Runs inside ubus_invoke, while that call waits for its answer. The content is not looked at: the
// benchmark only needs to know that a reply arrived.
void count_reply(struct ubus_request *, int, struct blob_attr *)
{
    ++replies;
}

int serve(const char *name, std::size_t length)
{
    reference_text.assign(length, 'x');
    // The method table, type and object are static because the ubus context keeps pointers to them
    // for as long as the object is registered.
    static const struct ubus_method methods[] = {{"status", reference_status, 0, 0, nullptr, 0}};
    static struct ubus_object_type type = {name, 0, methods, 1};
    static struct ubus_object object {};
    object.name = name;
    object.type = &type;
    object.methods = methods;
    object.n_methods = 1;
    uloop_init();
    struct ubus_context *ctx = ubus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "status_bench: no bus\n");
        return 1;
    }
    ubus_add_uloop(ctx);
    if (ubus_add_object(ctx, &object)) {
        fprintf(stderr, "status_bench: cannot add %s\n", name);
        return 1;
    }
    // Requests reach reference_status from inside this loop, so the text must be assigned and the
    // object registered before it starts.
    uloop_run();
    ubus_free(ctx);
    uloop_done();
    return 0;
}

int call(const char *name, int count)
{
    struct ubus_context *ctx = ubus_connect(nullptr);
    uint32_t id = 0;
    if (!ctx || ubus_lookup_id(ctx, name, &id)) {
        fprintf(stderr, "status_bench: %s not on the bus\n", name);
        return 1;
    }
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = std::chrono::steady_clock::now();
        // The return code is not used here. A call that brings no reply still adds its latency but
        // leaves `replies` behind `count`, and that difference becomes exit status 1.
        ubus_invoke(ctx, id, "status", nullptr, count_reply, nullptr, 30000);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    // Indexes into the sorted latencies: with 1000 calls the median is element 500 and p99 is
    // element 990.
    printf("%s replies=%d median_us=%.1f p99_us=%.1f max_us=%.1f\n", name, replies, us[us.size() / 2],
           us[us.size() * 99 / 100], us.back());
    ubus_free(ctx);
    return replies == count ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "serve"))
        return serve(argv[2], static_cast<std::size_t>(atoi(argv[3])));
    if (argc == 4 && !strcmp(argv[1], "call"))
        return call(argv[2], atoi(argv[3]));
    fprintf(stderr, "usage: status_bench serve NAME LENGTH | call NAME COUNT\n");
    return 2;
}
