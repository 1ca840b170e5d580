// Named attributes: building, checking and parsing against a policy.
#include <libubox/blobmsg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kTypeToBlob[__BLOBMSG_TYPE_LAST] = {
	BLOB_ATTR_UNSPEC, // unspec
	BLOB_ATTR_NESTED, // array
	BLOB_ATTR_NESTED, // table
	BLOB_ATTR_STRING,
	BLOB_ATTR_INT64,
	BLOB_ATTR_INT32,
	BLOB_ATTR_INT16,
	BLOB_ATTR_INT8,
	BLOB_ATTR_DOUBLE,
};

bool check_name(const struct blob_attr *attr, size_t len, bool name)
{
	if (!blob_is_extended(attr))
		return !name;
	if (len < sizeof(struct blobmsg_hdr))
		return false;
	const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);
	uint16_t namelen = blobmsg_namelen(hdr);
	if (name && !namelen)
		return false;
	if ((size_t)blobmsg_hdrlen(namelen) > len)
		return false;
	return hdr->name[namelen] == 0;
}

struct blob_attr *new_attr(struct blob_buf *buf, int type, const char *name,
			   int payload_len, void **data)
{
	if (!name)
		name = "";
	int namelen = (int)std::strlen(name);
	int hdrlen = blobmsg_hdrlen(namelen);
	struct blob_attr *attr = blob_new(buf, type, hdrlen + payload_len);
	if (!attr)
		return nullptr;
	attr->id_len |= cpu_to_be32(BLOB_ATTR_EXTENDED);
	struct blobmsg_hdr *hdr = (struct blobmsg_hdr *)blob_data(attr);
	hdr->namelen = cpu_to_be16((uint16_t)namelen);
	std::memcpy(hdr->name, name, namelen);
	hdr->name[namelen] = 0;
	// The header's padding must be zero so that equal messages compare equal.
	std::memset(hdr->name + namelen + 1, 0, hdrlen - sizeof(*hdr) - namelen - 1);
	*data = blobmsg_data(attr);
	return attr;
}

} // namespace

extern "C" {

bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len)
{
	if (len < sizeof(struct blob_attr) || blob_raw_len(attr) < sizeof(struct blob_attr) ||
	    blob_raw_len(attr) > len)
		return false;
	if (!check_name(attr, blob_len(attr), name))
		return false;
	int id = blob_id(attr);
	if (id > BLOBMSG_TYPE_LAST)
		return false;
	if (!kTypeToBlob[id])
		return true;
	const char *data = (const char *)blobmsg_data(attr);
	size_t data_len = blobmsg_data_len(attr);
	if (kTypeToBlob[id] == BLOB_ATTR_NESTED) {
		// Every member must itself be well formed; tables need names.
		int ret = blobmsg_check_array(attr, BLOBMSG_TYPE_UNSPEC);
		return ret >= 0;
	}
	return blob_check_type(data, data_len, kTypeToBlob[id]);
}

bool blobmsg_check_attr(const struct blob_attr *attr, bool name)
{
	return blobmsg_check_attr_len(attr, name, blob_raw_len(attr));
}

int blobmsg_check_array(const struct blob_attr *attr, int type)
{
	int id = blobmsg_type(attr);
	if (id != BLOBMSG_TYPE_ARRAY && id != BLOBMSG_TYPE_TABLE)
		return -1;
	bool name = id == BLOBMSG_TYPE_TABLE;
	const char *data = (const char *)blobmsg_data(attr);
	size_t rem = blobmsg_data_len(attr);
	int count = 0;
	while (rem > 0) {
		const struct blob_attr *cur = (const struct blob_attr *)data;
		if (rem < sizeof(struct blob_attr) || blob_pad_len(cur) > rem ||
		    blob_raw_len(cur) < sizeof(struct blob_attr))
			return -1;
		if (type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(cur) != type)
			return -1;
		if (!blobmsg_check_attr_len(cur, name, rem))
			return -1;
		count++;
		rem -= blob_pad_len(cur);
		data += blob_pad_len(cur);
	}
	return count;
}

bool blobmsg_check_attr_list(const struct blob_attr *attr, int type)
{
	return blobmsg_check_array(attr, type) >= 0;
}

int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len,
			struct blob_attr **tb, void *data, unsigned int len)
{
	struct blob_attr *attr;
	int i = 0;

