/* The headers as a C program uses them: designated initialisers, the
   iteration macros, the mapping's helper macros. */
#include <string.h>

#include <uci.h>
#include <ucimap.h>

struct c_record {
	struct ucimap_section_data map;
	const char *name;
	int count;
};

static struct uci_optmap c_options[] = {
	{ UCIMAP_OPTION(struct c_record, name), .type = UCIMAP_STRING, .data.s.maxlen = 8 },
	{ UCIMAP_OPTION(struct c_record, count), .type = UCIMAP_INT },
};

static struct uci_sectionmap c_section = {
	UCIMAP_SECTION(struct c_record, map),
	.type = "item",
	.options = c_options,
	.n_options = sizeof(c_options) / sizeof(c_options[0]),
};

static struct uci_sectionmap *c_sections[] = { &c_section };

/* Sum of `count` over the `item` sections whose name maps; -1 on failure. */
int uci_header_check_sum(const char *confdir, const char *package)
{
	struct uci_map map = { .sections = c_sections, .n_sections = 1 };
	struct uci_context *ctx = uci_alloc_context();
	struct uci_package *p = NULL;
	struct uci_list *l;
	int sum = 0;

	if (!ctx)
		return -1;
	uci_set_confdir(ctx, confdir);
	if (uci_load(ctx, package, &p) != UCI_OK) {
		uci_free_context(ctx);
		return -1;
	}
	ucimap_init(&map);
	ucimap_parse(&map, p);
	for (l = map.sdata.next; l != &map.sdata; l = l->next) {
		struct ucimap_section_data *sd = (struct ucimap_section_data *)l;
		struct c_record *r = ucimap_section_ptr(sd);
		if (r->name && strlen(r->name) <= 8)
			sum += r->count;
	}
	ucimap_cleanup(&map);
	uci_free_context(ctx);
	return sum;
}
