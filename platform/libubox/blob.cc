// Blob buffers: one growing allocation; the head attribute spans everything
// added so far, nested attributes are closed by fixing up their length.
#include <libubox/blob.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kGrowStep = 256;

bool default_grow(struct blob_buf *buf, int minlen)
{
	int delta = ((minlen / kGrowStep) + 1) * kGrowStep;
	void *p = std::realloc(buf->buf, buf->buflen + delta);
	if (!p)
		return false;
	buf->buf = p;
	std::memset(static_cast<char *>(buf->buf) + buf->buflen, 0, delta);
	buf->buflen += delta;
	return true;
}

void set_id_len(struct blob_attr *attr, int id, unsigned int len)
{
	uint32_t ext = attr->id_len & cpu_to_be32(BLOB_ATTR_EXTENDED);
	len &= BLOB_ATTR_LEN_MASK;
	len |= ((uint32_t)id << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK;
	attr->id_len = cpu_to_be32(len) | ext;
}

// Offsets survive a realloc; pointers do not.
long attr_offset(struct blob_buf *buf, struct blob_attr *attr)
{
	return (char *)attr - (char *)buf->buf;
}

struct blob_attr *offset_attr(struct blob_buf *buf, long offset)
{
	return (struct blob_attr *)((char *)buf->buf + offset);
}

struct blob_attr *add_attr(struct blob_buf *buf, struct blob_attr *pos, int id, int payload)
{
	long offset = attr_offset(buf, pos);
	int required = (int)(offset + sizeof(struct blob_attr) + payload) - buf->buflen;
	if (required > 0) {
		if (!buf->grow || !buf->grow(buf, required))
			return nullptr;
		pos = offset_attr(buf, offset);
	}
	pos->id_len = 0;
	set_id_len(pos, id, sizeof(struct blob_attr) + payload);
	blob_fill_pad(pos);
	return pos;
}

} // namespace

extern "C" {

void blob_fill_pad(struct blob_attr *attr)
{
	char *buf = (char *)attr;
	size_t len = blob_pad_len(attr);
	size_t delta = len - blob_raw_len(attr);
	if (delta > 0)
		std::memset(buf + len - delta, 0, delta);
}

void blob_set_raw_len(struct blob_attr *attr, unsigned int len)
{
	set_id_len(attr, blob_id(attr), len);
}

bool blob_buf_grow(struct blob_buf *buf, int required)
{
	long offset_head = attr_offset(buf, buf->head);
	if (!buf->grow || !buf->grow(buf, required))
		return false;
	buf->head = offset_attr(buf, offset_head);
	return true;
}

int blob_buf_init(struct blob_buf *buf, int id)
{
	if (!buf->grow)
		buf->grow = default_grow;
	buf->head = (struct blob_attr *)buf->buf;
	if (!buf->buf || buf->buflen < (int)sizeof(struct blob_attr)) {
		if (!buf->grow(buf, sizeof(struct blob_attr)))
			return -1;
	}
	buf->head = (struct blob_attr *)buf->buf;
	buf->head->id_len = 0;
	set_id_len(buf->head, id, sizeof(struct blob_attr));
	return 0;
}

void blob_buf_free(struct blob_buf *buf)
{
	std::free(buf->buf);
	buf->buf = nullptr;
	buf->head = nullptr;
	buf->buflen = 0;
}

struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload)
{
	if (!buf->head)
		return nullptr;
	long offset_head = attr_offset(buf, buf->head);
	struct blob_attr *pos = (struct blob_attr *)((char *)buf->head + blob_pad_len(buf->head));
	struct blob_attr *attr = add_attr(buf, pos, id, payload);
	if (!attr)
		return nullptr;
	buf->head = offset_attr(buf, offset_head);
	blob_set_raw_len(buf->head, blob_pad_len(buf->head) + blob_pad_len(attr));
	return attr;
}

struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len)
{
	if (len < sizeof(struct blob_attr) || !ptr)
		return nullptr;
	const struct blob_attr *src = (const struct blob_attr *)ptr;
	struct blob_attr *attr = blob_new(buf, 0, len - sizeof(struct blob_attr));
	if (!attr)
		return nullptr;
	// Same raw length as the copy, so the head's length is already right.
	std::memcpy(attr, src, len);
	return attr;
}

struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len)
{
	struct blob_attr *attr = blob_new(buf, id, len);
	if (!attr)
		return nullptr;
	if (ptr && len)
		std::memcpy(blob_data(attr), ptr, len);
	return attr;
}

void *blob_nest_start(struct blob_buf *buf, int id)
{
	unsigned long offset = attr_offset(buf, buf->head);
	buf->head = blob_new(buf, id, 0);
	if (!buf->head) {
		buf->head = offset_attr(buf, offset);
		return nullptr;
	}
	return (void *)offset;
}

void blob_nest_end(struct blob_buf *buf, void *cookie)
{
	struct blob_attr *attr = offset_attr(buf, (long)(unsigned long)cookie);
	blob_set_raw_len(attr, blob_pad_len(attr) + blob_len(buf->head));
	buf->head = attr;
}

static const unsigned int blob_type_minlen[BLOB_ATTR_LAST] = {
	0, 0, 0, 1, 1, 2, 4, 8, 8,
};

bool blob_check_type(const void *ptr, unsigned int len, int type)
{
	const char *data = (const char *)ptr;
	if (type >= BLOB_ATTR_LAST)
		return false;
	if (type >= BLOB_ATTR_INT8 && type <= BLOB_ATTR_INT64) {
		if (len != blob_type_minlen[type])
			return false;
	} else if (type == BLOB_ATTR_DOUBLE) {
		if (len != 8)
			return false;
	} else if (type == BLOB_ATTR_STRING) {
		if (len < 1 || data[len - 1] != 0)
			return false;
	}
	return true;
}

int blob_parse(struct blob_attr *attr, struct blob_attr **data,
	       const struct blob_attr_info *info, int max)
{
	struct blob_attr *pos;
	size_t rem;
	int found = 0;

	std::memset(data, 0, sizeof(struct blob_attr *) * max);
	blob_for_each_attr(pos, attr, rem) {
		int id = blob_id(pos);
		unsigned int len = blob_len(pos);
		if (id >= max)
			continue;
		if (info) {
			unsigned int type = info[id].type;
			if (type < BLOB_ATTR_LAST && !blob_check_type(blob_data(pos), len, type))
				continue;
			if (info[id].minlen && len < info[id].minlen)
				continue;
			if (info[id].maxlen && len > info[id].maxlen)
				continue;
			if (info[id].validate && !info[id].validate(&info[id], pos))
				continue;
		}
		if (!data[id])
			found++;
		data[id] = pos;
	}
	return found;
}

bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2)
{
	if (!a1 && !a2)
		return true;
	if (!a1 || !a2)
		return false;
	if (blob_pad_len(a1) != blob_pad_len(a2))
		return false;
	return !std::memcmp(a1, a2, blob_pad_len(a1));
}

struct blob_attr *blob_memdup(struct blob_attr *attr)
{
	size_t size = blob_pad_len(attr);
	struct blob_attr *ret = (struct blob_attr *)std::malloc(size);
	if (!ret)
		return nullptr;
	std::memcpy(ret, attr, size);
	return ret;
}

} // extern "C"
