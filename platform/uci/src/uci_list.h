// The operations on struct uci_list that the C mirror and the mapping share.
#pragma once

#include <uci.h>

namespace uci {

inline void list_init(uci_list *l) { l->next = l->prev = l; }

inline void list_add_tail(uci_list *head, uci_list *node) {
    node->prev = head->prev;
    node->next = head;
    head->prev->next = node;
    head->prev = node;
}

inline void list_del(uci_list *node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    list_init(node);
}

}  // namespace uci
