// The `ubus` command: list objects, call methods, send and listen to events.
#include <libubus.h>
#include <libubox/blobmsg_json.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const char *socket_path = nullptr;
int timeout_s = 30;
// Tells an explicit -t from the default: call uses timeout_s either way, but listen must not end
// by itself after 30 seconds nobody asked for.
bool timeout_given = false;
bool verbose = false;
bool simple_output = false;
struct blob_buf b;

void usage(const char *prog)
{
	std::fprintf(stderr,
		"Usage: %s [<options>] <command> [arguments...]\n"
		"Options:\n"
		" -s <socket>:\t\tSet the unix domain socket to connect to\n"
		" -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
		" -S:\t\t\tUse simplified output (for scripts)\n"
		" -v:\t\t\tMore verbose output\n"
		"\n"
		"Commands:\n"
		" - list [<path>]\t\t\tList objects\n"
		" - call <path> <method> [<message>]\tCall an object method\n"
		" - listen [<path>...]\t\t\tListen for events\n"
		" - send <type> [<message>]\t\tSend an event\n"
		"\n", prog);
}

// The quotes belong to the returned text, because list_cb puts it straight after the colon: a
// string argument named config comes out as "config":"String".
const char *type_name(int type)
{
	switch (type) {
	case BLOBMSG_TYPE_STRING: return "\"String\"";
	case BLOBMSG_TYPE_INT64:
	case BLOBMSG_TYPE_INT32:
	case BLOBMSG_TYPE_INT16: return "\"Integer\"";
	case BLOBMSG_TYPE_BOOL: return "\"Boolean\"";
	case BLOBMSG_TYPE_DOUBLE: return "\"Double\"";
	case BLOBMSG_TYPE_ARRAY: return "\"Array\"";
	case BLOBMSG_TYPE_TABLE: return "\"Table\"";
	default: return "\"(unknown)\"";
	}
}

// The verbose form walks two nested levels of the signature: method names outside, argument names
// inside. The inner values are numbers naming a blobmsg type, not argument values.
void list_cb(struct ubus_context *, struct ubus_object_data *obj, void *)
{
	if (!verbose) {
		std::printf("%s\n", obj->path);
		return;
	}
	std::printf("'%s' @%08x\n", obj->path, obj->id);
	struct blob_attr *method;
	size_t rem;
	blobmsg_for_each_attr(method, obj->signature, rem) {
		std::string line = "\t\"";
		line += blobmsg_name(method);
		line += "\":{";
		struct blob_attr *arg;
		size_t rem2;
		bool first = true;
		blobmsg_for_each_attr(arg, method, rem2) {
			if (!first)
				line += ",";
			first = false;
			line += "\"";
			line += blobmsg_name(arg);
			line += "\":";
			// Only an INT32 attribute can be read as a type number; for one of another type, -1
			// reaches the default case and prints as unknown.
			line += type_name(blobmsg_type(arg) == BLOBMSG_TYPE_INT32 ? (int)blobmsg_get_u32(arg) : -1);
		}
		line += "}";
		std::printf("%s\n", line.c_str());
	}
}

void call_cb(struct ubus_request *, int, struct blob_attr *msg)
{
	if (!msg)
		return;
	// An indent of -1 keeps the JSON on one line for scripts; 0 starts indenting at the outermost
	// level.
	char *s = blobmsg_format_json_indent(msg, true, simple_output ? -1 : 0);
	if (s) {
		std::printf("%s\n", s);
		std::free(s);
	}
	std::fflush(stdout);
}

int parse_message(const char *text)
{
	// Initialised before text is looked at, so that without a message b.head is still a valid,
	// empty table.
	blob_buf_init(&b, 0);
	if (text && !blobmsg_add_json_from_string(&b, text)) {
		if (!simple_output)
			std::fprintf(stderr, "Failed to parse message data\n");
		return -UBUS_STATUS_INVALID_ARGUMENT;
	}
	return 0;
}

int cmd_list(struct ubus_context *ctx, int argc, char **argv)
{
	const char *path = nullptr;
	// main stops reading options at the command name, so a -v after "list" arrives here. It may
	// stand before or after the path; a second path is refused.
	for (int i = 0; i < argc; i++) {
		if (!std::strcmp(argv[i], "-v"))
			verbose = true;
		else if (!path)
			path = argv[i];
		else
			return -UBUS_STATUS_INVALID_COMMAND;
	}
	return ubus_lookup(ctx, path, list_cb, nullptr);
}

int cmd_call(struct ubus_context *ctx, int argc, char **argv)
{
	if (argc < 2 || argc > 3)
		return -UBUS_STATUS_INVALID_COMMAND;
	// Parsed before the lookup, so a malformed message fails without asking the bus anything.
	int ret = parse_message(argc == 3 ? argv[2] : nullptr);
	if (ret)
		return ret;
	uint32_t id;
	ret = ubus_lookup_id(ctx, argv[0], &id);
	if (ret)
		return ret;
	return ubus_invoke(ctx, id, argv[1], b.head, call_cb, nullptr, timeout_s * 1000);
}

