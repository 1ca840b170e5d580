// netifd: the interface state of the device, as the network daemon would
// report it: `network.interface` (`dump`, `up`, `down`) and one object
// `network.interface.NAME` (`status`, `up`, `down`) per interface of the
// package `network`. The virtual device has no links to configure, so an
// interface with static addresses is up with them, and the others stay down
// until /sbin/ifup brings them up. /etc/netifd.json may set an interface's
// state outright:
//   {"wan": {"up": true, "device": "eth0.2", "ipv4": ["10.0.0.2/24"],
//            "gateway": "10.0.0.1", "dns": ["10.0.0.1"]}}
// Every change goes to /var/run/netifd/state.json and out as the events
// "network.interface", "interface.update" and "interface.NAME.up", and to
// the hotplug handlers of class "iface".

#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <libubus.h>
#include <uci.h>

#include <json-c/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *override_file = "/etc/netifd.json";
constexpr const char *state_dir = "/var/run/netifd";
constexpr const char *state_file = "/var/run/netifd/state.json";

// Each interface is held through a unique_ptr in the map and stays at one address, which matters
// because the bus registration refers to the object inside it by pointer.
struct Interface {
	std::string name;
	std::string proto;
	std::string device;
	// Addresses, gateway and DNS servers are kept while this is false; add_status() merely leaves
	// them out, so a later "up" brings the same values back.
	bool up = false;
	std::vector<std::pair<std::string, int>> ipv4;	// address, prefix length
	std::vector<std::pair<std::string, int>> ipv6;
	std::string gateway;
	std::vector<std::string> dns;

	// Objects on the bus: the name must outlive the registration.
	std::string object_name;
	// Handlers are given a pointer to this member, and of_object() finds the interface by
	// comparing that address.
	ubus_object object{};
};

// Filled by load_config() and load_override() before main() registers the objects, and not added
// to or erased from afterwards. Being a sorted map, it gives the dump and the state file in name
// order.
std::map<std::string, std::unique_ptr<Interface>> interfaces;
ubus_context *ctx;
// Shared by replies, events and the state file. Whoever builds a message starts with
// blob_buf_init(), which drops the previous contents, so one message has to be sent or written out
// before the next is begun.
blob_buf buf{};

int prefix_of_netmask(const std::string &mask)
{
	in_addr a{};
	if (inet_pton(AF_INET, mask.c_str(), &a) != 1)
		return -1;
	// Host byte order puts the first octet into the top bits, where the loop tests.
	uint32_t m = ntohl(a.s_addr);
	int n = 0;
	while (m & 0x80000000u) {
		n++;
		m <<= 1;
	}
	return m ? -1 : n;
}

// "a.b.c.d/nn" or "a.b.c.d" with a netmask; false for anything else.
bool parse_address(const std::string &text, const std::string &netmask, std::pair<std::string, int> &out)
{
	std::string addr = text;
	// Without a slash and without a netmask the address counts as a single host, /32.
	int prefix = 32;
	if (auto slash = text.find('/'); slash != std::string::npos) {
		addr = text.substr(0, slash);
		char *end = nullptr;
		long p = strtol(text.c_str() + slash + 1, &end, 10);
		// Trailing characters as in "24x" leave end short of the terminator and reject the
		// address, as does a number outside 0 to 32.
		if (*end || p < 0 || p > 32)
			return false;
		prefix = static_cast<int>(p);
	} else if (!netmask.empty()) {
		prefix = prefix_of_netmask(netmask);
		if (prefix < 0)
			return false;
	}
	in_addr a{};
	if (inet_pton(AF_INET, addr.c_str(), &a) != 1)
		return false;
	out = {addr, prefix};
	return true;
}

// Splits at any run of white space; an empty or blank string gives an empty vector.
std::vector<std::string> words(const std::string &s)
{
	std::istringstream in(s);
	std::vector<std::string> w;
	for (std::string x; in >> x;)
		w.push_back(x);
	return w;
}