	std::memset(tb, 0, policy_len * sizeof(*tb));
	__blob_for_each_attr(attr, data, len) {
		if (i >= policy_len)
			break;
		if (policy[i].type != BLOBMSG_TYPE_UNSPEC &&
		    blob_id(attr) != (unsigned int)policy[i].type) {
			i++;
			continue;
		}
		if (!blobmsg_check_attr_len(attr, false, len)) {
			i++;
			continue;
		}
		tb[i++] = attr;
	}
	return 0;
}

int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
		  struct blob_attr **tb, void *data, unsigned int len)
{
	struct blob_attr *attr;
	size_t rem = len;

	std::memset(tb, 0, policy_len * sizeof(*tb));
	if (!data || !len)
		return -1;
	__blob_for_each_attr(attr, data, rem) {
		// Every member of a table is named and well formed, matched or not;
		// anything else makes the whole message malformed.
		if (!blobmsg_check_attr_len(attr, true, rem)) {
			std::memset(tb, 0, policy_len * sizeof(*tb));
			return -1;
		}
		const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);
		uint16_t namelen = blobmsg_namelen(hdr);
		for (int i = 0; i < policy_len; i++) {
			if (!policy[i].name || tb[i])
				continue;
			if (policy[i].type != BLOBMSG_TYPE_UNSPEC &&
			    blob_id(attr) != (unsigned int)policy[i].type)
				continue;
			if (std::strlen(policy[i].name) != namelen ||
			    std::strcmp(policy[i].name, (const char *)hdr->name) != 0)
				continue;
			tb[i] = attr;
		}
	}
	// Bytes left over: the last attribute's length runs past the message.
	if (rem) {
		std::memset(tb, 0, policy_len * sizeof(*tb));
		return -1;
	}
	return 0;
}

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name,
		      const void *data, unsigned int len)
{
	void *dest;
	if (type < BLOBMSG_TYPE_UNSPEC || type > BLOBMSG_TYPE_LAST)
		return -1;
	struct blob_attr *attr = new_attr(buf, type, name, len, &dest);
	if (!attr)
		return -1;
	if (len && data)
		std::memcpy(dest, data, len);
	return 0;
}

void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array)
{
	struct blob_attr *head;
	int type = array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE;
	unsigned long offset = (char *)buf->head - (char *)buf->buf;
	void *data;

	if (!name)
		name = "";
	head = new_attr(buf, type, name, 0, &data);
	if (!head)
		return nullptr;
	// The nested attribute's header (with the name) counts as its own
	// length; members are added after it.
	blob_set_raw_len(buf->head, blob_pad_len(buf->head) - blobmsg_hdrlen(std::strlen(name)));
	buf->head = head;
	return (void *)offset;
}

void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen)
{
	void *data_dest;
	struct blob_attr *attr = new_attr(buf, BLOBMSG_TYPE_STRING, name, maxlen, &data_dest);
	if (!attr)
		return nullptr;
	// Not yet part of the buffer: blobmsg_add_string_buffer adds it with its real length.
	blob_set_raw_len(buf->head, blob_pad_len(buf->head) - blob_pad_len(attr));
	blob_set_raw_len(attr, blob_raw_len(attr) - maxlen);
	return data_dest;
}

void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen)
{
	struct blob_attr *attr = blob_next(buf->head);
	int offset = (int)((char *)attr - (char *)buf->buf) + blob_pad_len(attr);
	int required = (int)(offset + maxlen) - buf->buflen;
	if (required <= 0)
		return blobmsg_data(attr);
	if (!blob_buf_grow(buf, required))
		return nullptr;
	attr = blob_next(buf->head);
	return blobmsg_data(attr);
}

void blobmsg_add_string_buffer(struct blob_buf *buf)
{
	struct blob_attr *attr = blob_next(buf->head);
	int attrlen = (int)std::strlen((const char *)blobmsg_data(attr)) + 1;
	blob_set_raw_len(attr, blob_raw_len(attr) + attrlen);
	blob_fill_pad(attr);
	blob_set_raw_len(buf->head, blob_raw_len(buf->head) + blob_pad_len(attr));
}

int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg)
{
	va_list arg2;
	char cbuf;
	va_copy(arg2, arg);
	int len = std::vsnprintf(&cbuf, sizeof(cbuf), format, arg2);
	va_end(arg2);
	if (len < 0)
		return len;
	char *sbuf = (char *)blobmsg_alloc_string_buffer(buf, name, len + 1);
	if (!sbuf)
		return -1;
	int ret = std::vsnprintf(sbuf, len + 1, format, arg);
	if (ret < 0)
		return ret;
	blobmsg_add_string_buffer(buf);
	return ret;
}

int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int ret = blobmsg_vprintf(buf, name, format, ap);
	va_end(ap);
	return ret;
}

} // extern "C"
