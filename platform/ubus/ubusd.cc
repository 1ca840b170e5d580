// The bus daemon: accepts clients on a Unix socket, keeps the object
// registry, routes calls and their replies by client id and request number,
// and fans events out to the handlers whose pattern matches.
//
// Every client has its own output queue: a client that is busy (not reading)
// only makes its own queue grow; nothing is dropped and the others go on.
#include <libubox/uloop.h>
#include <libubox/blobmsg.h>

#include "ubusmsg.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace ubusw;

namespace {

struct Client;

struct Object {
	uint32_t id;
	uint32_t type_id;
	std::string path;	// empty: anonymous (event handlers)
	std::vector<uint8_t> signature;	// members of the signature table
	Client *owner;
};

// The loop hands back the uloop_fd; this finds the client from it.
struct ClientFd {
	struct uloop_fd u;
	Client *client;
};

struct Client {
	ClientFd cfd;
	struct uloop_fd &fd = cfd.u;
	uint32_t id;
	std::vector<uint8_t> rx;
	std::deque<std::vector<uint8_t>> tx;
	size_t tx_off = 0;
	bool dirty = false;	// has output not yet written
	std::set<uint32_t> objects;
};

struct PendingCall {
	uint32_t owner;	// client serving the call
	uint32_t object;
};

struct EventPattern {
	std::string pattern;
	uint32_t object;
};

struct uloop_fd server_fd;
std::map<uint32_t, std::unique_ptr<Client>> clients;
std::map<uint32_t, Object> objects;
std::map<std::string, uint32_t> paths;	// sorted: lists come out in name order
std::map<std::string, uint32_t> type_ids;	// signature text -> type id
std::map<std::pair<uint32_t, uint16_t>, PendingCall> pending;	// (caller, seq)
std::vector<EventPattern> patterns;
uint32_t last_id = 0x10;

uint32_t new_id()
{
	// Ids of clients, objects and types share one space; 0 and the event
	// object's id are never handed out.
	do {
		last_id++;
		if (last_id < 0x10)
			last_id = 0x10;
	} while (clients.count(last_id) || objects.count(last_id));
	return last_id;
}

void client_free(Client *c);

void update_poll(Client *c)
{
	unsigned int flags = ULOOP_READ | (c->tx.empty() ? 0 : ULOOP_WRITE);
	if (c->fd.flags != flags || !c->fd.registered)
		uloop_fd_add(&c->fd, flags);
}

// Writes as much of the queue as the socket takes now, several messages a call.
bool flush(Client *c)
{
	while (!c->tx.empty()) {
		struct iovec iov[32];
		int n_iov = 0;
		for (auto it = c->tx.begin(); it != c->tx.end() && n_iov < 32; ++it, ++n_iov) {
			size_t skip = n_iov == 0 ? c->tx_off : 0;
			iov[n_iov].iov_base = it->data() + skip;
			iov[n_iov].iov_len = it->size() - skip;
		}
		struct msghdr mh;
		std::memset(&mh, 0, sizeof(mh));
		mh.msg_iov = iov;
		mh.msg_iovlen = n_iov;
		ssize_t n = sendmsg(c->fd.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN || errno == EWOULDBLOCK)
				break;
			return false;
		}
		size_t left = n;
		while (left > 0) {
			size_t rest = c->tx.front().size() - c->tx_off;
			if (left < rest) {
				c->tx_off += left;
				break;
			}
			left -= rest;
			c->tx.pop_front();
			c->tx_off = 0;
		}
	}
	update_poll(c);
	return true;
}

// Clients with new output; written once the current batch of input is handled.
std::vector<uint32_t> dirty;

void queue(Client *c, std::vector<uint8_t> msg)
{
	c->tx.push_back(std::move(msg));
	if (!c->dirty) {
		c->dirty = true;
		dirty.push_back(c->id);
	}
}

