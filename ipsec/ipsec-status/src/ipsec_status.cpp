// ipsec-status: the IPsec daemon's status on the bus. Object "ipsec-status"
// with the methods "status" and "statusall", each replying with the output
// of the `ipsec` command of the same name as the string member "message".

#include "command_output.h"

extern "C" {
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>
#include <libubus.h>
}

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The main returns this when the bus cannot be reached; procd respawns.
constexpr int no_bus_exit_status = -1;

// Output buffers, with their terminating zero: the status summary is
// shorter than the full listing.
constexpr std::size_t status_buffer_size = 4024;
constexpr std::size_t statusall_buffer_size = 4096;

ubus_context *ctx;
// One reply buffer for the process: a handler completes its reply before the
// next request is taken.
blob_buf reply_buf;

template <std::size_t BufferSize>
int reply_with_output(ubus_context *c, ubus_request_data *req, const char *command)
{
	char output[BufferSize];
	std::FILE *pipe = popen(command, "r");
	if (!pipe) {
		std::perror("popen");
		std::exit(1);
	}
	std::size_t len = gather_output(pipe, output);
	pclose(pipe);

	blob_buf_init(&reply_buf, 0);
	blobmsg_add_field(&reply_buf, BLOBMSG_TYPE_STRING, "message", output, len + 1);
	ubus_send_reply(c, req, reply_buf.head);
	return UBUS_STATUS_OK;
}

// Arguments of a call are ignored: the command is always the same.
int handle_status(ubus_context *c, ubus_object *, ubus_request_data *req, const char *,
		  blob_attr *)
{
	return reply_with_output<status_buffer_size>(c, req, "ipsec status");
}

int handle_statusall(ubus_context *c, ubus_object *, ubus_request_data *req, const char *,
		     blob_attr *)
{
	return reply_with_output<statusall_buffer_size>(c, req, "ipsec statusall");
}

const ubus_method ipsec_status_methods[] = {
	UBUS_METHOD_NOARG("status", handle_status),
	UBUS_METHOD_NOARG("statusall", handle_statusall),
};

ubus_object_type ipsec_status_object_type = UBUS_OBJECT_TYPE("ipsec-status", ipsec_status_methods);

ubus_object ipsec_status_object = {
	.name = "ipsec-status",
	.type = &ipsec_status_object_type,
	.methods = ipsec_status_methods,
	.n_methods = sizeof ipsec_status_methods / sizeof ipsec_status_methods[0],
};

}  // namespace

int main()
{
	// Log lines go to procd through a pipe; keep them whole and in time.
	setvbuf(stdout, nullptr, _IOLBF, 0);

	uloop_init();
	std::signal(SIGPIPE, SIG_IGN);

	ctx = ubus_connect(nullptr);
	if (!ctx) {
		std::fprintf(stderr, "Failed to connect to ubus\n");
		return no_bus_exit_status;
	}
	ubus_add_uloop(ctx);

	int ret = ubus_add_object(ctx, &ipsec_status_object);
	if (ret)
		std::fprintf(stderr, "Failed to add object: %s\n", ubus_strerror(ret));

	uloop_run();

	ubus_free(ctx);
	uloop_done();
	return 0;
}
