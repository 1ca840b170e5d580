/*
 * Blob attributes: a type id and a length packed in one 32-bit big-endian
 * word, followed by the payload, padded to 4 bytes. Nested attributes are
 * attributes whose payload is a run of attributes.
 */
#ifndef LIBUBOX_BLOB_H
#define LIBUBOX_BLOB_H

#include <stdbool.h>
#include <stdint.h>
#include <stddef.h>
#include <string.h>

/* Byte order of the encoded form: big-endian, whatever the host. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define cpu_to_be16(x) ((uint16_t)(x))
/* On a big-endian host the encoded form equals the host form, so these only fix the width of the
   value. */
#define cpu_to_be32(x) ((uint32_t)(x))
#define cpu_to_be64(x) ((uint64_t)(x))
#else
/* The inner cast cuts the argument to 16 bits before the swap, and the outer one keeps the result
   from staying a wider type: 0x1234 becomes 0x3412. */
#define cpu_to_be16(x) ((uint16_t)__builtin_bswap16((uint16_t)(x)))
#define cpu_to_be32(x) ((uint32_t)__builtin_bswap32((uint32_t)(x)))
#define cpu_to_be64(x) ((uint64_t)__builtin_bswap64((uint64_t)(x)))
#endif
/* Swapping bytes twice gives the first value back, so one macro serves both directions. */
#define be16_to_cpu(x) cpu_to_be16(x)
#define be32_to_cpu(x) cpu_to_be32(x)
#define be64_to_cpu(x) cpu_to_be64(x)