void flush_dirty()
{
	for (size_t i = 0; i < dirty.size(); i++) {
		auto it = clients.find(dirty[i]);
		if (it == clients.end())
			continue;
		it->second->dirty = false;
		flush(it->second.get());	// a failure shows up as end of file on its next read
	}
	dirty.clear();
}

void send_status(Client *c, uint16_t seq, uint32_t peer, int status, uint32_t objid = 0)
{
	Builder b(UBUS_MSG_STATUS, seq, peer);
	b.put_u32(ATTR_STATUS, (uint32_t)status);
	if (objid)
		b.put_u32(ATTR_OBJID, objid);
	queue(c, b.bytes());
}

bool pattern_match(const std::string &pattern, const char *type)
{
	size_t n = pattern.size();
	if (n && pattern[n - 1] == '*')
		return std::strncmp(pattern.c_str(), type, n - 1) == 0;
	return pattern == type;
}

// Delivers an event to every handler object with a matching pattern, once each.
void dispatch_event(const char *type, const void *data, size_t len)
{
	std::set<uint32_t> done;
	for (const EventPattern &p : patterns) {
		if (done.count(p.object) || !pattern_match(p.pattern, type))
			continue;
		auto it = objects.find(p.object);
		if (it == objects.end())
			continue;
		done.insert(p.object);
		Builder b(UBUS_MSG_INVOKE, 0, 0);
		b.put_u32(ATTR_OBJID, p.object);
		b.put_string(ATTR_METHOD, type);
		b.put_raw(ATTR_DATA, data, len);
		b.put_u8(ATTR_NO_REPLY, 1);
		queue(it->second.owner, b.bytes());
	}
}

void emit_object_event(const char *type, const Object &o)
{
	struct blob_buf b;
	std::memset(&b, 0, sizeof(b));
	blob_buf_init(&b, 0);
	blobmsg_add_u32(&b, "id", o.id);
	blobmsg_add_string(&b, "path", o.path.c_str());
	dispatch_event(type, blob_data(b.head), blob_len(b.head));
	blob_buf_free(&b);
}

void remove_object(uint32_t id)
{
	auto it = objects.find(id);
	if (it == objects.end())
		return;
	Object o = it->second;
	objects.erase(it);
	o.owner->objects.erase(id);
	if (!o.path.empty())
		paths.erase(o.path);
	std::erase_if(patterns, [id](const EventPattern &p) { return p.object == id; });
	// Calls waiting on the object will get no answer now.
	for (auto pit = pending.begin(); pit != pending.end();) {
		if (pit->second.object == id) {
			auto cit = clients.find(pit->first.first);
			if (cit != clients.end())
				send_status(cit->second.get(), pit->first.second, id, UBUS_STATUS_NO_DATA, id);
			pit = pending.erase(pit);
		} else {
			++pit;
		}
	}
	if (!o.path.empty())
		emit_object_event("ubus.object.remove", o);
}

