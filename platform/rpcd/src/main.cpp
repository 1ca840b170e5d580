// rpcd: sessions, access lists, the configuration store, files and the
// executable plug-ins, on the bus.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <list>
#include <sys/stat.h>
#include <unistd.h>

#include "rpcd.h"

namespace rpcd {

namespace {

struct BusObject {
    ubus_object obj{};  // first: the dispatcher gets back from it to the table
    ubus_object_type type{};
    std::string name;
    std::vector<Method> methods;
    std::vector<ubus_method> table;
};

std::list<BusObject> &objects()
{
    static std::list<BusObject> all;
    return all;
}

int dispatch(ubus_context *ctx, ubus_object *obj, ubus_request_data *req, const char *method, blob_attr *msg)
{
    auto *bo = reinterpret_cast<BusObject *>(obj);
    for (const auto &m : bo->methods) {
        if (std::strcmp(m.name, method) != 0)
            continue;
        Request r{ctx, req, bo->name, method, from_blob(msg), nullptr};
        int status = m.handler(r);
        if (status == deferred)
            return 0;
        if (r.reply) {
            blob_buf b{};
            to_blob(&b, r.reply.get());
            ubus_send_reply(ctx, req, b.head);
            blob_buf_free(&b);
        }
        return status;
    }
    return UBUS_STATUS_METHOD_NOT_FOUND;
}

volatile sig_atomic_t reload_wanted = 0;
uloop_timeout reload_timer{};

void reload_check(uloop_timeout *t)
{
    if (reload_wanted) {
        reload_wanted = 0;
        sessions().reload();
        std::printf("rpcd: access lists reloaded\n");
        std::fflush(stdout);
    }
    uloop_timeout_set(t, 200);
}

}  // namespace

Sessions &sessions()
{
    static Sessions all(acl_dir);
    return all;
}

Session *Request::session(bool &named)
{
    auto id = get_string(args.get(), session_key);
    named = id.has_value();
    return named ? sessions().find(*id) : nullptr;
}

bool Request::allowed(const std::string &scope, const std::string &object, const std::string &function)
{
    bool named;
    Session *s = session(named);
    if (!named)
        return true;
    return s && s->allows(scope, object, function);
}

void add_object(ubus_context *ctx, const char *name, std::vector<Method> methods)
{
    BusObject &bo = objects().emplace_back();
    bo.name = name;
    bo.methods = std::move(methods);
    for (auto &m : bo.methods) {
        ubus_method um{};
        um.name = m.name;
        um.handler = dispatch;
        um.policy = m.args.data();
        um.n_policy = static_cast<int>(m.args.size());
        bo.table.push_back(um);
    }
    bo.type.name = bo.name.c_str();
    bo.type.methods = bo.table.data();
    bo.type.n_methods = static_cast<int>(bo.table.size());
    bo.obj.name = bo.name.c_str();
    bo.obj.type = &bo.type;
    bo.obj.methods = bo.table.data();
    bo.obj.n_methods = static_cast<int>(bo.table.size());
    if (int ret = ubus_add_object(ctx, &bo.obj))
        std::fprintf(stderr, "rpcd: cannot add object %s: %s\n", name, ubus_strerror(ret));
}

void send_event(ubus_context *ctx, const char *type, json_object *data)
{
    blob_buf b{};
    to_blob(&b, data);
    ubus_send_event(ctx, type, b.head);
    blob_buf_free(&b);
}

}  // namespace rpcd

int main(int argc, char **argv)
{
    const char *socket = nullptr;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "-s") == 0)
            socket = argv[++i];
    // Session save directories, snapshots and written files are the daemon's alone.
    umask(077);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGHUP, [](int) { rpcd::reload_wanted = 1; });

    uloop_init();
    ubus_context *ctx = ubus_connect(socket);
    if (!ctx) {
        std::fprintf(stderr, "Failed to connect to ubus\n");
        return -1;
    }
    ubus_add_uloop(ctx);
    mkdir(rpcd::run_dir, 0700);
    // A session's staged changes end with it.
    rpcd::sessions().on_end = [](const std::string &id) {
        std::string dir = std::string(rpcd::run_dir) + "/uci-" + id;
        if (DIR *d = opendir(dir.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")))
                    unlinkat(dirfd(d), e->d_name, 0);
            closedir(d);
            rmdir(dir.c_str());
        }
    };
    rpcd::add_session_object(ctx);
    rpcd::add_uci_object(ctx);
    rpcd::add_file_object(ctx);
    rpcd::add_plugins(ctx);
    rpcd::reload_timer.cb = rpcd::reload_check;
    uloop_timeout_set(&rpcd::reload_timer, 200);
    uloop_run();
    ubus_free(ctx);
    uloop_done();
    return 0;
}
