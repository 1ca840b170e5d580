/*
 * Named, typed blob attributes (a JSON-like tree). Each one is an extended
 * blob attribute whose id is its blobmsg type and whose payload starts with
 * a header holding its name.
 */
#ifndef LIBUBOX_BLOBMSG_H
#define LIBUBOX_BLOBMSG_H

#include <stdarg.h>
#include "blob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An exponent, unlike BLOB_ATTR_ALIGN, which is a byte count: 1 << 2 gives 4-byte steps, so 5 is
   padded to 8 and 4 stays 4. */
#define BLOBMSG_ALIGN	2
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

/* These values are written as the attribute's id, so their order is part of the encoded form:
   inserting or moving one changes the meaning of messages already encoded. */
enum blobmsg_type {
	BLOBMSG_TYPE_UNSPEC,
	BLOBMSG_TYPE_ARRAY,
	BLOBMSG_TYPE_TABLE,
	BLOBMSG_TYPE_STRING,
	BLOBMSG_TYPE_INT64,
	BLOBMSG_TYPE_INT32,
	BLOBMSG_TYPE_INT16,
	BLOBMSG_TYPE_INT8,
	BLOBMSG_TYPE_DOUBLE,
	__BLOBMSG_TYPE_LAST,
	/* The highest usable type, 8, while the name with the underscores is one past it. */
	BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
	/* Booleans share the id of 8-bit integers, so a reader cannot tell the two apart, and a switch
	   cannot have a case for both. */
	BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
};

/* namelen is big-endian and leaves out the NUL that follows the name; blobmsg_hdrlen adds that
   byte. */
struct blobmsg_hdr {
	uint16_t namelen;
	uint8_t name[];
} __attribute__((packed));

struct blobmsg_policy {
	const char *name;
	enum blobmsg_type type;
};

/* Two bytes of length, the name and its NUL, rounded up to 4: a 3-letter name takes 2 + 3 + 1 = 6,
   so 8 bytes. An empty name still costs 4. The padding keeps the value on a 4-byte step from the
   attribute's start. */
static inline int blobmsg_hdrlen(unsigned int namelen)
{
	return BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}

/* Ends the name at its first byte but leaves namelen alone, because blobmsg_data still uses it to
   find the value. */
static inline void blobmsg_clear_name(struct blob_attr *attr)
{
	struct blobmsg_hdr *hdr = (struct blobmsg_hdr *)blob_data(attr);
	hdr->name[0] = 0;
}

/* Assumes the header is there. On an attribute without the extended flag this would point into
   plain payload, so check blob_is_extended first where both kinds can occur, as format_element
   does. */
static inline const char *blobmsg_name(const struct blob_attr *attr)
{
	const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);
	return (const char *)hdr->name;
}

static inline int blobmsg_type(const struct blob_attr *attr)
{
	return blob_id(attr);
}

/* Takes the header, not the attribute, so the caller passes the start of the payload. */
static inline uint16_t blobmsg_namelen(const struct blobmsg_hdr *hdr)
{
	return be16_to_cpu(hdr->namelen);
}

static inline void *blobmsg_data(const struct blob_attr *attr)
{
	char *data;

	if (!attr)
		return NULL;
	data = (char *)blob_data(attr);
	/* Only extended attributes have a name header to skip; in a plain one the value starts right
	   at the payload. */
	if (blob_is_extended(attr))
		data += blobmsg_hdrlen(blobmsg_namelen((const struct blobmsg_hdr *)data));
	return data;
}

static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
	uint8_t *start, *end;

	if (!attr)
		return 0;
	start = (uint8_t *)blob_data(attr);
	end = (uint8_t *)blobmsg_data(attr);
	/* Payload minus name header. The string "hi" named "abc" has 8 header bytes and 3 value bytes
	   with the NUL: blob_len is 11 and the result 3. This relies on the header lying inside the
	   payload; namelen is not compared with it here. */
	return blob_len(attr) - (end - start);
}

static inline size_t blobmsg_len(const struct blob_attr *attr)
{
	return blobmsg_data_len(attr);
}

bool blobmsg_check_attr(const struct blob_attr *attr, bool name);
bool blobmsg_check_attr_len(const struct blob_attr *attr, bool name, size_t len);
int blobmsg_check_array(const struct blob_attr *attr, int type);
bool blobmsg_check_attr_list(const struct blob_attr *attr, int type);

int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len,
		  struct blob_attr **tb, void *data, unsigned int len);
int blobmsg_parse_array(const struct blobmsg_policy *policy, int policy_len,
			struct blob_attr **tb, void *data, unsigned int len);

/* Returns 0 on success. data is expected in encoded form, so the number helpers below swap to
   big-endian before they call it. */
