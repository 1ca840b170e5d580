// cellulard: polls the board's LTE modems over their AT ports and publishes
// their status as bus object `cellular`, method `status`.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include "modem_status.h"
#include "status_commands.h"
#include "status_json.h"

namespace {

// Exists from the first status request of a boot on (/var is RAM). Its
// absence makes that request restart the daemon, so that modems which came
// up after the daemon's start are detected.
constexpr const char *marker_file = "/var/cellular";
constexpr unsigned restart_delay_s = 2;
constexpr int first_request_exit_status = 1;
constexpr int no_bus_exit_status = 255;

constexpr int first_poll_delay_ms = 1000;
constexpr int poll_period_ms = 5000;

struct ubus_context *ctx;
struct blob_buf reply_buf;

// Creates the marker; false when /var does not take it.
bool create_marker()
{
    int fd = open(marker_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

int status_handler(struct ubus_context *c, struct ubus_object *, struct ubus_request_data *req,
                   const char *, struct blob_attr *)
{
    if (access(marker_file, F_OK) != 0) {
        if (create_marker()) {
            sleep(restart_delay_s);
            exit(first_request_exit_status);
        }
        // Without the marker every request would restart the daemon until
        // procd gives up on it, so a /var that refuses the file only costs
        // the re-detection.
        fprintf(stderr, "Failed to create %s: %s\n", marker_file, strerror(errno));
    }

    std::string text = build_status_json(modem_table);
    printf("JSON is  %s\n", text.c_str());
    blob_buf_init(&reply_buf, 0);
    blobmsg_add_field(&reply_buf, BLOBMSG_TYPE_STRING, "message", text.c_str(),
                      static_cast<unsigned>(text.size() + 1));
    ubus_send_reply(c, req, reply_buf.head);
    return UBUS_STATUS_OK;
}

const struct ubus_method cellular_methods[] = {
    {"status", status_handler, 0, 0, nullptr, 0},
};

struct ubus_object_type cellular_object_type = {
    "cellular", 0, cellular_methods, static_cast<int>(std::size(cellular_methods)),
};

struct ubus_object cellular_object = [] {
    struct ubus_object o {};
    o.name = "cellular";
    o.type = &cellular_object_type;
    o.methods = cellular_methods;
    o.n_methods = static_cast<int>(std::size(cellular_methods));
    return o;
}();

void modem_poll_cb(struct uloop_timeout *t);
struct uloop_timeout modem_poll_timer = [] {
    struct uloop_timeout t {};
    t.cb = modem_poll_cb;
    return t;
}();

// Holds the loop until every present modem is done, so a status reply
// always shows a finished cycle.
void modem_poll_cb(struct uloop_timeout *t)
{
    char clock[16] = "";
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local))
        strftime(clock, sizeof clock, "%H:%M:%S", &local);
    for (modem_status &m : modem_table) {
        if (!m.present)
            continue;
        printf("Updating status for device %s at %s\n", m.device.c_str(), clock);
        update_modem(m);
    }
    uloop_timeout_set(t, poll_period_ms);
}

} // namespace

int main()
{
    // Log lines go to procd through a pipe; keep them whole and in time.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    detect_modems();
    uloop_init();
    signal(SIGPIPE, SIG_IGN);
    // Started in a session of its own, the daemon gets the first AT port it
    // opens as its controlling terminal; a modem that drops off the USB bus
    // would then end the daemon with a hang-up signal instead of a read error.
    signal(SIGHUP, SIG_IGN);

    ctx = ubus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return no_bus_exit_status;
    }
    ubus_add_uloop(ctx);

    int ret = ubus_add_object(ctx, &cellular_object);
    if (ret)
        fprintf(stderr, "Failed to add object: %s\n", ubus_strerror(ret));

    uloop_timeout_set(&modem_poll_timer, first_poll_delay_ms);
    uloop_run();

    ubus_free(ctx);
    uloop_done();
    return 0;
}
