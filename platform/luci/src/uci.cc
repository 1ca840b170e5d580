/* uci: read access to the committed configuration from Lua, for what the
 * framework needs before a session exists (its own settings, the menu's
 * conditions). Changes go through rpcd's uci object (luci.model.uci). */
#include "lua_class.h"

#include <string_view>

extern "C" {
#include <uci.h>
}

namespace {

constexpr const char *kMeta = "uci.cursor";

struct Cursor {
	uci_context *ctx;
};

uci_context *check_ctx(lua_State *L)
{
	auto *c = static_cast<Cursor *>(luaL_checkudata(L, 1, kMeta));
	if (!c->ctx)
		luaL_error(L, "uci cursor is closed");
	return c->ctx;
}

// cursor([confdir]) -> cursor
int l_cursor(lua_State *L)
{
	const char *confdir = luaL_optstring(L, 1, nullptr);
	auto *c = static_cast<Cursor *>(lua_newuserdata(L, sizeof(Cursor)));
	c->ctx = uci_alloc_context();
	luaL_getmetatable(L, kMeta);
	lua_setmetatable(L, -2);
	if (!c->ctx)
		return luaL_error(L, "uci: out of memory");
	if (confdir)
		uci_set_confdir(c->ctx, confdir);
	return 1;
}

int l_gc(lua_State *L)
{
	auto *c = static_cast<Cursor *>(luaL_checkudata(L, 1, kMeta));
	if (c->ctx) {
		uci_free_context(c->ctx);
		c->ctx = nullptr;
	}
	return 0;
}

void push_option(lua_State *L, uci_option *o)
{
	if (o->type == UCI_TYPE_STRING) {
		lua_pushstring(L, o->v.string);
		return;
	}
	lua_newtable(L);
	int i = 0;
	uci_element *e;
	uci_foreach_element(&o->v.list, e) {
		lua_pushstring(L, e->name);
		lua_rawseti(L, -2, ++i);
	}
}

// A section as the framework sees it: its options plus .name, .type,
// .anonymous and .index (its place in the package).
void push_section(lua_State *L, uci_section *s, int index)
{
	lua_newtable(L);
	lua_pushstring(L, s->e.name);
	lua_setfield(L, -2, ".name");
	lua_pushstring(L, s->type);
	lua_setfield(L, -2, ".type");
	lua_pushboolean(L, s->anonymous);
	lua_setfield(L, -2, ".anonymous");
	lua_pushinteger(L, index);
	lua_setfield(L, -2, ".index");
	uci_element *e;
	uci_foreach_element(&s->options, e) {
		push_option(L, uci_to_option(e));
		lua_setfield(L, -2, e->name);
	}
}

uci_package *load(uci_context *ctx, const char *config)
{
	uci_package *p = nullptr;
	if (uci_load(ctx, config, &p) != UCI_OK)
		return nullptr;
	return p;
}

// get_all(config [, section]) -> table of sections by name, or one section
int l_get_all(lua_State *L)
{
	uci_context *ctx = check_ctx(L);
	const char *config = luaL_checkstring(L, 2);
	const char *section = luaL_optstring(L, 3, nullptr);
	uci_package *p = load(ctx, config);
	if (!p) {
		lua_pushnil(L);
		return 1;
	}
	int index = 0;
	bool found = false;
	if (!section)
		lua_newtable(L);
	uci_element *e;
	uci_foreach_element(&p->sections, e) {
		uci_section *s = uci_to_section(e);
		if (section) {
			if (std::string_view(e->name) == section) {
				push_section(L, s, index);
				found = true;
				break;
			}
		} else {
			push_section(L, s, index);
			lua_setfield(L, -2, e->name);
		}
		++index;
	}
	uci_unload(ctx, p);
	if (section && !found)
		lua_pushnil(L);
	return 1;
}

// get(config, section [, option]) -> value (a section's type without option)
int l_get(lua_State *L)
{
	uci_context *ctx = check_ctx(L);
	const char *config = luaL_checkstring(L, 2);
	const char *section = luaL_checkstring(L, 3);
	const char *option = luaL_optstring(L, 4, nullptr);
	uci_package *p = load(ctx, config);
	if (!p) {
		lua_pushnil(L);
		return 1;
	}
	uci_section *s = uci_lookup_section(ctx, p, section);
	uci_option *o = (s && option) ? uci_lookup_option(ctx, s, option) : nullptr;
	if (!s || (option && !o))
		lua_pushnil(L);
	else if (o)
		push_option(L, o);
	else
		lua_pushstring(L, s->type);
	uci_unload(ctx, p);
	return 1;
}

const luaL_Reg kMethods[] = {
	{"get_all", l_get_all},
	{"get", l_get},
	{"close", l_gc},
	{"__gc", l_gc},
	{nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
	{"cursor", l_cursor},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_uci(lua_State *L)
{
	return lua_register_class(L, kMeta, kMethods, "uci", kFunctions);
}
