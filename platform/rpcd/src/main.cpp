// rpcd: sessions, access lists, the configuration store, files and the
// executable plug-ins, on the bus.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "rpcd.h"

namespace rpcd {

namespace {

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
