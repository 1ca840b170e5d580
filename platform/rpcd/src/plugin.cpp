// Executable plug-ins: every program in the plug-in directory is a bus
// object of its file name. "PROGRAM list" prints its methods with an example
// value for each argument ({"method": {"arg": "", "n": 0}}); "PROGRAM call
// METHOD" reads the call's arguments as JSON on standard input and prints the
// reply as JSON. An exit status from 1 to 9 is the call's bus status, any
// other non-zero one an unknown error.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <list>
#include <map>

#include "exec.h"
#include "rpcd.h"

namespace rpcd {

namespace {

constexpr int list_timeout_ms = 10000;  // for a plug-in's "list" at start

struct Plugin {
    std::string path;
    std::map<std::string, std::vector<std::string>> methods;  // method -> declared arguments
};

std::map<std::string, Plugin> &plugins()
{
    static std::map<std::string, Plugin> all;
    return all;
}

// Names the method tables point at live as long as the daemon.
const char *keep(const std::string &s)
{
    static std::list<std::string> names;
    return names.emplace_back(s).c_str();
}

const std::vector<std::string> plugin_env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// Runs "PROGRAM list" and waits for it (at start, before the loop runs).
std::optional<std::string> run_list(const std::string &path)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        setsid();
        char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("list"), nullptr};
        std::vector<char *> env;
        for (const auto &e : plugin_env)
            env.push_back(const_cast<char *>(e.c_str()));
        env.push_back(nullptr);
        execve(path.c_str(), argv, env.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(list_timeout_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(-pid, SIGKILL);
            break;
        }
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

int blob_type_of(json_object *example)
{
    switch (json_object_get_type(example)) {
    case json_type_boolean: return BLOBMSG_TYPE_BOOL;
    case json_type_int: return BLOBMSG_TYPE_INT32;
    case json_type_double: return BLOBMSG_TYPE_DOUBLE;
    case json_type_array: return BLOBMSG_TYPE_ARRAY;
    case json_type_object: return BLOBMSG_TYPE_TABLE;
    default: return BLOBMSG_TYPE_STRING;
    }
}

int call(Request &r)
{
    auto pit = plugins().find(r.object);
    if (pit == plugins().end())
        return UBUS_STATUS_NOT_FOUND;
    const Plugin &plugin = pit->second;
    auto mit = plugin.methods.find(r.method);
    if (mit == plugin.methods.end())
        return UBUS_STATUS_METHOD_NOT_FOUND;
    // Only the declared arguments (and the caller's session) reach the program.
    json_object_object_foreach(r.args.get(), key, value) {
        (void)value;
        if (std::strcmp(key, session_key) != 0 &&
            std::find(mit->second.begin(), mit->second.end(), key) == mit->second.end()) {
            r.reply = object();
            put(r.reply.get(), "error", "Invalid arguments");
            return UBUS_STATUS_INVALID_ARGUMENT;
        }
    }
    std::string object_name = r.object;
    return run_deferred(
        r, plugin.path, {plugin.path, "call", r.method}, plugin_env, text(r.args.get()),
        [object_name](ExecResult &res, Json &reply) {
            if (res.timed_out)
                return static_cast<int>(UBUS_STATUS_TIMEOUT);
            if (!res.err.empty())
                std::fprintf(stderr, "rpcd: %s: %s", object_name.c_str(), res.err.c_str());
            size_t start = res.out.find_first_not_of(" \t\r\n");
            if (start != std::string::npos) {
                size_t end = res.out.find_last_not_of(" \t\r\n");
                reply = parse(std::string_view(res.out).substr(start, end - start + 1));
                if (!reply || !json_object_is_type(reply.get(), json_type_object)) {
                    std::fprintf(stderr, "rpcd: %s: reply is not a JSON object\n", object_name.c_str());
                    reply.reset();
                    return static_cast<int>(UBUS_STATUS_UNKNOWN_ERROR);
                }
            }
            if (res.code == 0)
                return static_cast<int>(UBUS_STATUS_OK);
            return res.code > 0 && res.code < UBUS_STATUS_CONNECTION_FAILED ? res.code
                                                                           : static_cast<int>(UBUS_STATUS_UNKNOWN_ERROR);
        });
}

}  // namespace

void add_plugins(ubus_context *ctx)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(plugin_dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        std::string path = std::string(plugin_dir) + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) < 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) < 0)
            continue;
        auto listing = run_list(path);
        Json sig = listing ? parse(*listing) : nullptr;
        if (!sig || !json_object_is_type(sig.get(), json_type_object)) {
            std::fprintf(stderr, "rpcd: plug-in %s: no method list, skipped\n", path.c_str());
            continue;
        }
        Plugin p{path, {}};
        std::vector<Method> methods;
        json_object_object_foreach(sig.get(), method, argdef) {
            std::vector<blobmsg_policy> policy;
            std::vector<std::string> args;
            if (json_object_is_type(argdef, json_type_object)) {
                json_object_object_foreach(argdef, arg, example) {
                    policy.push_back({keep(arg), static_cast<decltype(blobmsg_policy::type)>(blob_type_of(example))});
                    args.push_back(arg);
                }
            }
            p.methods[method] = args;
            methods.push_back({keep(method), call, std::move(policy)});
        }
        plugins()[name] = std::move(p);
        add_object(ctx, keep(name), std::move(methods));
    }
}

}  // namespace rpcd
