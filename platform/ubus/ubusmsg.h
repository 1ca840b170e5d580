// Wire format shared by the bus daemon and the client library (private).
//
// A message is an 8-byte header followed by one blob attribute (id 0) that
// holds the message's attributes:
//   uint8 version, uint8 type, be16 seq, be32 peer, blob root.
// `seq` is the sender's request number, echoed in every reply; `peer` names
// the other end of a call (the caller for an object's owner, the object for
// the caller).
#pragma once

#include <libubox/blob.h>
#include <libubox/blobmsg.h>
#include <libubus.h>

#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace ubusw {

// Appends what the socket holds now to `buf` without blocking, in at most
// `rounds` reads (the daemon bounds them so that one busy client cannot
// starve the others). Returns false when the peer is gone (end of file or a
// hard error); what was read before stays in `buf`.
inline bool recv_pending(int fd, std::vector<uint8_t> &buf, int rounds = INT_MAX)
{
	uint8_t tmp[16384];
	for (int i = 0; i < rounds; i++) {
		ssize_t n = recv(fd, tmp, sizeof(tmp), MSG_DONTWAIT);
		if (n > 0) {
			buf.insert(buf.end(), tmp, tmp + n);
			if ((size_t)n < sizeof(tmp))
				break;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		return false;
	}
	return true;
}

constexpr uint8_t kVersion = 1;
constexpr size_t kHeaderLen = 8;
// Largest root attribute the 24-bit length field can carry.
constexpr size_t kMaxRootLen = BLOB_ATTR_LEN_MASK;

// The bus daemon's own object: event registration and sending.
constexpr uint32_t kEventObjectId = 1;

enum Attr {
	ATTR_UNSPEC,
	ATTR_STATUS,	// int32
	ATTR_OBJPATH,	// string
	ATTR_OBJID,	// int32
	ATTR_METHOD,	// string
	ATTR_OBJTYPE,	// int32
	ATTR_SIGNATURE,	// nested: blobmsg table, method name -> table of argument types
	ATTR_DATA,	// nested: blobmsg members
	ATTR_NO_REPLY,	// int8
	ATTR_LAST
};

struct Header {
	uint8_t version;
	uint8_t type;
	uint16_t seq;
	uint32_t peer;
};

inline Header read_header(const uint8_t *p)
{
	Header h;
	h.version = p[0];
	h.type = p[1];
	h.seq = (uint16_t)((p[2] << 8) | p[3]);
	h.peer = ((uint32_t)p[4] << 24) | ((uint32_t)p[5] << 16) | ((uint32_t)p[6] << 8) | p[7];
	return h;
}

inline void write_header(uint8_t *p, const Header &h)
{
	p[0] = h.version;
	p[1] = h.type;
	p[2] = (uint8_t)(h.seq >> 8);
	p[3] = (uint8_t)h.seq;
	p[4] = (uint8_t)(h.peer >> 24);
	p[5] = (uint8_t)(h.peer >> 16);
	p[6] = (uint8_t)(h.peer >> 8);
	p[7] = (uint8_t)h.peer;
}

// Frame length of the message starting at p, 0 while incomplete, -1 if malformed.
inline long frame_len(const uint8_t *p, size_t avail)
{
	if (avail < kHeaderLen + sizeof(struct blob_attr))
		return 0;
	const struct blob_attr *root = (const struct blob_attr *)(p + kHeaderLen);
	size_t raw;
	uint32_t id_len;
	std::memcpy(&id_len, &root->id_len, sizeof(id_len));
	raw = be32_to_cpu(id_len) & BLOB_ATTR_LEN_MASK;
	if (raw < sizeof(struct blob_attr) || (raw & 3))
		return -1;
	if (avail < kHeaderLen + raw)
		return 0;
	return (long)(kHeaderLen + raw);
}

// A message being built: the header, then attributes appended to buf.
struct Builder {
	struct blob_buf b;
	Header h;

	Builder(uint8_t type, uint16_t seq, uint32_t peer)
	{
		std::memset(&b, 0, sizeof(b));
		blob_buf_init(&b, 0);
		h = Header{kVersion, type, seq, peer};
	}
	~Builder() { blob_buf_free(&b); }
	Builder(const Builder &) = delete;
	Builder &operator=(const Builder &) = delete;

	void put_u32(int id, uint32_t v) { blob_put_u32(&b, id, v); }
	void put_u8(int id, uint8_t v) { blob_put_u8(&b, id, v); }
	void put_string(int id, const char *s) { blob_put_string(&b, id, s); }
	// Copies the members of a blobmsg container (or nothing) as a nested attribute.
	void put_members(int id, const struct blob_attr *msg)
	{
		if (msg)
			blob_put(&b, id, blobmsg_data(msg), blobmsg_data_len(msg));
		else
			blob_put(&b, id, nullptr, 0);
	}
	void put_raw(int id, const void *data, size_t len) { blob_put(&b, id, data, len); }

	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> out(kHeaderLen + blob_raw_len(b.head));
		write_header(out.data(), h);
		std::memcpy(out.data() + kHeaderLen, b.head, blob_raw_len(b.head));
		return out;
	}
};

// Attributes of a received message; entries of the wrong shape are left null.
struct Parsed {
	Header h;
	struct blob_attr *root;
	struct blob_attr *tb[ATTR_LAST];
};

inline void parse_root(struct blob_attr *root, struct blob_attr **tb)
{
	static const struct blob_attr_info info[ATTR_LAST] = {
		{},
		{BLOB_ATTR_INT32, 0, 0, nullptr},
		{BLOB_ATTR_STRING, 0, 0, nullptr},
		{BLOB_ATTR_INT32, 0, 0, nullptr},
		{BLOB_ATTR_STRING, 0, 0, nullptr},
		{BLOB_ATTR_INT32, 0, 0, nullptr},
		{BLOB_ATTR_NESTED, 0, 0, nullptr},
		{BLOB_ATTR_NESTED, 0, 0, nullptr},
		{BLOB_ATTR_INT8, 0, 0, nullptr},
	};
	blob_parse(root, tb, info, ATTR_LAST);
}

inline bool parse(uint8_t *frame, size_t len, Parsed &out)
{
	if (len < kHeaderLen + sizeof(struct blob_attr))
		return false;
	out.h = read_header(frame);
	if (out.h.version != kVersion)
		return false;
	out.root = (struct blob_attr *)(frame + kHeaderLen);
	parse_root(out.root, out.tb);
	return true;
}

} // namespace ubusw
