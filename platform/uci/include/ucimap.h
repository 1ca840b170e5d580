/*
 * Section mapping: turns the sections of a loaded package into records of the
 * caller's own types. A record begins with (or holds, at smap_offset) a
 * struct ucimap_section_data; an option table says which options fill which
 * fields of it.
 *
 *   struct modem {
 *       struct ucimap_section_data map;
 *       const char *modem_id;
 *   };
 *   static struct uci_optmap modem_options[] = {
 *       { UCIMAP_OPTION(struct modem, modem_id), .type = UCIMAP_STRING,
 *         .data = { .s = { .maxlen = 64 } } },
 *   };
 *   static struct uci_sectionmap modem_smap = {
 *       UCIMAP_SECTION(struct modem, map), .type = "modem",
 *       .options = modem_options, .n_options = 1,
 *   };
 *
 * The member order below is the order designated initialisers must follow
 * in C++.
 */
#ifndef UCIMAP_H
#define UCIMAP_H

#include <stdbool.h>
#include <stddef.h>

#include <uci.h>

#ifdef __cplusplus
extern "C" {
/* Members left out of a designated initialiser are zero in C; C++ says so
   explicitly, which also keeps -Wmissing-field-initializers quiet. */
#define UCIMAP_ZERO_ = {}
#else
#define UCIMAP_ZERO_
#endif

enum ucimap_type {
	/* how many values */
	UCIMAP_SIMPLE = 0x00,
	UCIMAP_LIST = 0x10,
	UCIMAP_TYPE = 0xf0,

	/* what each value is */
	UCIMAP_CUSTOM = 0x0,  /* the option's parse callback decides */
	UCIMAP_STRING = 0x1,  /* char *, a copy owned by the mapping */
	UCIMAP_BOOL = 0x2,    /* bool */
	UCIMAP_INT = 0x3,     /* int */
	UCIMAP_SUBTYPE = 0x0f,

	/* a plain option of a list field is split at blanks into items */
	UCIMAP_LIST_AUTO = 0x0100,
	UCIMAP_FLAGS = 0xff00
};

union ucimap_data {
	int i;
	bool b;
	char *s;
	void *ptr;
};

/* The field of a UCIMAP_LIST option: a pointer to this, owned by the mapping. */
struct ucimap_list {
	int n_items;
	union ucimap_data item[];
};

struct uci_map;
struct uci_sectionmap;
struct uci_optmap;

struct ucimap_section_data {
	struct uci_list list;        /* in the map, file order */
	struct uci_map *map;
	struct uci_sectionmap *sm;
	const char *section_name;    /* a copy: valid after the package is unloaded */
	void *allocs;                /* what the mapping allocated for this record */
	bool done;                   /* options filled, add called */
};

struct uci_optmap {
	unsigned int offset UCIMAP_ZERO_;  /* of the field in the record */
	const char *name UCIMAP_ZERO_;     /* option name */
	enum ucimap_type type UCIMAP_ZERO_;
	/* UCIMAP_CUSTOM: store STRING into *data (or reject it with non-zero) */
	int (*parse)(void *section, struct uci_optmap *om, union ucimap_data *data, const char *string) UCIMAP_ZERO_;
	union {
		struct {
			int base;    /* 0: decimal */
			int min;     /* range taken only when max > min */
			int max;
		} i;
		struct {
			int maxlen;  /* longer values are ignored; 0: any length */
		} s;
	} data UCIMAP_ZERO_;
};

struct uci_sectionmap {
	size_t alloc_len UCIMAP_ZERO_;           /* record size, for the default allocator */
	unsigned int smap_offset UCIMAP_ZERO_;   /* of the ucimap_section_data in the record */
	const char *type UCIMAP_ZERO_;           /* section type mapped */

	/* A new zeroed record; returns its section data (NULL skips the section).
	   Without it the mapping callocs alloc_len bytes. The record is released
	   with free(), so it must come from malloc/calloc. */
	struct ucimap_section_data *(*alloc)(struct uci_map *map, struct uci_sectionmap *sm,
	                                     struct uci_section *s) UCIMAP_ZERO_;
	/* Before the options are filled; may preset fields. Non-zero drops the section. */
	int (*init)(struct uci_map *map, void *section, struct uci_section *s) UCIMAP_ZERO_;
	/* Once every section of the package is mapped, in file order. */
	int (*add)(struct uci_map *map, void *section) UCIMAP_ZERO_;
	/* At cleanup, before the record and its mapped values are released. */
	int (*free)(struct uci_map *map, void *section) UCIMAP_ZERO_;

	struct uci_optmap *options UCIMAP_ZERO_;
	unsigned int n_options UCIMAP_ZERO_;
	unsigned int options_size UCIMAP_ZERO_;  /* stride of the table when entries embed uci_optmap; 0: sizeof */
};

struct uci_map {
	struct uci_sectionmap **sections UCIMAP_ZERO_;
	unsigned int n_sections UCIMAP_ZERO_;
	bool parsed UCIMAP_ZERO_;
	void *priv UCIMAP_ZERO_;     /* the caller's */

	struct uci_list sdata UCIMAP_ZERO_;  /* every mapped record, file order */
};

#define UCIMAP_OPTION(_type, _field) \
	.offset = offsetof(_type, _field), \
	.name = #_field

#define UCIMAP_SECTION(_type, _field) \
	.alloc_len = sizeof(_type), \
	.smap_offset = offsetof(_type, _field)

/* The record that holds section data SD. */
#define ucimap_section_ptr(sd) ((void *)((char *)(sd) - (sd)->sm->smap_offset))

int ucimap_init(struct uci_map *map);
int ucimap_parse(struct uci_map *map, struct uci_package *pkg);
void ucimap_cleanup(struct uci_map *map);

#ifdef __cplusplus
}
#endif

#endif