void handle_add_object(Client *c, Parsed &p)
{
	Object o;
	o.owner = c;
	if (p.tb[ATTR_OBJPATH]) {
		o.path = blob_get_string(p.tb[ATTR_OBJPATH]);
		if (o.path.empty() || paths.count(o.path)) {
			send_status(c, p.h.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
			return;
		}
	}
	if (p.tb[ATTR_SIGNATURE]) {
		const uint8_t *d = (const uint8_t *)blob_data(p.tb[ATTR_SIGNATURE]);
		o.signature.assign(d, d + blob_len(p.tb[ATTR_SIGNATURE]));
	}
	o.id = new_id();
	std::string sig_key(o.signature.begin(), o.signature.end());
	auto tit = type_ids.find(sig_key);
	if (tit == type_ids.end()) {
		// Type ids take no part in routing; make them distinct from the others.
		uint32_t tid = new_id() ;
		tit = type_ids.emplace(sig_key, tid).first;
	}
	o.type_id = tit->second;
	objects[o.id] = o;
	c->objects.insert(o.id);
	if (!o.path.empty())
		paths[o.path] = o.id;

	Builder b(UBUS_MSG_DATA, p.h.seq, 0);
	b.put_u32(ATTR_OBJID, o.id);
	b.put_u32(ATTR_OBJTYPE, o.type_id);
	queue(c, b.bytes());
	send_status(c, p.h.seq, 0, UBUS_STATUS_OK);
	if (!o.path.empty())
		emit_object_event("ubus.object.add", o);
}

void handle_remove_object(Client *c, Parsed &p)
{
	if (!p.tb[ATTR_OBJID]) {
		send_status(c, p.h.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
		return;
	}
	uint32_t id = blob_get_u32(p.tb[ATTR_OBJID]);
	auto it = objects.find(id);
	if (it == objects.end() || it->second.owner != c) {
		send_status(c, p.h.seq, 0, UBUS_STATUS_NOT_FOUND);
		return;
	}
	remove_object(id);
	send_status(c, p.h.seq, 0, UBUS_STATUS_OK);
}

void send_object_data(Client *c, uint16_t seq, const Object &o)
{
	Builder b(UBUS_MSG_DATA, seq, 0);
	b.put_u32(ATTR_OBJID, o.id);
	b.put_string(ATTR_OBJPATH, o.path.c_str());
	b.put_u32(ATTR_OBJTYPE, o.type_id);
	b.put_raw(ATTR_SIGNATURE, o.signature.data(), o.signature.size());
	queue(c, b.bytes());
}

void handle_lookup(Client *c, Parsed &p)
{
	if (!p.tb[ATTR_OBJPATH]) {
		for (auto &[path, id] : paths)
			send_object_data(c, p.h.seq, objects[id]);
		send_status(c, p.h.seq, 0, UBUS_STATUS_OK);
		return;
	}
	std::string path = blob_get_string(p.tb[ATTR_OBJPATH]);
	bool found = false;
	if (!path.empty() && path.back() == '*') {
		std::string prefix = path.substr(0, path.size() - 1);
		for (auto it = paths.lower_bound(prefix);
		     it != paths.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
			send_object_data(c, p.h.seq, objects[it->second]);
			found = true;
		}
	} else {
		auto it = paths.find(path);
		if (it != paths.end()) {
			send_object_data(c, p.h.seq, objects[it->second]);
			found = true;
		}
	}
	send_status(c, p.h.seq, 0, found ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
}

// The daemon's own object: "register" {object, pattern} and "send" {id, data}.
int handle_event_call(Client *c, const char *method, struct blob_attr *data)
{
	if (!data)
		return UBUS_STATUS_INVALID_ARGUMENT;
	if (!std::strcmp(method, "register")) {
		static const struct blobmsg_policy pol[] = {
			{"object", BLOBMSG_TYPE_INT32},
			{"pattern", BLOBMSG_TYPE_STRING},
		};
		struct blob_attr *tb[2];
		blobmsg_parse(pol, 2, tb, blob_data(data), blob_len(data));
		if (!tb[0])
			return UBUS_STATUS_INVALID_ARGUMENT;
		uint32_t id = blobmsg_get_u32(tb[0]);
		auto it = objects.find(id);
		if (it == objects.end() || it->second.owner != c)
			return UBUS_STATUS_NOT_FOUND;
		patterns.push_back({tb[1] ? blobmsg_get_string(tb[1]) : "*", id});
		return UBUS_STATUS_OK;
	}
	if (!std::strcmp(method, "send")) {
		static const struct blobmsg_policy pol[] = {
			{"id", BLOBMSG_TYPE_STRING},
			{"data", BLOBMSG_TYPE_TABLE},
		};
		struct blob_attr *tb[2];
		blobmsg_parse(pol, 2, tb, blob_data(data), blob_len(data));
		if (!tb[0])
			return UBUS_STATUS_INVALID_ARGUMENT;
		const char *type = blobmsg_get_string(tb[0]);
		if (tb[1])
			dispatch_event(type, blobmsg_data(tb[1]), blobmsg_data_len(tb[1]));
		else
			dispatch_event(type, nullptr, 0);
		return UBUS_STATUS_OK;
	}
	return UBUS_STATUS_METHOD_NOT_FOUND;
}

void handle_invoke(Client *c, Parsed &p)
{
	bool no_reply = p.tb[ATTR_NO_REPLY] && blob_get_u8(p.tb[ATTR_NO_REPLY]);
	if (!p.tb[ATTR_OBJID] || !p.tb[ATTR_METHOD]) {
		if (!no_reply)
			send_status(c, p.h.seq, 0, UBUS_STATUS_INVALID_ARGUMENT);
		return;
	}
	uint32_t objid = blob_get_u32(p.tb[ATTR_OBJID]);
	const char *method = blob_get_string(p.tb[ATTR_METHOD]);
	if (objid == kEventObjectId) {
		int st = handle_event_call(c, method, p.tb[ATTR_DATA]);
		if (!no_reply)
			send_status(c, p.h.seq, objid, st, objid);
		return;
	}
	auto it = objects.find(objid);
	if (it == objects.end()) {
		if (!no_reply)
			send_status(c, p.h.seq, objid, UBUS_STATUS_NOT_FOUND, objid);
		return;
	}
	Builder b(UBUS_MSG_INVOKE, p.h.seq, c->id);
	b.put_u32(ATTR_OBJID, objid);
	b.put_string(ATTR_METHOD, method);
	if (p.tb[ATTR_DATA])
		b.put_raw(ATTR_DATA, blob_data(p.tb[ATTR_DATA]), blob_len(p.tb[ATTR_DATA]));
	if (no_reply)
		b.put_u8(ATTR_NO_REPLY, 1);
	else
		pending[{c->id, p.h.seq}] = PendingCall{it->second.owner->id, objid};
	queue(it->second.owner, b.bytes());
}

// DATA and STATUS from an object's owner: forward to the caller named in peer.
void handle_reply(Client *c, Parsed &p, std::vector<uint8_t> &frame)
{
	auto pit = pending.find({p.h.peer, p.h.seq});
	if (pit == pending.end() || pit->second.owner != c->id)
		return;	// the caller has gone, or this is no answer to a call it made
	uint32_t objid = pit->second.object;
	if (p.h.type == UBUS_MSG_STATUS)
		pending.erase(pit);
	auto cit = clients.find(p.h.peer);
	if (cit == clients.end())
		return;
	// Same message, with the peer turned round to name the object.
	Header h = p.h;
	h.peer = objid;
	write_header(frame.data(), h);
	queue(cit->second.get(), std::move(frame));
}

void handle_message(Client *c, std::vector<uint8_t> &frame)
{
	Parsed p;
	if (!parse(frame.data(), frame.size(), p))
		return;
	switch (p.h.type) {
	case UBUS_MSG_ADD_OBJECT: handle_add_object(c, p); break;
	case UBUS_MSG_REMOVE_OBJECT: handle_remove_object(c, p); break;
	case UBUS_MSG_LOOKUP: handle_lookup(c, p); break;
	case UBUS_MSG_INVOKE: handle_invoke(c, p); break;
	case UBUS_MSG_DATA:
	case UBUS_MSG_STATUS: handle_reply(c, p, frame); break;
	case UBUS_MSG_PING: {
		Builder b(UBUS_MSG_DATA, p.h.seq, 0);
		queue(c, b.bytes());
		send_status(c, p.h.seq, 0, UBUS_STATUS_OK);
		break;
	}
	default:
		send_status(c, p.h.seq, 0, UBUS_STATUS_INVALID_COMMAND);
	}
}

void client_free(Client *c)
{
	uint32_t id = c->id;
	uloop_fd_delete(&c->fd);
	close(c->fd.fd);
	std::set<uint32_t> objs = c->objects;
	for (uint32_t o : objs)
		remove_object(o);
	// Calls it made will never be collected.
	for (auto it = pending.begin(); it != pending.end();)
		it = it->first.first == id ? pending.erase(it) : std::next(it);
	clients.erase(id);
}

void client_cb(struct uloop_fd *u, unsigned int events)
{
	Client *c = reinterpret_cast<ClientFd *>(u)->client;
	if (events & ULOOP_WRITE) {
		if (!flush(c)) {
			// Callers waiting on its objects learn it now, not at the next traffic.
			client_free(c);
			flush_dirty();
			return;
		}
	}
	bool gone = !ubusw::recv_pending(c->fd.fd, c->rx, 16);
	size_t off = 0;
	for (;;) {
		long len = frame_len(c->rx.data() + off, c->rx.size() - off);
		if (len < 0) {
			gone = true;	// garbage on the wire: drop the client
			break;
		}
		if (len == 0)
			break;
		std::vector<uint8_t> frame(c->rx.begin() + off, c->rx.begin() + off + len);
		off += len;
		handle_message(c, frame);
	}
	c->rx.erase(c->rx.begin(), c->rx.begin() + off);
	if (gone || u->error)
		client_free(c);
	flush_dirty();
}

void server_cb(struct uloop_fd *u, unsigned int)
{
	for (;;) {
		int fd = accept4(u->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
			return;
		auto c = std::make_unique<Client>();
		std::memset(&c->cfd.u, 0, sizeof(c->cfd.u));
		c->cfd.client = c.get();
		c->fd.fd = fd;
		c->fd.cb = client_cb;
		c->id = new_id();
		Client *cp = c.get();
		clients[cp->id] = std::move(c);
		uloop_fd_add(&cp->fd, ULOOP_READ);
		Builder b(UBUS_MSG_HELLO, 0, cp->id);
		queue(cp, b.bytes());
		flush_dirty();
	}
}

void usage(const char *prog)
{
	std::fprintf(stderr, "Usage: %s [-s SOCKET]\n", prog);
}

} // namespace

int main(int argc, char **argv)
{
	const char *path = UBUS_DEFAULT_SOCKET;
	int ch;
	while ((ch = getopt(argc, argv, "s:A:")) != -1) {
		switch (ch) {
		case 's':
			path = optarg;
			break;
		case 'A':
			break;	// access control files: every client may do everything here
		default:
			usage(argv[0]);
			return 1;
		}
	}
	std::signal(SIGPIPE, SIG_IGN);

	struct sockaddr_un sun;
	std::memset(&sun, 0, sizeof(sun));
	sun.sun_family = AF_UNIX;
	if (std::strlen(path) >= sizeof(sun.sun_path)) {
		std::fprintf(stderr, "Socket path too long: %s\n", path);
		return 1;
	}
	std::strcpy(sun.sun_path, path);

	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		std::perror("socket");
		return 1;
	}
	unlink(path);
	mode_t old = umask(0111);
	int r = bind(fd, (struct sockaddr *)&sun, sizeof(sun));
	umask(old);
	if (r < 0 || listen(fd, 64) < 0) {
		std::fprintf(stderr, "Failed to bind socket %s: %s\n", path, std::strerror(errno));
		return 1;
	}

	uloop_init();
	std::memset(&server_fd, 0, sizeof(server_fd));
	server_fd.fd = fd;
	server_fd.cb = server_cb;
	uloop_fd_add(&server_fd, ULOOP_READ | ULOOP_EDGE_TRIGGER);
	uloop_run();

	unlink(path);
	while (!clients.empty())
		client_free(clients.begin()->second.get());
	uloop_done();
	close(fd);
	return 0;
}
