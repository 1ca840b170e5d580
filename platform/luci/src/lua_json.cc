/*
 * Converts values between the Lua stack and json-c trees, recursively in both directions.
 * lua_to_json starts convert at depth 0, and for each table array_length decides whether it
 * becomes an array or an object. The tree it returns belongs to the caller, who releases it with
 * json_object_put. lua_push_json walks a tree it does not own and leaves one value on the stack
 * per call. An empty Lua table becomes an object, so an empty JSON array does not survive a round
 * trip.
 */
#include "lua_json.h"

#include <cmath>

namespace {

// Tables nest at most this deep; deeper ones (or cycles) are cut off as null.
constexpr int kMaxDepth = 64;

// The length of the table at `index` as an array, or -1 when it is not one.
int array_length(lua_State *L, int index)
{
	// Keys are unique, so whole keys from 1 up have no gap exactly when their count equals the
	// largest. Keys 1, 2 and 4 give count 3 and max 4, hence -1.
	int max = 0, count = 0;
	lua_pushnil(L);
	while (lua_next(L, index) != 0) {
		// Drops the value but keeps the key, which lua_next needs to go on.
		lua_pop(L, 1);
		if (lua_type(L, -1) != LUA_TNUMBER) {
			lua_pop(L, 1);
			return -1;
		}
		double k = lua_tonumber(L, -1);
		if (k < 1 || k != std::floor(k)) {
			lua_pop(L, 1);
			return -1;
		}
		if (k > max)
			max = static_cast<int>(k);
		++count;
	}
	return (count > 0 && count == max) ? max : -1;
}

json_object *convert(lua_State *L, int index, int depth)
{
	// Made absolute, because the pushes below would shift what a negative index refers to.
	if (index < 0)
		index = lua_gettop(L) + index + 1;
	switch (lua_type(L, index)) {
	case LUA_TBOOLEAN:
		return json_object_new_boolean(lua_toboolean(L, index));
	case LUA_TNUMBER: {
		double d = lua_tonumber(L, index);
		// Whole numbers in the range a double holds exactly are written as integers, so 3 does not
		// become 3.0.
		if (d == std::floor(d) && std::fabs(d) < 9.0e15)
			return json_object_new_int64(static_cast<int64_t>(d));
		return json_object_new_double(d);
	}
	case LUA_TSTRING: {
		size_t len;
		const char *s = lua_tolstring(L, index, &len);
		return json_object_new_string_len(s, static_cast<int>(len));
	}
	case LUA_TTABLE: {
		if (depth >= kMaxDepth)
			return nullptr;
		int n = array_length(L, index);
		if (n > 0) {
			json_object *arr = json_object_new_array();
			for (int i = 1; i <= n; ++i) {
				lua_rawgeti(L, index, i);
				// The array takes over the reference to the new element.
				json_object_array_add(arr, convert(L, -1, depth + 1));
				lua_pop(L, 1);
			}
			return arr;
		}
		json_object *obj = json_object_new_object();
		lua_pushnil(L);
		while (lua_next(L, index) != 0) {
			// Keys as text; a number key is copied so lua_next keeps its place.
			lua_pushvalue(L, -2);
			const char *key = lua_tostring(L, -1);
			if (key)
				json_object_object_add(obj, key, convert(L, -2, depth + 1));
			lua_pop(L, 2);
		}
		return obj;
	}
	default:
		return nullptr;
	}
}

} // namespace

json_object *lua_to_json(lua_State *L, int index)
{
	return convert(L, index, 0);
}

void lua_push_json(lua_State *L, json_object *obj)
{
	// Asked for at every level, since each one leaves its table, and for objects the key, on the
	// stack while it recurses.
	luaL_checkstack(L, 4, "JSON nests too deep");
	switch (json_object_get_type(obj)) {
	case json_type_null:
		// Inside an object this leaves the key out, and inside an array it leaves a hole.
		lua_pushnil(L);
		break;
	case json_type_boolean:
		lua_pushboolean(L, json_object_get_boolean(obj));
		break;
	case json_type_int:
		lua_pushnumber(L, static_cast<lua_Number>(json_object_get_int64(obj)));
		break;
	case json_type_double:
		lua_pushnumber(L, json_object_get_double(obj));
		break;
	case json_type_string:
		lua_pushlstring(L, json_object_get_string(obj),
				json_object_get_string_len(obj));
		break;
	case json_type_array: {
		size_t n = json_object_array_length(obj);
		lua_createtable(L, static_cast<int>(n), 0);
		for (size_t i = 0; i < n; ++i) {
			lua_push_json(L, json_object_array_get_idx(obj, i));
			lua_rawseti(L, -2, static_cast<int>(i + 1));
		}
		break;
	}
	case json_type_object:
		lua_newtable(L);
		json_object_object_foreach(obj, key, val) {
			lua_pushstring(L, key);
			lua_push_json(L, val);
			lua_rawset(L, -3);
		}
		break;
	}
}
