/* Lua values to and from json-c objects, shared by the JSON module and the
 * bus module (which speaks blob messages through their JSON form). */
#ifndef LUA_JSON_H
#define LUA_JSON_H

#include <json-c/json.h>
#include <lua.hpp>

/* A new json-c object for the value at `index` (nil, booleans, numbers,
 * strings, tables; anything else becomes null). A table whose keys are
 * exactly 1..n with n > 0 is an array, any other table an object. */
json_object *lua_to_json(lua_State *L, int index);

/* Pushes the Lua form of `obj`; JSON null becomes nil. */
void lua_push_json(lua_State *L, json_object *obj);

#endif
