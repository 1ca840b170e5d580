/*
 * Configuration store: packages of typed sections holding options and lists,
 * read from the configuration directory (/etc/config by default) with the
 * pending changes of the save directory (/tmp/.uci) applied on top.
 */
#ifndef UCI_H
#define UCI_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UCI_CONFDIR "/etc/config"
#define UCI_SAVEDIR "/tmp/.uci"

enum uci_return {
	UCI_OK = 0,
	UCI_ERR_MEM,
	UCI_ERR_INVAL,
	UCI_ERR_NOTFOUND,
	UCI_ERR_IO,
	UCI_ERR_PARSE,
	UCI_ERR_DUPLICATE,
	UCI_ERR_UNKNOWN,
	UCI_ERR_LAST
};

/* Circular, doubly linked; an empty list points at itself. */
struct uci_list {
	struct uci_list *next;
	struct uci_list *prev;
};

enum uci_type {
	UCI_TYPE_UNSPEC = 0,
	UCI_TYPE_DELTA = 1,
	UCI_TYPE_PACKAGE = 2,
	UCI_TYPE_SECTION = 3,
	UCI_TYPE_OPTION = 4,
	UCI_TYPE_PATH = 5,
	UCI_TYPE_BACKEND = 6,
	UCI_TYPE_ITEM = 7,
	UCI_TYPE_HOOK = 8
};

enum uci_option_type {
	UCI_TYPE_STRING = 0,
	UCI_TYPE_LIST = 1
};

/* Every node begins with its element; for a list item, name is the value. */
struct uci_element {
	struct uci_list list;
	enum uci_type type;
	char *name;
};

struct uci_context;

struct uci_package {
	struct uci_element e;
	struct uci_list sections;
	struct uci_context *ctx;
	char *path;        /* file the package was read from */
	int n_section;     /* sections ever created; numbers the next unnamed one */
};

struct uci_section {
	struct uci_element e;
	struct uci_list options;
	struct uci_package *package;
	bool anonymous;
	char *type;
};

struct uci_option {
	struct uci_element e;
	struct uci_section *section;
	enum uci_option_type type;
	union {
		struct uci_list list; /* of UCI_TYPE_ITEM elements */
		char *string;
	} v;
};

/* Elements are first in their nodes and lists first in elements. */
#define uci_list_to_element(ptr) ((struct uci_element *)(void *)(ptr))
#define uci_to_package(ptr) ((struct uci_package *)(void *)(ptr))
#define uci_to_section(ptr) ((struct uci_section *)(void *)(ptr))
#define uci_to_option(ptr) ((struct uci_option *)(void *)(ptr))

#define uci_foreach_element(_list, _ptr)                                  \
	for (_ptr = uci_list_to_element((_list)->next);                       \
	     &_ptr->list != (_list);                                          \
	     _ptr = uci_list_to_element(_ptr->list.next))

#define uci_foreach_element_safe(_list, _tmp, _ptr)                       \
	for (_ptr = uci_list_to_element((_list)->next),                       \
	     _tmp = uci_list_to_element(_ptr->list.next);                     \
	     &_ptr->list != (_list);                                          \
	     _ptr = _tmp, _tmp = uci_list_to_element(_ptr->list.next))

#define uci_list_empty(list) ((list)->next == (list))

struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);

int uci_set_confdir(struct uci_context *ctx, const char *dir);
int uci_set_savedir(struct uci_context *ctx, const char *dir);

/*
 * Reads package NAME (or the file NAME when it is an absolute path) with its
 * pending changes. The package stays valid until uci_unload or
 * uci_free_context; loading a package that is already loaded in this context
 * fails with UCI_ERR_DUPLICATE, so earlier pointers into it stay valid.
 */
int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
int uci_unload(struct uci_context *ctx, struct uci_package *package);

struct uci_section *uci_lookup_section(struct uci_context *ctx, struct uci_package *p, const char *name);
struct uci_option *uci_lookup_option(struct uci_context *ctx, struct uci_section *s, const char *name);
/* The value of a string option, NULL for a missing option or a list. */
const char *uci_lookup_option_string(struct uci_context *ctx, struct uci_section *s, const char *name);

/* The last error as "PREFIX: message" on standard error. */
void uci_perror(struct uci_context *ctx, const char *prefix);
/* The same text, malloc'ed into *dest. */
void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *prefix);

#ifdef __cplusplus
}
#endif

#endif