int cmd_send(struct ubus_context *ctx, int argc, char **argv)
{
	if (argc < 1 || argc > 2)
		return -UBUS_STATUS_INVALID_COMMAND;
	int ret = parse_message(argc == 2 ? argv[1] : nullptr);
	if (ret)
		return ret;
	return ubus_send_event(ctx, argv[0], b.head);
}

void event_cb(struct ubus_context *, struct ubus_event_handler *, const char *type,
	      struct blob_attr *msg)
{
	char *s = blobmsg_format_json(msg, true);
	std::printf("{ \"%s\": %s }\n", type, s ? s : "{}");
	// Flushed per event, since output to a pipe would otherwise sit in the buffer while listening
	// goes on.
	std::fflush(stdout);
	std::free(s);
}

void listen_timeout_cb(struct uloop_timeout *)
{
	uloop_end();
}

int cmd_listen(struct ubus_context *ctx, int argc, char **argv)
{
	// Static because main frees the context only after this function has returned, so the handler
	// must outlive the call.
	static struct ubus_event_handler ev;
	std::memset(&ev, 0, sizeof(ev));
	ev.cb = event_cb;
	int ret = 0;
	if (argc == 0) {
		ret = ubus_register_event_handler(ctx, &ev, "*");
	} else {
		for (int i = 0; i < argc && !ret; i++)
			ret = ubus_register_event_handler(ctx, &ev, argv[i]);
	}
	if (ret)
		return ret;
	static struct uloop_timeout timer;
	std::memset(&timer, 0, sizeof(timer));
	timer.cb = listen_timeout_cb;
	// Without -t, listening lasts until a signal (or the bus going away).
	if (timeout_given)
		uloop_timeout_set(&timer, timeout_s * 1000);
	// The loop sees bus traffic only once the context's socket is added to it.
	ubus_add_uloop(ctx);
	uloop_run();
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	const char *prog = argv[0];
	int ch;
	// The leading + ends option parsing at the first non-option, which leaves later words, even
	// ones starting with a dash, to the command.
	while ((ch = getopt(argc, argv, "+s:t:vS")) != -1) {
		switch (ch) {
		case 's':
			socket_path = optarg;
			break;
		case 't': {
			char *end;
			// The upper bound is 2147483 seconds: times 1000 that still fits an int, while 2147484
			// would overflow in the commands.
			long v = std::strtol(optarg, &end, 10);
			// Time-outs travel in milliseconds as an int.
			if (!*optarg || *end || v < 0 || v > INT_MAX / 1000) {
				std::fprintf(stderr, "Invalid timeout: %s\n", optarg);
				return UBUS_STATUS_INVALID_ARGUMENT;
			}
			timeout_s = (int)v;
			timeout_given = true;
			break;
		}
		case 'v':
			verbose = true;
			break;
		case 'S':
			simple_output = true;
			break;
		default:
			usage(prog);
			return UBUS_STATUS_INVALID_ARGUMENT;
		}
	}
	argc -= optind;
	argv += optind;
	if (argc < 1) {
		usage(prog);
		return UBUS_STATUS_INVALID_ARGUMENT;
	}

	static const struct {
		const char *name;
		int (*cb)(struct ubus_context *, int, char **);
	} commands[] = {
		{"list", cmd_list},
		{"call", cmd_call},
		{"send", cmd_send},
		{"listen", cmd_listen},
	};
	const char *cmd = argv[0];
	int (*cb)(struct ubus_context *, int, char **) = nullptr;
	for (const auto &c : commands)
		if (!std::strcmp(c.name, cmd))
			cb = c.cb;
	if (!cb) {
		usage(prog);
		return UBUS_STATUS_INVALID_COMMAND;
	}

	uloop_init();
	struct ubus_context *ctx = ubus_connect(socket_path);
	if (!ctx) {
		if (!simple_output)
			std::fprintf(stderr, "Failed to connect to ubus\n");
		// Outside the range of bus statuses, which end at 10, so a script can tell a failed
		// connection from a failed command.
		return 255;
	}
	// The command name is dropped: for "ubus -t 5 call network reload", cmd_call gets two
	// arguments, with the path first.
	int ret = cb(ctx, argc - 1, argv + 1);
	// Negative values come from the commands' own checks, positive ones from the bus. A wrong
	// argument count (-1) prints the usage and exits with 1; a bad message (-2) exits with 2.
	if (ret == -UBUS_STATUS_INVALID_COMMAND) {
		usage(prog);
		ret = UBUS_STATUS_INVALID_COMMAND;
	} else if (ret < 0) {
		// Already explained on standard error.
		ret = -ret;
	} else if (ret > 0 && !simple_output) {
		std::fprintf(stderr, "Command failed: %s\n", ubus_strerror(ret));
	}
	ubus_free(ctx);
	uloop_done();
	blob_buf_free(&b);
	return ret;
}
