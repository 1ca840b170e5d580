/* Intrusive doubly linked lists: the list head lives inside each record. */
#ifndef LIBUBOX_LIST_H
#define LIBUBOX_LIST_H

#include <stddef.h>
#include <stdbool.h>

#ifndef container_of
/* Goes from a member back to its record by subtracting the member's offset: with the member at
   offset 16, 0x1010 gives 0x1000. The char cast makes the subtraction count bytes. */
#define container_of(ptr, type, member) \
	((type *)((char *)(ptr) - offsetof(type, member)))
#endif

/* The list is a ring through its head, so linked entries have no null links and insertion and
   removal need no special case at the ends. */
struct list_head {
	struct list_head *next;
	struct list_head *prev;
};

/* An empty head points at itself both ways; a zeroed one is not a valid empty list. */
#define LIST_HEAD_INIT(name) { &(name), &(name) }
#undef LIST_HEAD
#define LIST_HEAD(name) struct list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(struct list_head *list)
{
	list->next = list->prev = list;
}

static inline bool list_empty(const struct list_head *head)
{
	return head->next == head;
}

static inline bool list_is_first(const struct list_head *list, const struct list_head *head)
{
	return list->prev == head;
}

static inline bool list_is_last(const struct list_head *list, const struct list_head *head)
{
	return list->next == head;
}

/* prev and next must be neighbours. In an empty list both are the head, and the same four writes
   link the entry on both sides. */
static inline void _list_insert(struct list_head *_new, struct list_head *prev, struct list_head *next)
{
	next->prev = _new;
	_new->next = next;
	_new->prev = prev;
	prev->next = _new;
}

/* Inserts at the front, so repeated calls yield the reverse order; list_add_tail keeps the order
   of insertion. */
static inline void list_add(struct list_head *_new, struct list_head *head)
{
	_list_insert(_new, head, head->next);
}

static inline void list_add_tail(struct list_head *_new, struct list_head *head)
{
	_list_insert(_new, head->prev, head);
}

static inline void list_del(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	/* The null links mark the entry as unlinked. list_empty is false on it, and a second list_del
	   would go through a null pointer; list_del_init leaves an entry that can be tested or removed
	   again. */
	entry->next = entry->prev = NULL;
}

static inline void list_del_init(struct list_head *entry)
{
	entry->next->prev = entry->prev;
	entry->prev->next = entry->next;
	INIT_LIST_HEAD(entry);
}

static inline void list_move(struct list_head *list, struct list_head *head)
{
	list_del(list);
	list_add(list, head);
}

static inline void list_move_tail(struct list_head *list, struct list_head *head)
{
	list_del(list);
	list_add_tail(list, head);
}

#define list_entry(ptr, type, field) container_of(ptr, type, field)
/* Check list_empty first: on an empty list this computes a record address from the head itself,
   where there is no record. */
#define list_first_entry(ptr, type, field) list_entry((ptr)->next, type, field)
#define list_last_entry(ptr, type, field) list_entry((ptr)->prev, type, field)

/* The step reads p->next after the body, so the body must not unlink or free p; the safe form
   fetches the successor beforehand. */
#define list_for_each(p, head) \
	for (p = (head)->next; p != (head); p = p->next)

#define list_for_each_safe(p, n, head) \
	for (p = (head)->next, n = p->next; p != (head); p = n, n = p->next)

/* Ends when the embedded link is the head. After a full pass p is no real record and must not be
   used. */
#define list_for_each_entry(p, h, field) \
	for (p = container_of((h)->next, __typeof__(*p), field); &p->field != (h); \
	     p = container_of(p->field.next, __typeof__(*p), field))

/* The body may remove or free p, but not n, which has already been picked as the next record. */
#define list_for_each_entry_safe(p, n, h, field) \
	for (p = container_of((h)->next, __typeof__(*p), field), \
	     n = container_of(p->field.next, __typeof__(*p), field); &p->field != (h); \
	     p = n, n = container_of(n->field.next, __typeof__(*n), field))

#define list_for_each_entry_reverse(p, h, field) \
	for (p = container_of((h)->prev, __typeof__(*p), field); &p->field != (h); \
	     p = container_of(p->field.prev, __typeof__(*p), field))

#endif