// Turns each section of type "interface" into a map entry. When the package cannot be loaded the
// map stays empty, and load_override() may still add interfaces.
void load_config()
{
	uci_context *uci = uci_alloc_context();
	uci_package *pkg = nullptr;
	if (uci_load(uci, "network", &pkg) != UCI_OK || !pkg) {
		fprintf(stderr, "netifd: no network configuration\n");
		uci_free_context(uci);
		return;
	}
	uci_element *e;
	uci_foreach_element(&pkg->sections, e) {
		uci_section *s = uci_to_section(e);
		if (std::strcmp(s->type, "interface") != 0)
			continue;
		auto iface = std::make_unique<Interface>();
		iface->name = e->name;
		// Copies the value into a string of its own, with "" for a missing option, so nothing kept
		// in an Interface points into the package that uci_free_context() releases at the end.
		auto get = [&](const char *opt) {
			const char *v = uci_lookup_option_string(uci, s, opt);
			return std::string(v ? v : "");
		};
		iface->proto = get("proto");
		std::string type = get("type"), ifname = get("ifname"), device = get("device");
		// "ifname" takes precedence over "device". Only the first word is used: "eth0 eth1" yields
		// eth0, unless the type is bridge, where an interface lan gets br-lan whatever its ports
		// are.
		auto ifnames = words(ifname.empty() ? device : ifname);
		if (type == "bridge")
			iface->device = "br-" + iface->name;
		else if (!ifnames.empty())
			iface->device = ifnames[0];
		if (iface->proto == "static") {
			std::string netmask = get("netmask");
			std::vector<std::string> addrs;
			// The option may be a single string, possibly with several addresses separated by
			// blanks, or a list with one address per element; both end up in addrs.
			if (uci_option *o = uci_lookup_option(uci, s, "ipaddr")) {
				if (o->type == UCI_TYPE_STRING) {
					addrs = words(o->v.string);
				} else {
					uci_element *le;
					uci_foreach_element(&o->v.list, le)
						addrs.emplace_back(le->name);
				}
			}
			// An address that does not parse is reported and skipped; the remaining ones still
			// count, and the interface comes up even if none is left.
			for (const auto &a : addrs) {
				std::pair<std::string, int> parsed;
				if (parse_address(a, netmask, parsed))
					iface->ipv4.push_back(parsed);
				else
					fprintf(stderr, "netifd: %s: bad address '%s'\n", e->name, a.c_str());
			}
			iface->gateway = get("gateway");
			iface->dns = words(get("dns"));
			iface->up = true;
		}
		interfaces[iface->name] = std::move(iface);
	}
	uci_free_context(uci);
}

// Has to run after load_config(), since its values replace the configured ones. A member absent
// from the file leaves the configured value as it was.
void load_override()
{
	json_object *o = json_object_from_file(override_file);
	if (!o)
		return;
	json_object_object_foreach(o, name, v) {
		if (!json_object_is_type(v, json_type_object))
			continue;
		// The lookup creates an empty slot for a name the configuration lacks. Such an interface
		// begins as "static" but down, until "up" in the file or a later call changes that.
		auto &slot = interfaces[name];
		if (!slot) {
			slot = std::make_unique<Interface>();
			slot->name = name;
			slot->proto = "static";
		}
		json_object *x;
		if (json_object_object_get_ex(v, "up", &x))
			slot->up = json_object_get_boolean(x);
		if (json_object_object_get_ex(v, "proto", &x))
			slot->proto = json_object_get_string(x);
		if (json_object_object_get_ex(v, "device", &x))
			slot->device = json_object_get_string(x);
		if (json_object_object_get_ex(v, "gateway", &x))
			slot->gateway = json_object_get_string(x);
		for (auto [key, list] : {std::pair{"ipv4", &slot->ipv4}, std::pair{"ipv6", &slot->ipv6}}) {
			if (!json_object_object_get_ex(v, key, &x) || !json_object_is_type(x, json_type_array))
				continue;
			list->clear();
			for (size_t i = 0; i < json_object_array_length(x); i++) {
				std::string a = json_object_get_string(json_object_array_get_idx(x, i));
				auto slash = a.find('/');
				if (slash == std::string::npos)
					list->emplace_back(a, std::strcmp(key, "ipv4") == 0 ? 32 : 128);
				else
					list->emplace_back(a.substr(0, slash), atoi(a.c_str() + slash + 1));
			}
		}
		if (json_object_object_get_ex(v, "dns", &x) && json_object_is_type(x, json_type_array)) {
			slot->dns.clear();
			for (size_t i = 0; i < json_object_array_length(x); i++)
				slot->dns.emplace_back(json_object_get_string(json_object_array_get_idx(x, i)));
		}
	}
	json_object_put(o);
}

