/* The shape of the C modules that hand out objects (bus connections, store
 * cursors): a metatable of methods and a module table of functions. */
#ifndef LUA_CLASS_H
#define LUA_CLASS_H

#include <lua.hpp>

/* Registers the metatable `meta` (its own __index) with `methods`, then the
 * module `name` with `functions`, which is left on the stack. */
inline int lua_register_class(lua_State *L, const char *meta, const luaL_Reg *methods,
			      const char *name, const luaL_Reg *functions)
{
	luaL_newmetatable(L, meta);
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	luaL_register(L, nullptr, methods);
	lua_pop(L, 1);
	luaL_register(L, name, functions);
	return 1;
}

#endif