#ifdef __cplusplus
extern "C" {
#endif

#define BLOB_COOKIE		0x01234567

enum {
	BLOB_ATTR_UNSPEC,
	BLOB_ATTR_NESTED,
	BLOB_ATTR_BINARY,
	BLOB_ATTR_STRING,
	BLOB_ATTR_INT8,
	BLOB_ATTR_INT16,
	BLOB_ATTR_INT32,
	BLOB_ATTR_INT64,
	BLOB_ATTR_DOUBLE,
	BLOB_ATTR_LAST
};

/* Bit 31 is the extended flag, bits 24 to 30 the id, and the low 24 bits the length with header.
   An id can thus be at most 127 and a length at most 16777215. Id 3 with 5 payload bytes is stored
   as 0x03000009, since 4 + 5 = 9. */
#define BLOB_ATTR_ID_MASK	0x7f000000
#define BLOB_ATTR_ID_SHIFT	24
#define BLOB_ATTR_LEN_MASK	0x00ffffff
#define BLOB_ATTR_ALIGN		4
#define BLOB_ATTR_EXTENDED	0x80000000

/* Just the header: sizeof is 4, and the payload follows without a gap. Packed also drops the
   alignment requirement, so an attribute may be read at any address. */
struct blob_attr {
	uint32_t id_len;
	char data[];
} __attribute__((packed));

struct blob_attr_info {
	unsigned int type;
	unsigned int minlen;
	unsigned int maxlen;
	bool (*validate)(const struct blob_attr_info *, struct blob_attr *);
};

struct blob_buf {
	struct blob_attr *head;
	bool (*grow)(struct blob_buf *buf, int minlen);
	int buflen;
	void *buf;
};

/* Casts const away, so a payload reached through a const attribute can be written; the caller has
   to respect the constness. */
static inline void *blob_data(const struct blob_attr *attr)
{
	return (void *)attr->data;
}

static inline unsigned int blob_id(const struct blob_attr *attr)
{
	/* The mask drops the extended flag, so a word of 0x83000009 and one of 0x03000009 both give id
	   3. */
	return (be32_to_cpu(attr->id_len) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}

static inline bool blob_is_extended(const struct blob_attr *attr)
{
	/* Swaps the constant instead of the stored word; the test is the same, and on little-endian
	   hosts the swap can be done at compile time. */
	return !!(attr->id_len & cpu_to_be32(BLOB_ATTR_EXTENDED));
}

/* Length of the attribute with its header, without padding. */
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
	return be32_to_cpu(attr->id_len) & BLOB_ATTR_LEN_MASK;
}

/* Length of the payload. */
static inline size_t blob_len(const struct blob_attr *attr)
{
	/* Needs a raw length of at least 4. The arithmetic is unsigned, so a smaller one would wrap
	   round to a huge payload length. */
	return blob_raw_len(attr) - sizeof(struct blob_attr);
}

/* Length of the attribute with its header and padding. */
static inline size_t blob_pad_len(const struct blob_attr *attr)
{
	size_t len = blob_raw_len(attr);
	/* Rounds up to the next multiple of 4: 9 gives 12, while 8 stays 8. The cast makes the
	   inverted mask as wide as size_t, so no high bits are lost. */
	return (len + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}

static inline uint8_t blob_get_u8(const struct blob_attr *attr)
{
	return *((const uint8_t *)attr->data);
}

/* Like the other fixed-width getters, this trusts the caller that the payload is long enough; the
   length is not looked at. */
static inline uint16_t blob_get_u16(const struct blob_attr *attr)
{
	uint16_t v;
	memcpy(&v, attr->data, sizeof(v));
	return be16_to_cpu(v);
}

static inline uint32_t blob_get_u32(const struct blob_attr *attr)
{
	uint32_t v;
	memcpy(&v, attr->data, sizeof(v));
	return be32_to_cpu(v);
}

static inline uint64_t blob_get_u64(const struct blob_attr *attr)
{
	uint64_t v;
	/* The payload starts 4 bytes into the attribute, so a 64-bit value need not lie on an 8-byte
	   boundary; memcpy reads it without an alignment demand. */
	memcpy(&v, attr->data, sizeof(v));
	return be64_to_cpu(v);
}

/* The signed getters reuse the unsigned ones and reinterpret the bits: a stored 0xff comes back as
   -1. */
static inline int8_t blob_get_int8(const struct blob_attr *attr) { return (int8_t)blob_get_u8(attr); }
static inline int16_t blob_get_int16(const struct blob_attr *attr) { return (int16_t)blob_get_u16(attr); }
static inline int32_t blob_get_int32(const struct blob_attr *attr) { return (int32_t)blob_get_u32(attr); }
static inline int64_t blob_get_int64(const struct blob_attr *attr) { return (int64_t)blob_get_u64(attr); }

/* Points into the attribute and does not look for a terminator, so the payload must contain its
   own NUL, as blob_put_string stores it. */
static inline const char *blob_get_string(const struct blob_attr *attr)
{
	return attr->data;
}

/* Steps by the padded length, because the next header starts on a 4-byte boundary. It cannot tell
   where the run ends; the loops below track that with rem. */
static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
	return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

void blob_fill_pad(struct blob_attr *attr);
void blob_set_raw_len(struct blob_attr *attr, unsigned int len);
bool blob_attr_equal(const struct blob_attr *a1, const struct blob_attr *a2);
int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);
bool blob_buf_grow(struct blob_buf *buf, int required);
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
bool blob_check_type(const void *ptr, unsigned int len, int type);
int blob_parse(struct blob_attr *attr, struct blob_attr **data,
	       const struct blob_attr_info *info, int max);
struct blob_attr *blob_memdup(struct blob_attr *attr);
struct blob_attr *blob_put_raw(struct blob_buf *buf, const void *ptr, unsigned int len);

/* The terminating NUL is part of the payload, so "abc" takes 4 bytes. str must not be null, as
   strlen reads it. */
static inline struct blob_attr *blob_put_string(struct blob_buf *buf, int id, const char *str)
{
	return blob_put(buf, id, str, strlen(str) + 1);
}

static inline struct blob_attr *blob_put_u8(struct blob_buf *buf, int id, uint8_t val)
{
	return blob_put(buf, id, &val, sizeof(val));
}

/* The parameter is a private copy, so it can be swapped in place before its bytes go out in the
   order blob_get_u16 expects. */
static inline struct blob_attr *blob_put_u16(struct blob_buf *buf, int id, uint16_t val)
{
	val = cpu_to_be16(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u32(struct blob_buf *buf, int id, uint32_t val)
{
	val = cpu_to_be32(val);
	return blob_put(buf, id, &val, sizeof(val));
}

static inline struct blob_attr *blob_put_u64(struct blob_buf *buf, int id, uint64_t val)
{
	val = cpu_to_be64(val);
	return blob_put(buf, id, &val, sizeof(val));
}

/* Signed values can share the unsigned writers: the conversion keeps the two's complement bits,
   and the blob_get_int getters turn them back. */
#define blob_put_int8	blob_put_u8
#define blob_put_int16	blob_put_u16
#define blob_put_int32	blob_put_u32
#define blob_put_int64	blob_put_u64

/* The caller sets rem to the byte count of the run, and the loop uses it up: padded lengths 12 and
   8 take 20 to 8 and then 0. The header must fit before its length is read, and a padded length of
   0 ends the loop instead of repeating forever. In the step, rem shrinks first, since it needs the
   length of the old pos. A malformed attribute ends the walk silently, leaving rem above 0. */
#define __blob_for_each_attr(pos, attr, rem) \
	for (pos = (struct blob_attr *)(attr); \
	     rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) && \
	     (blob_pad_len(pos) >= sizeof(struct blob_attr)); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

/* Sets rem itself from the container's payload; a null attr gives 0 and no pass. attr is evaluated
   more than once, so it should have no side effects. */
#define blob_for_each_attr(pos, attr, rem) \
	for (rem = (attr) ? blob_len(attr) : 0, \
	     pos = (struct blob_attr *)((attr) ? blob_data(attr) : 0); \
	     rem >= sizeof(struct blob_attr) && (blob_pad_len(pos) <= rem) && \
	     (blob_pad_len(pos) >= sizeof(struct blob_attr)); \
	     rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif
