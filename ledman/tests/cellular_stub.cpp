// Stand-in for the cellular status daemon in the LED manager's tests: bus
// object `cellular`, method `status`, answering with the JSON table held in
// REPLY_FILE at the time of the call (read afresh every time), so a test
// changes the answer by replacing that file. Each answered call appends one
// line (the reply text) to SERVED_FILE, which is how a test knows a poll has happened.
// A missing or unparsable REPLY_FILE answers with an error status, no reply.

#include <libubus.h>
#include <libubox/blobmsg_json.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char *reply_file;
const char *served_file;
struct blob_buf reply;

int status_handler(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
		   const char *, struct blob_attr *)
{
	std::ifstream in(reply_file);
	if (!in)
		return UBUS_STATUS_NO_DATA;
	std::stringstream text;
	text << in.rdbuf();
	blob_buf_init(&reply, 0);
	if (!blobmsg_add_json_from_string(&reply, text.str().c_str()))
		return UBUS_STATUS_INVALID_ARGUMENT;
	ubus_send_reply(ctx, req, reply.head);
	std::ofstream(served_file, std::ios::app) << text.str() << '\n';
	return UBUS_STATUS_OK;
}

const struct ubus_method methods[] = {
	UBUS_METHOD_NOARG("status", status_handler),
};
struct ubus_object_type object_type = UBUS_OBJECT_TYPE("cellular", methods);
struct ubus_object object = {
	.name = "cellular",
	.id = 0,
	.path = nullptr,
	.type = &object_type,
	.subscribe_cb = nullptr,
	.has_subscribers = false,
	.methods = methods,
	.n_methods = 1,
	.list = {},
	.registered = false,
};

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: %s REPLY_FILE SERVED_FILE\n", argv[0]);
		return 2;
	}
	reply_file = argv[1];
	served_file = argv[2];
	uloop_init();
	struct ubus_context *ctx = ubus_connect(nullptr);
	if (!ctx) {
		std::fprintf(stderr, "cellular_stub: no bus\n");
		return 1;
	}
	ubus_add_uloop(ctx);
	if (int ret = ubus_add_object(ctx, &object)) {
		std::fprintf(stderr, "cellular_stub: %s\n", ubus_strerror(ret));
		return 1;
	}
	std::printf("ready\n");
	std::fflush(stdout);
	uloop_run();
	ubus_free(ctx);
	uloop_done();
	return 0;
}