// Appends to whatever table is open in buf, so the caller must have initialised the buffer. The
// address, route and DNS arrays are present even when the interface is down, only empty, so a
// reader need not test for them.
void add_status(const Interface &i)
{
	blobmsg_add_u8(&buf, "up", i.up);
	blobmsg_add_u8(&buf, "pending", false);
	blobmsg_add_u8(&buf, "available", true);
	blobmsg_add_u8(&buf, "autostart", true);
	blobmsg_add_string(&buf, "proto", i.proto.c_str());
	if (!i.device.empty())
		blobmsg_add_string(&buf, "device", i.device.c_str());
	if (i.up && !i.device.empty())
		blobmsg_add_string(&buf, "l3_device", i.device.c_str());
	for (auto [key, list] : {std::pair{"ipv4-address", &i.ipv4}, std::pair{"ipv6-address", &i.ipv6}}) {
		void *arr = blobmsg_open_array(&buf, key);
		if (i.up) {
			for (const auto &[addr, mask] : *list) {
				void *t = blobmsg_open_table(&buf, nullptr);
				blobmsg_add_string(&buf, "address", addr.c_str());
				blobmsg_add_u32(&buf, "mask", static_cast<uint32_t>(mask));
				blobmsg_close_table(&buf, t);
			}
		}
		blobmsg_close_array(&buf, arr);
	}
	void *routes = blobmsg_open_array(&buf, "route");
	if (i.up && !i.gateway.empty()) {
		void *t = blobmsg_open_table(&buf, nullptr);
		blobmsg_add_string(&buf, "target", "0.0.0.0");
		blobmsg_add_u32(&buf, "mask", 0);
		blobmsg_add_string(&buf, "nexthop", i.gateway.c_str());
		blobmsg_close_table(&buf, t);
	}
	blobmsg_close_array(&buf, routes);
	void *dns = blobmsg_open_array(&buf, "dns-server");
	if (i.up)
		for (const auto &d : i.dns)
			blobmsg_add_string(&buf, nullptr, d.c_str());
	blobmsg_close_array(&buf, dns);
	blobmsg_close_array(&buf, blobmsg_open_array(&buf, "dns-search"));
}

// Writes a table per interface under its name. The text goes to a ".new" file in the same
// directory and is renamed over the old one only after fclose() succeeded, so a reader sees either
// the former state or the complete new one.
void save_state()
{
	blob_buf_init(&buf, 0);
	for (const auto &[name, i] : interfaces) {
		void *t = blobmsg_open_table(&buf, name.c_str());
		add_status(*i);
		blobmsg_close_table(&buf, t);
	}
	char *text = blobmsg_format_json_indent(buf.head, true, 0);
	if (!text)
		return;
	mkdir(state_dir, 0755);
	std::string tmp = std::string(state_file) + ".new";
	if (FILE *f = fopen(tmp.c_str(), "w")) {
		fputs(text, f);
		fputc('\n', f);
		if (fclose(f) == 0)
			rename(tmp.c_str(), state_file);
	}
	free(text);
}

// Reinitialises buf, so it must not be called while another message is being built.
void send_event(const char *type, const Interface &i, const char *action)
{
	blob_buf_init(&buf, 0);
	blobmsg_add_string(&buf, "action", action);
	blobmsg_add_string(&buf, "interface", i.name.c_str());
	ubus_send_event(ctx, type, buf.head);
}

void run_hotplug(const Interface &i, const char *action)
{
	// The parent returns at once, also when fork() fails. The environment is set in the child
	// alone and the daemon's own stays unchanged.
	pid_t pid = fork();
	if (pid != 0)
		return;
	setenv("ACTION", action, 1);
	setenv("INTERFACE", i.name.c_str(), 1);
	setenv("DEVICE", i.device.c_str(), 1);
	execl("/sbin/hotplug-call", "hotplug-call", "iface", static_cast<char *>(nullptr));
	// Reached only if execl() failed; _exit() keeps the child from flushing stdio buffers copied
	// from the daemon.
	_exit(127);
}

// Asking for the state the interface already has does nothing: no file write, no events, no
// hotplug run. Otherwise the state file is written first, so a listener that reads it on the event
// finds the new state.
void change(Interface &i, bool up)
{
	if (i.up == up)
		return;
	i.up = up;
	const char *action = up ? "ifup" : "ifdown";
	save_state();
	send_event("network.interface", i, action);
	send_event("interface.update", i, action);
	if (up)
		send_event(("interface." + i.name + ".up").c_str(), i, action);
	else
		send_event(("interface." + i.name + ".down").c_str(), i, action);
	run_hotplug(i, action);
}

Interface *of_object(ubus_object *obj)
{
	for (auto &[name, i] : interfaces)
		if (&i->object == obj)
			return i.get();
	return nullptr;
}

int iface_status(ubus_context *c, ubus_object *obj, ubus_request_data *req, const char *, blob_attr *)
{
	Interface *i = of_object(obj);
	if (!i)
		return UBUS_STATUS_NOT_FOUND;
	blob_buf_init(&buf, 0);
	add_status(*i);
	ubus_send_reply(c, req, buf.head);
	return UBUS_STATUS_OK;
}

