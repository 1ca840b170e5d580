/* luci.jsonc: JSON text to Lua values and back, over json-c. */
#include "lua_json.h"

namespace {

// stringify(value [, pretty]) -> text
int l_stringify(lua_State *L)
{
	luaL_checkany(L, 1);
	int flags = lua_toboolean(L, 2) ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
	json_object *obj = lua_to_json(L, 1);
	lua_pushstring(L, obj ? json_object_to_json_string_ext(obj, flags | JSON_C_TO_STRING_NOSLASHESCAPE)
			      : "null");
	json_object_put(obj);
	return 1;
}

// parse(text) -> value, or nil and the parser's message
int l_parse(lua_State *L)
{
	size_t len;
	const char *text = luaL_checklstring(L, 1, &len);
	json_tokener *tok = json_tokener_new();
	json_object *obj = json_tokener_parse_ex(tok, text, static_cast<int>(len));
	json_tokener_error err = json_tokener_get_error(tok);
	// A complete value must use the whole text (blanks aside).
	size_t used = json_tokener_get_parse_end(tok);
	json_tokener_free(tok);
	if (err == json_tokener_success) {
		while (used < len && (text[used] == ' ' || text[used] == '\n' ||
				      text[used] == '\r' || text[used] == '\t'))
			++used;
		if (used != len)
			err = json_tokener_error_parse_unexpected;
	} else if (err == json_tokener_continue) {
		err = json_tokener_error_parse_eof;
	}
	if (err != json_tokener_success) {
		json_object_put(obj);
		lua_pushnil(L);
		lua_pushstring(L, json_tokener_error_desc(err));
		return 2;
	}
	lua_push_json(L, obj);
	json_object_put(obj);
	return 1;
}

const luaL_Reg kFunctions[] = {
	{"stringify", l_stringify},
	{"parse", l_parse},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_luci_jsonc(lua_State *L)
{
	luaL_register(L, "luci.jsonc", kFunctions);
	return 1;
}
