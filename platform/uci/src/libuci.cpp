// The C interface: packages are parsed into the store's model, then mirrored
// into the platform's linked node structures, which point into the model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include <uci.h>

#include "store.h"
#include "uci_list.h"

namespace {

using uci::list_add_tail;
using uci::list_init;

// One loaded package: the C nodes and the model whose strings they point at.
// Deques keep the nodes in place as they grow.
struct LoadedPackage {
    // Callers hold the address of pkg as their handle, and the sections point back to it. A
    // LoadedPackage therefore lives on the heap and must not be copied or moved once built.
    uci_package pkg{};
    uci::Package model;
    std::string path;
    std::deque<uci_section> sections;
    std::deque<uci_option> options;
    std::deque<uci_element> items;

    void build(uci_context *ctx);
};

}  // namespace

struct uci_context {
    uci::Dirs dirs;
    int err = UCI_OK;
    std::string detail;
    std::deque<std::unique_ptr<LoadedPackage>> packages;

    // Success goes through here too: fail(UCI_OK) clears the code and detail left by an earlier
    // call, and the code is handed back so that callers can return it directly.
    int fail(int code, std::string d = {}) {
        err = code;
        detail = std::move(d);
        return code;
    }
};

// Run once, after model and path have their final contents: the nodes keep raw data() pointers,
// and changing or moving a string afterwards could leave them dangling.
void LoadedPackage::build(uci_context *ctx) {
    list_init(&pkg.e.list);
    pkg.e.type = UCI_TYPE_PACKAGE;
    pkg.e.name = model.name.data();
    list_init(&pkg.sections);
    pkg.ctx = ctx;
    pkg.path = path.data();
    pkg.n_section = int(model.n_section);
    for (auto &s : model.sections) {
        uci_section &cs = sections.emplace_back();
        cs.e.type = UCI_TYPE_SECTION;
        cs.e.name = s.name.data();
        list_init(&cs.options);
        cs.package = &pkg;
        cs.anonymous = s.anonymous;
        cs.type = s.type.data();
        list_add_tail(&pkg.sections, &cs.e.list);
        for (auto &o : s.options) {
            uci_option &co = options.emplace_back();
            co.e.type = UCI_TYPE_OPTION;
            co.e.name = o.name.data();
            co.section = &cs;
            // type tells readers which member of v is filled in: list for a list option, string
            // otherwise.
            if (o.is_list) {
                co.type = UCI_TYPE_LIST;
                list_init(&co.v.list);
                for (auto &item : o.items) {
                    uci_element &ce = items.emplace_back();
                    ce.type = UCI_TYPE_ITEM;
                    ce.name = item.data();
                    list_add_tail(&co.v.list, &ce.list);
                }
            } else {
                co.type = UCI_TYPE_STRING;
                co.v.string = o.value.data();
            }
            list_add_tail(&cs.options, &co.e.list);
        }
    }
}

extern "C" {

struct uci_context *uci_alloc_context(void) { return new (std::nothrow) uci_context; }

// This destroys the loaded packages as well, so package, section and option pointers obtained
// through the context die with it. A null context is accepted, as delete ignores null.
void uci_free_context(struct uci_context *ctx) { delete ctx; }

int uci_set_confdir(struct uci_context *ctx, const char *dir) {
    // Without a context there is nowhere to record the error, so only the code is returned. A null
    // or empty dir leaves the current directory in place.
    if (!ctx || !dir || !*dir)
        return ctx ? ctx->fail(UCI_ERR_INVAL) : UCI_ERR_INVAL;
    ctx->dirs.confdir = dir;
    return ctx->fail(UCI_OK);
}

int uci_set_savedir(struct uci_context *ctx, const char *dir) {
    if (!ctx || !dir || !*dir)
        return ctx ? ctx->fail(UCI_ERR_INVAL) : UCI_ERR_INVAL;
    ctx->dirs.savedir = dir;
    return ctx->fail(UCI_OK);
}

int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package) {
    if (!ctx)
        return UCI_ERR_INVAL;
    if (!name || !*name)
        return ctx->fail(UCI_ERR_INVAL);
    try {
        auto lp = std::make_unique<LoadedPackage>();
        std::string n = name;
        // An absolute path names the file itself and its last component becomes the package name:
        // "/tmp/network" gives "network". "/tmp/" gives an empty name, which valid_package
        // refuses.
        if (n[0] == '/') {
            lp->path = n;
            std::string base = n.substr(n.rfind('/') + 1);
            if (!uci::valid_package(base))
                return ctx->fail(UCI_ERR_INVAL);
            lp->model = uci::read_file(n, base);
        } else {
            lp->path = uci::package_path(ctx->dirs.confdir, n);
            lp->model = uci::load(ctx->dirs, n);
        }
        // Packages are told apart by model name, not by path; a loaded one has to be unloaded
        // before its name can be loaded again.
        for (const auto &other : ctx->packages)
            if (other->model.name == lp->model.name)
                return ctx->fail(UCI_ERR_DUPLICATE);
        lp->build(ctx);
        if (package)
            *package = &lp->pkg;
        // Moving the unique_ptr hands over ownership but leaves the LoadedPackage where it is, so
        // the pointers set up by build stay valid.
        ctx->packages.push_back(std::move(lp));
        return ctx->fail(UCI_OK);
    } catch (const uci::Error &e) {
        // Error derives from std::exception, so its handler must come before the general one or
        // its code and detail would be lost. The handlers also keep these exceptions from crossing
        // into C callers.
        return ctx->fail(e.code(), e.detail());
    } catch (const std::bad_alloc &) {
        return ctx->fail(UCI_ERR_MEM);
    } catch (const std::exception &) {
        return ctx->fail(UCI_ERR_UNKNOWN);
    }
}

int uci_unload(struct uci_context *ctx, struct uci_package *package) {
    if (!ctx || !package)
        return UCI_ERR_INVAL;
    for (auto it = ctx->packages.begin(); it != ctx->packages.end(); ++it)
        if (&(*it)->pkg == package) {
            ctx->packages.erase(it);
            return ctx->fail(UCI_OK);
        }
    return ctx->fail(UCI_ERR_NOTFOUND);
}

// The first match in file order is returned. A hit leaves ctx->err as it was, so callers should
// test the returned pointer, not the error code.
struct uci_section *uci_lookup_section(struct uci_context *ctx, struct uci_package *p, const char *name) {
    if (!p || !name)
        return nullptr;
    uci_element *e;
    uci_foreach_element(&p->sections, e) {
        if (!std::strcmp(e->name, name))
            return uci_to_section(e);
    }
    if (ctx)
        ctx->fail(UCI_ERR_NOTFOUND);
    return nullptr;
}

struct uci_option *uci_lookup_option(struct uci_context *ctx, struct uci_section *s, const char *name) {
    if (!s || !name)
        return nullptr;
    uci_element *e;
    uci_foreach_element(&s->options, e) {
        if (!std::strcmp(e->name, name))
            return uci_to_option(e);
    }
    if (ctx)
        ctx->fail(UCI_ERR_NOTFOUND);
    return nullptr;
}

// A list option gives null just like a missing one. The string belongs to the loaded package and
// lasts no longer than it does.
const char *uci_lookup_option_string(struct uci_context *ctx, struct uci_section *s, const char *name) {
    uci_option *o = uci_lookup_option(ctx, s, name);
    if (!o || o->type != UCI_TYPE_STRING)
        return nullptr;
    return o->v.string;
}

void uci_get_errorstr(struct uci_context *ctx, char **dest, const char *prefix) {
    std::string text;
    if (prefix && *prefix)
        text = std::string(prefix) + ": ";
    int code = ctx ? ctx->err : UCI_ERR_INVAL;
    text += uci::error_text(code);
    if (ctx && !ctx->detail.empty())
        text += " " + ctx->detail;
    if (dest)
        *dest = strdup(text.c_str());
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void uci_perror(struct uci_context *ctx, const char *prefix) { uci_get_errorstr(ctx, nullptr, prefix); }

}  // extern "C"