// Serves both "up" and "down"; the method name the call came in with decides.
int iface_up(ubus_context *, ubus_object *obj, ubus_request_data *, const char *method, blob_attr *)
{
	Interface *i = of_object(obj);
	if (!i)
		return UBUS_STATUS_NOT_FOUND;
	change(*i, std::strcmp(method, "up") == 0);
	return UBUS_STATUS_OK;
}

const ubus_method iface_methods[] = {
	UBUS_METHOD_NOARG("status", iface_status),
	UBUS_METHOD_NOARG("up", iface_up),
	UBUS_METHOD_NOARG("down", iface_up),
};
ubus_object_type iface_type = UBUS_OBJECT_TYPE("netifd_iface", iface_methods);

int dump(ubus_context *c, ubus_object *, ubus_request_data *req, const char *, blob_attr *)
{
	blob_buf_init(&buf, 0);
	void *arr = blobmsg_open_array(&buf, "interface");
	for (const auto &[name, i] : interfaces) {
		void *t = blobmsg_open_table(&buf, nullptr);
		blobmsg_add_string(&buf, "interface", name.c_str());
		add_status(*i);
		blobmsg_close_table(&buf, t);
	}
	blobmsg_close_array(&buf, arr);
	ubus_send_reply(c, req, buf.head);
	return UBUS_STATUS_OK;
}

const blobmsg_policy iface_policy[] = {{"interface", BLOBMSG_TYPE_STRING}};

int by_name(ubus_context *, ubus_object *, ubus_request_data *, const char *method, blob_attr *msg)
{
	blob_attr *tb[1] = {};
	// tb[0] stays null when the message has no "interface" member or it is not a string.
	blobmsg_parse(iface_policy, 1, tb, blob_data(msg), blob_len(msg));
	if (!tb[0])
		return UBUS_STATUS_INVALID_ARGUMENT;
	auto it = interfaces.find(blobmsg_get_string(tb[0]));
	if (it == interfaces.end())
		return UBUS_STATUS_NOT_FOUND;
	change(*it->second, std::strcmp(method, "up") == 0);
	return UBUS_STATUS_OK;
}

const ubus_method main_methods[] = {
	UBUS_METHOD_NOARG("dump", dump),
	UBUS_METHOD("up", by_name, iface_policy),
	UBUS_METHOD("down", by_name, iface_policy),
};
ubus_object_type main_type = UBUS_OBJECT_TYPE("netifd", main_methods);
ubus_object main_object{};

}  // namespace

// The loopback device is up before anything else, as the platform's network
// daemon leaves it: local services and probes of 127.0.0.1 depend on it.
static void loopback_up()
{
	// The socket carries no traffic; it only serves as a handle for the interface ioctls.
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return;
	ifreq ifr{};
	std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	// The current flags are read first and extended, so those already set survive the write; a
	// device that is up is left alone.
	if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && !(ifr.ifr_flags & IFF_UP)) {
		ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
		if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
			fprintf(stderr, "loopback: %s\n", strerror(errno));
	}
	close(fd);
}

int main()
{
	loopback_up();
	signal(SIGCHLD, SIG_IGN);	// hotplug runs are not waited for
	load_config();
	load_override();

	uloop_init();
	ctx = ubus_connect(nullptr);
	if (!ctx) {
		fprintf(stderr, "Failed to connect to ubus\n");
		return -1;
	}
	ubus_add_uloop(ctx);
	main_object.name = "network.interface";
	main_object.type = &main_type;
	main_object.methods = main_methods;
	main_object.n_methods = static_cast<int>(std::size(main_methods));
	ubus_add_object(ctx, &main_object);
	// The name pointer refers to the string stored in the Interface, so object_name is set before
	// the pointer is taken.
	for (auto &[name, i] : interfaces) {
		i->object_name = "network.interface." + name;
		i->object.name = i->object_name.c_str();
		i->object.type = &iface_type;
		i->object.methods = iface_methods;
		i->object.n_methods = static_cast<int>(std::size(iface_methods));
		ubus_add_object(ctx, &i->object);
	}
	save_state();
	// These interfaces are up already, so change() would return without doing anything; their
	// events are sent directly, and no hotplug handler runs for them here.
	for (auto &[name, i] : interfaces)
		if (i->up) {
			send_event("network.interface", *i, "ifup");
			send_event("interface.update", *i, "ifup");
			send_event(("interface." + name + ".up").c_str(), *i, "ifup");
		}
	uloop_run();
	ubus_free(ctx);
	uloop_done();
	return 0;
}
