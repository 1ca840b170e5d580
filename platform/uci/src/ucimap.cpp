// Section mapping over a loaded package. Records and the values the mapping
// allocates for them live until ucimap_cleanup.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <ucimap.h>

#include "uci_list.h"

namespace {

// Owns the strings and lists that one record's fields point to. Blocks are released with free, so
// they must come from malloc, calloc or strdup.
struct Allocs {
    std::vector<void *> blocks;
    ~Allocs() {
        for (void *b : blocks)
            std::free(b);
    }
};

Allocs &allocs_of(ucimap_section_data *sd) { return *static_cast<Allocs *>(sd->allocs); }

using uci::list_add_tail;
using uci::list_del;
using uci::list_init;

// The cast holds only while the list node is the first member of ucimap_section_data.
ucimap_section_data *sdata_of(uci_list *l) { return reinterpret_cast<ucimap_section_data *>(l); }

uci_optmap *option_at(uci_sectionmap *sm, unsigned i) {
    // A non-zero options_size lets the caller's entries be larger structs that begin with a
    // uci_optmap: with 64, entry 2 is at byte 128. Zero means a plain array.
    size_t stride = sm->options_size ? sm->options_size : sizeof(uci_optmap);
    return reinterpret_cast<uci_optmap *>(reinterpret_cast<char *>(sm->options) + i * stride);
}

// One value into *data; false when the value does not fit the option.
bool parse_value(ucimap_section_data *sd, void *section, uci_optmap *om, union ucimap_data *data,
                 const char *value) {
    switch (om->type & UCIMAP_SUBTYPE) {
    case UCIMAP_STRING: {
        // maxlen counts bytes without the terminating zero; 0 or less sets no limit.
        if (om->data.s.maxlen > 0 && std::strlen(value) > size_t(om->data.s.maxlen))
            return false;
        char *copy = strdup(value);
        if (!copy)
            return false;
        allocs_of(sd).blocks.push_back(copy);
        data->s = copy;
        return true;
    }
    case UCIMAP_BOOL: {
        // The words are compared exactly, case included: "yes" is true, while "Yes" matches
        // neither list and is refused.
        static const char *const on[] = {"1", "on", "true", "yes", "enabled"};
        static const char *const off[] = {"0", "off", "false", "no", "disabled"};
        for (const char *w : on)
            if (!std::strcmp(value, w)) {
                data->b = true;
                return true;
            }
        for (const char *w : off)
            if (!std::strcmp(value, w)) {
                data->b = false;
                return true;
            }
        return false;
    }
    case UCIMAP_INT: {
        char *end = nullptr;
        errno = 0;
        // Base 0 stands for 10 here, not for strtol's detection by prefix, so "010" is ten. Empty
        // text, trailing characters as in "12abc" and values outside int are refused.
        long v = std::strtol(value, &end, om->data.i.base ? om->data.i.base : 10);
        if (!*value || *end || errno || v < INT_MIN || v > INT_MAX)
            return false;
        // The limits count only when max is above min, so leaving both at 0 means no limit. With 1
        // and 10, both ends are accepted and 11 is refused.
        if (om->data.i.max > om->data.i.min && (v < om->data.i.min || v > om->data.i.max))
            return false;
        data->i = int(v);
        return true;
    }
    case UCIMAP_CUSTOM:
        return om->parse && om->parse(section, om, data, value) == 0;
    default:
        return false;
    }
}

// Stores one option in the record's field at om->offset. A list option does not fit a plain field
// and leaves it unchanged, while a list field takes either kind.
void fill_option(ucimap_section_data *sd, void *section, uci_optmap *om, uci_option *o) {
    char *field = static_cast<char *>(section) + om->offset;
    if ((om->type & UCIMAP_TYPE) != UCIMAP_LIST) {
        if (o->type != UCI_TYPE_STRING)
            return;
        if ((om->type & UCIMAP_SUBTYPE) == UCIMAP_CUSTOM) {
            // A custom parser stores through DATA, which is the field itself.
            if (om->parse)
                om->parse(section, om, reinterpret_cast<union ucimap_data *>(field), o->v.string);
            return;
        }
        union ucimap_data d;
        std::memset(&d, 0, sizeof d);
        if (!parse_value(sd, section, om, &d, o->v.string))
            return;  // the field keeps what it had
        // Only the member's own size is copied: writing the whole union into a bool field would
        // overwrite the fields after it.
        switch (om->type & UCIMAP_SUBTYPE) {
        case UCIMAP_STRING: std::memcpy(field, &d.s, sizeof d.s); break;
        case UCIMAP_BOOL: std::memcpy(field, &d.b, sizeof d.b); break;
        case UCIMAP_INT: std::memcpy(field, &d.i, sizeof d.i); break;
        default: break;
        }
        return;
    }
    // A list: the items of a list option, or a plain option as one item (or
    // split at blanks with UCIMAP_LIST_AUTO).
    std::vector<std::string> values;
    if (o->type == UCI_TYPE_LIST) {
        uci_element *e;
        uci_foreach_element(&o->v.list, e) values.emplace_back(e->name);
    } else if (om->type & UCIMAP_LIST_AUTO) {
        std::string s = o->v.string;
        size_t i = 0;
        while (i < s.size()) {
            size_t j = s.find_first_of(" \t", i);
            if (j == std::string::npos)
                j = s.size();
            // Runs of blanks give no empty items: "a", two spaces and "b" yield just "a" and "b".
            if (j > i)
                values.push_back(s.substr(i, j - i));
            i = j + 1;
        }
    } else {
        values.emplace_back(o->v.string);
    }
    // Room is made for every value, though some may be refused. n_items starts at 0 through calloc
    // and moves on only after a success, so the next value reuses a refused slot: integers from
    // "1", "x", "3" end as 1, 3 with n_items 2.
    auto *list = static_cast<ucimap_list *>(
        std::calloc(1, sizeof(ucimap_list) + values.size() * sizeof(union ucimap_data)));
    if (!list)
        return;
    allocs_of(sd).blocks.push_back(list);
    for (const auto &v : values)
        if (parse_value(sd, section, om, &list->item[list->n_items], v.c_str()))
            ++list->n_items;
    std::memcpy(field, &list, sizeof list);
}

// The free callback runs first, while the strings and lists in the record are still valid. The
// record itself goes to free, so memory handed out by sm->alloc must come from malloc or its kin.
void free_record(uci_map *map, ucimap_section_data *sd, bool call_free) {
    void *section = ucimap_section_ptr(sd);
    if (call_free && sd->sm->free)
        sd->sm->free(map, section);
    delete static_cast<Allocs *>(sd->allocs);
    std::free(section);
}

}  // namespace