int blobmsg_add_field(struct blob_buf *buf, int type, const char *name,
		      const void *data, unsigned int len);

static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val)
{
	/* The union gives access to the bits of the double as an integer, so they can be byte-swapped.
	   After the swap only v.u is meaningful. */
	union { double d; uint64_t u; } v;
	v.d = val;
	v.u = cpu_to_be64(v.u);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_DOUBLE, name, &v.u, 8);
}

/* A single byte has no byte order, so nothing is swapped. Booleans are added through this too. */
static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val)
{
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}

static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val)
{
	val = cpu_to_be16(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &val, 2);
}

static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val)
{
	val = cpu_to_be32(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &val, 4);
}

static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val)
{
	val = cpu_to_be64(val);
	return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &val, 8);
}

static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string)
{
	/* The NUL counts as part of the value, so blobmsg_data_len of a string is one more than its
	   strlen. string must not be null. */
	return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string, strlen(string) + 1);
}

/* Adds a copy of the blobmsg attribute (its type and payload) under the given name. */
static inline int blobmsg_add_blob(struct blob_buf *buf, struct blob_attr *attr)
{
	/* The name is read from the attribute itself, which therefore needs a name header. The value
	   is already encoded, so it goes through without a swap, and a table brings its members along
	   as payload bytes. */
	return blobmsg_add_field(buf, blobmsg_type(attr), blobmsg_name(attr),
				 blobmsg_data(attr), blobmsg_data_len(attr));
}

/* The returned pointer is the cookie for the matching close. Members are added between the two
   calls, and an inner container has to be closed before the one around it. */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);

static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, true);
}

static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name)
{
	return blobmsg_open_nested(buf, name, false);
}

/* Closing an array and closing a table are the same operation; the two names only make the pairing
   with the open call visible. */
static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie)
{
	blob_nest_end(buf, cookie);
}

static inline int blobmsg_buf_init(struct blob_buf *buf)
{
	/* The outermost attribute is a table, so what is added at top level becomes its named members. */
	return blob_buf_init(buf, BLOBMSG_TYPE_TABLE);
}

void *blobmsg_alloc_string_buffer(struct blob_buf *buf, const char *name, unsigned int maxlen);
void *blobmsg_realloc_string_buffer(struct blob_buf *buf, unsigned int maxlen);
void blobmsg_add_string_buffer(struct blob_buf *buf);
int blobmsg_vprintf(struct blob_buf *buf, const char *name, const char *format, va_list arg);
/* Lets the compiler check the arguments from the fourth on against the format, which is the third
   parameter. */
int blobmsg_printf(struct blob_buf *buf, const char *name, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

static inline uint8_t blobmsg_get_u8(struct blob_attr *attr)
{
	/* The number getters check neither type nor length, and a null attribute leads to a null read
	   here, since blobmsg_data returns NULL for it. */
	return *(uint8_t *)blobmsg_data(attr);
}

static inline bool blobmsg_get_bool(struct blob_attr *attr)
{
	return *(uint8_t *)blobmsg_data(attr);
}

static inline uint16_t blobmsg_get_u16(struct blob_attr *attr)
{
	uint16_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be16_to_cpu(v);
}

/* The width must match the type. A 64-bit 5 read through this gives its upper half, 0. JSON
   integers arrive as INT32 or INT64 depending on their value, so look at blobmsg_type first. */
static inline uint32_t blobmsg_get_u32(struct blob_attr *attr)
{
	uint32_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blobmsg_get_u64(struct blob_attr *attr)
{
	uint64_t v;
	memcpy(&v, blobmsg_data(attr), sizeof(v));
	return be64_to_cpu(v);
}

static inline double blobmsg_get_double(struct blob_attr *attr)
{
	union { double d; uint64_t u; } v;
	/* Copied as an integer first, because the bits form the right double only after the swap. */
	memcpy(&v.u, blobmsg_data(attr), sizeof(v.u));
	v.u = be64_to_cpu(v.u);
	return v.d;
}

/* A null attribute gives NULL, unlike in the number getters, so an absent optional string can be
   passed straight in. */
static inline char *blobmsg_get_string(struct blob_attr *attr)
{
	if (!attr)
		return NULL;
	return (char *)blobmsg_data(attr);
}

/* Starts after the container's own name header. blob_for_each_attr on a named table would take
   that header for the first member. */
#define blobmsg_for_each_attr(pos, attr, rem) \
	for (rem = (attr) ? blobmsg_data_len(attr) : 0, \
	     pos = (struct blob_attr *)((attr) ? blobmsg_data(attr) : 0); \
	     rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) && \
	     (blob_pad_len(pos) >= sizeof(struct blob_attr)); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif
