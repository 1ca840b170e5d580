// gsmd-sim: the modem manager's bus object `gsmd` for tests of the network
// watchdog (nothing in the image provides it).
//   gsmd-sim [--reply JSON] [--record FILE]
// `get_modems` answers with the JSON object given (default {"modems": []}),
// so a test chooses the list and its form (array or object). Each
// `reinit_modems` call appends its argument object, as one line of JSON, to
// FILE and gets an empty answer.
#include <libubus.h>
#include <libubox/blobmsg_json.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *record_path = nullptr;
struct blob_buf reply;

int get_modems(struct ubus_context *ctx, struct ubus_object *, struct ubus_request_data *req,
	       const char *, struct blob_attr *)
{
	ubus_send_reply(ctx, req, reply.head);
	return 0;
}

int reinit_modems(struct ubus_context *, struct ubus_object *, struct ubus_request_data *,
		  const char *, struct blob_attr *msg)
{
	if (!record_path)
		return 0;
	char *text = blobmsg_format_json(msg, true);
	if (FILE *f = std::fopen(record_path, "a")) {
		std::fprintf(f, "%s\n", text ? text : "{}");
		std::fclose(f);
	}
	std::free(text);
	return 0;
}

const struct ubus_method methods[] = {
	UBUS_METHOD_NOARG("get_modems", get_modems),
	UBUS_METHOD_NOARG("reinit_modems", reinit_modems),
};
struct ubus_object_type object_type = {"gsmd", 0, methods, sizeof(methods) / sizeof(methods[0])};
struct ubus_object object;

int usage()
{
	std::fprintf(stderr, "usage: gsmd-sim [--reply JSON] [--record FILE]\n");
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	const char *reply_text = "{\"modems\": []}";
	for (int i = 1; i < argc; i++) {
		if (i + 1 < argc && !std::strcmp(argv[i], "--reply"))
			reply_text = argv[++i];
		else if (i + 1 < argc && !std::strcmp(argv[i], "--record"))
			record_path = argv[++i];
		else
			return usage();
	}
	blob_buf_init(&reply, 0);
	if (!blobmsg_add_json_from_string(&reply, reply_text)) {
		std::fprintf(stderr, "gsmd-sim: --reply is not a JSON object\n");
		return 2;
	}

	uloop_init();
	std::signal(SIGPIPE, SIG_IGN);
	struct ubus_context *ctx = ubus_connect(nullptr);
	if (!ctx) {
		std::fprintf(stderr, "Failed to connect to ubus\n");
		return 1;
	}
	uloop_fd_add(&ctx->sock, ULOOP_BLOCKING | ULOOP_READ);
	object.name = "gsmd";
	object.type = &object_type;
	object.methods = methods;
	object.n_methods = object_type.n_methods;
	if (int ret = ubus_add_object(ctx, &object)) {
		std::fprintf(stderr, "gsmd-sim: cannot add the object: %s\n", ubus_strerror(ret));
		return 1;
	}
	uloop_run_timeout(-1);
	ubus_free(ctx);
	uloop_done();
	return 0;
}
