// The bus's JSON-RPC endpoint (/ubus) behind the web server. Every call is
// checked first: the session named in the request must be granted the object
// and method (rpcd's `session` `access`, scope "ubus"); the session then
// travels with the call as `ubus_rpc_session`.
//
// Started by the web server with a listening socket as standard input, it is
// a long-lived SCGI server: a few worker processes, each with its own bus
// connection, take the requests in turn. One process per request (CGI, still
// understood when standard input is no socket) cost a fork, an exec and a bus
// connection each time, and the web server's CGI bookkeeping grew with every
// overlapping request.
#include <libubus.h>
#include <libubox/blobmsg_json.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jsonrpc.h"
#include "session_access.h"

namespace {

using jsonrpc::Error;
using jsonrpc::Json;

constexpr const char *anonymous_session = "00000000000000000000000000000000";
constexpr int call_timeout_ms = 60000;

// Worker processes of the SCGI server: enough that a slow call holds up
// none of the others' requests for long; each costs one bus connection.
constexpr int workers = 6;
// Largest SCGI header block taken (the request's environment).
constexpr size_t max_headers = 64 * 1024;
// A client that stops sending gives its worker back after this long.
constexpr int socket_timeout_s = 30;

// The bus connection, kept across requests and made again when the bus
// daemon has gone (its end of the socket readable: nothing else is sent to
// a connection that registers no object).
struct Bus {
    ubus_context *ctx = nullptr;
    ~Bus() { drop(); }
    void drop()
    {
        if (ctx)
            ubus_free(ctx);
        ctx = nullptr;
    }
    ubus_context *get()
    {
        if (ctx) {
            pollfd pfd = {ctx->sock.fd, POLLIN, 0};
            if (poll(&pfd, 1, 0) != 0)
                drop();
        }
        if (!ctx)
            ctx = ubus_connect(nullptr);
        return ctx;
    }
};

Json to_json(blob_attr *msg)
{
    char *text = blobmsg_format_json(msg, true);
    Json o(text ? json_tokener_parse(text) : nullptr);
    free(text);
    return o;
}

// Collects the (last) data message of a call.
void keep_data(ubus_request *req, int, blob_attr *msg)
{
    auto *out = static_cast<Json *>(req->priv);
    *out = to_json(msg);
}

int invoke(ubus_context *ctx, const std::string &object, const std::string &method, json_object *args, Json &data,
           int timeout)
{
    uint32_t id;
    if (int ret = ubus_lookup_id(ctx, object.c_str(), &id))
        return ret;
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (args && !blobmsg_add_object(&b, args)) {
        blob_buf_free(&b);
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    int ret = ubus_invoke(ctx, id, method.c_str(), b.head, keep_data, &data, timeout);
    blob_buf_free(&b);
    return ret;
}

bool allowed(ubus_context *ctx, const std::string &session, const std::string &object, const std::string &method)
{
    return web::session_allows(ctx, session, "ubus", object, method);
}

Json call(ubus_context *ctx, jsonrpc::Request &r)
{
    if (!allowed(ctx, r.session, r.object, r.method))
        return jsonrpc::error_reply(r.id, Error::Access);
    uint32_t id;
    if (ubus_lookup_id(ctx, r.object.c_str(), &id) != UBUS_STATUS_OK)
        return jsonrpc::error_reply(r.id, Error::Object);
    json_object_object_add(r.args.get(), "ubus_rpc_session", json_object_new_string(r.session.c_str()));
    Json data;
    int status = invoke(ctx, r.object, r.method, r.args.get(), data, call_timeout_ms);
    if (status == UBUS_STATUS_TIMEOUT)
        return jsonrpc::error_reply(r.id, Error::Timeout);
    Json result(json_object_new_array());
    json_object_array_add(result.get(), json_object_new_int(status));
    if (data)
        json_object_array_add(result.get(), data.release());
    return jsonrpc::result_reply(r.id, std::move(result));
}

// "list" carries no session, so it shows only what a caller who has not
// logged in may call: the objects and methods the anonymous session is granted.
struct ListState {
    ubus_context *ctx;
    json_object *out;
    bool names_only;
};

const char *type_name(int type)
{
    switch (type) {
    case BLOBMSG_TYPE_ARRAY: return "array";
    case BLOBMSG_TYPE_TABLE: return "object";
    case BLOBMSG_TYPE_STRING: return "string";
    case BLOBMSG_TYPE_INT8: return "boolean";
    case BLOBMSG_TYPE_DOUBLE: return "double";
    default: return "number";
    }
}

void list_one(ubus_context *, ubus_object_data *obj, void *priv)
{
    auto *st = static_cast<ListState *>(priv);
    json_object *methods = json_object_new_object();
    blob_attr *m;
    size_t rem;
    if (obj->signature) {
        blob_for_each_attr(m, obj->signature, rem) {
            if (!allowed(st->ctx, anonymous_session, obj->path, blobmsg_name(m)))
                continue;
            json_object *args = json_object_new_object();
            blob_attr *a;
            size_t arem;
            blobmsg_for_each_attr(a, m, arem) {
                if (blobmsg_type(a) == BLOBMSG_TYPE_INT32)
                    json_object_object_add(args, blobmsg_name(a),
                                           json_object_new_string(type_name(static_cast<int>(blobmsg_get_u32(a)))));
            }
            json_object_object_add(methods, blobmsg_name(m), args);
        }
    }
    if (json_object_object_length(methods) == 0) {
        json_object_put(methods);
        return;
    }
    if (st->names_only) {
        json_object_array_add(st->out, json_object_new_string(obj->path));
        json_object_put(methods);
    } else {
        json_object_object_add(st->out, obj->path, methods);
    }
}

Json list(ubus_context *ctx, jsonrpc::Request &r)
{
    ListState st{ctx, nullptr, r.objects.empty()};
    Json out(st.names_only ? json_object_new_array() : json_object_new_object());
    st.out = out.get();
    if (st.names_only)
        ubus_lookup(ctx, nullptr, list_one, &st);
    for (const auto &name : r.objects)
        ubus_lookup(ctx, name.c_str(), list_one, &st);
    return jsonrpc::result_reply(r.id, std::move(out));
}

std::string http_answer(const Json &body)
{
    const char *text = json_object_to_json_string_ext(body.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    return std::string("Status: 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-cache\r\n\r\n") + text + "\n";
}

// Reads up to N bytes from FD into BUF; what it got.
size_t read_full(int fd, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The whole answer to one request: METHOD, the body's announced LENGTH, to
// be read from BODY_FD.
std::string answer(const char *method, unsigned long length, int body_fd, Bus &bus)
{
    if (!method || std::strcmp(method, "POST") != 0)
        return "Status: 405 Method Not Allowed\r\nAllow: POST\r\nContent-Type: text/plain\r\n\r\nPOST a JSON-RPC request\n";
    jsonrpc::Body parsed;
    if (length > jsonrpc::max_body) {
        parsed.error = Error::Request;
    } else {
        std::string body(length, '\0');
        size_t got = read_full(body_fd, body.data(), length);
        body.resize(got);
        parsed = jsonrpc::parse(body);
    }
    if (parsed.error != Error::None)
        return http_answer(jsonrpc::error_reply(nullptr, parsed.error));
    ubus_context *ctx = bus.get();
    Json answers(json_object_new_array());
    for (auto &r : parsed.requests) {
        Json a;
        if (r.error != Error::None)
            a = jsonrpc::error_reply(r.id, r.error);
        else if (!ctx)
            a = jsonrpc::error_reply(r.id, Error::Internal);
        else
            a = r.is_list ? list(ctx, r) : call(ctx, r);
        json_object_array_add(answers.get(), a.release());
    }
    if (parsed.batch)
        return http_answer(answers);
    return http_answer(Json(json_object_get(json_object_array_get_idx(answers.get(), 0))));
}

void write_full(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        done += static_cast<size_t>(w);
    }
}

// ---- SCGI -----------------------------------------------------------------

// One connection: "LENGTH:" NAME NUL VALUE NUL ... "," then the body.
void serve(int fd, Bus &bus)
{
    std::string len_text;
    char c = 0;
    while (len_text.size() < 8 && read(fd, &c, 1) == 1 && c != ':')
        len_text += c;
    if (c != ':' || len_text.empty() || len_text.find_first_not_of("0123456789") != std::string::npos)
        return;
    size_t len = std::strtoul(len_text.c_str(), nullptr, 10);
    if (len > max_headers)
        return;
    std::string block(len + 1, '\0');
    if (read_full(fd, block.data(), len + 1) != len + 1 || block[len] != ',')
        return;
    std::map<std::string, std::string> env;
    for (size_t pos = 0; pos < len;) {
        size_t name_end = block.find('\0', pos);
        if (name_end == std::string::npos || name_end >= len)
            break;
        size_t value_end = block.find('\0', name_end + 1);
        if (value_end == std::string::npos || value_end > len)
            break;
        env[block.substr(pos, name_end - pos)] = block.substr(name_end + 1, value_end - name_end - 1);
        pos = value_end + 1;
    }
    auto m = env.find("REQUEST_METHOD");
    unsigned long length = std::strtoul(env["CONTENT_LENGTH"].c_str(), nullptr, 10);
    write_full(fd, answer(m == env.end() ? nullptr : m->second.c_str(), length, fd, bus));
}

[[noreturn]] void worker(int listener)
{
    // The server's end: when it goes, so do its workers.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        _exit(0);
    Bus bus;
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            _exit(1);
        }
        timeval tv = {socket_timeout_s, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        serve(fd, bus);
        close(fd);
    }
}

// Keeps WORKERS processes accepting on LISTENER; one that ends is replaced
// (after a pause when it ended at once, so that a broken bus is no busy loop).
[[noreturn]] void scgi_server(int listener)
{
    std::signal(SIGPIPE, SIG_IGN);
    auto spawn = [listener] {
        pid_t pid = fork();
        if (pid == 0)
            worker(listener);
        return pid;
    };
    for (int i = 0; i < workers; i++)
        spawn();
    for (;;) {
        int status;
        pid_t pid = wait(&status);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            sleep(1);
            continue;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            sleep(1);
        spawn();
    }
}

bool is_listening_socket(int fd)
{
    int listening = 0;
    socklen_t len = sizeof listening;
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening;
}

}  // namespace

int main()
{
    if (is_listening_socket(0))
        scgi_server(0);
    // CGI: the request in the environment and on standard input.
    const char *length = std::getenv("CONTENT_LENGTH");
    Bus bus;
    write_full(1, answer(std::getenv("REQUEST_METHOD"), length ? std::strtoul(length, nullptr, 10) : 0, 0, bus));
    return 0;
}