extern "C" {

int ucimap_init(struct uci_map *map) {
    if (!map)
        return -EINVAL;
    list_init(&map->sdata);
    map->parsed = false;
    return 0;
}

int ucimap_parse(struct uci_map *map, struct uci_package *pkg) {
    if (!map || !pkg)
        return -EINVAL;
    // A zero-filled map that never went through ucimap_init is accepted too. A map already in use
    // keeps its records, and the new ones are appended.
    if (!map->sdata.next)
        list_init(&map->sdata);
    uci_list added;
    list_init(&added);
    uci_element *e;
    uci_foreach_element(&pkg->sections, e) {
        uci_section *s = uci_to_section(e);
        uci_sectionmap *sm = nullptr;
        // The first section map with a matching type wins; sections of a type no map names are
        // skipped.
        for (unsigned i = 0; i < map->n_sections && !sm; ++i)
            if (map->sections[i] && !std::strcmp(map->sections[i]->type, s->type))
                sm = map->sections[i];
        if (!sm)
            continue;
        ucimap_section_data *sd;
        if (sm->alloc) {
            sd = sm->alloc(map, sm, s);
        } else {
            // The record is zero-filled, so a field whose option is missing reads as 0 or null
            // unless init sets it.
            void *record = std::calloc(1, sm->alloc_len ? sm->alloc_len : sizeof(ucimap_section_data));
            sd = record ? reinterpret_cast<ucimap_section_data *>(static_cast<char *>(record) + sm->smap_offset)
                        : nullptr;
        }
        if (!sd)
            continue;
        list_init(&sd->list);
        sd->map = map;
        sd->sm = sm;
        sd->done = false;
        sd->allocs = new (std::nothrow) Allocs;
        char *name = strdup(s->e.name);
        if (!sd->allocs || !name) {
            std::free(name);
            free_record(map, sd, false);
            return -ENOMEM;
        }
        allocs_of(sd).blocks.push_back(name);
        sd->section_name = name;
        void *section = ucimap_section_ptr(sd);
        // init runs before the options are read, so its defaults survive where an option is
        // missing or refused. A non-zero return drops this section only, without calling the free
        // callback.
        if (sm->init && sm->init(map, section, s) != 0) {
            free_record(map, sd, false);
            continue;
        }
        for (unsigned i = 0; i < sm->n_options; ++i) {
            uci_optmap *om = option_at(sm, i);
            if (!om->name)
                continue;
            if (uci_option *o = uci_lookup_option(nullptr, s, om->name))
                fill_option(sd, section, om, o);
        }
        list_add_tail(&added, &sd->list);
    }
    // Every section is mapped before the first one is handed on.
    while (added.next != &added) {
        ucimap_section_data *sd = sdata_of(added.next);
        list_del(&sd->list);
        list_add_tail(&map->sdata, &sd->list);
        sd->done = true;
        if (sd->sm->add)
            sd->sm->add(map, ucimap_section_ptr(sd));
    }
    map->parsed = true;
    return 0;
}

void ucimap_cleanup(struct uci_map *map) {
    if (!map || !map->sdata.next)
        return;
    // Each record is unlinked before it is freed, so the free callback sees a list without it. The
    // head ends up empty, and the map can be parsed into again.
    while (map->sdata.next != &map->sdata) {
        ucimap_section_data *sd = sdata_of(map->sdata.next);
        list_del(&sd->list);
        free_record(map, sd, true);
    }
    map->parsed = false;
}

}  // extern "C"
