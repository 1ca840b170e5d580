/* /usr/bin/lua: runs a Lua 5.1 script (the web framework's CGI and tools)
 * with the framework's module directory first on the search paths. */
#include <lua.hpp>

#include <cstdio>

namespace {

constexpr const char *kSetup =
	"package.path = '/usr/lib/lua/?.lua;/usr/lib/lua/?/init.lua;' .. package.path\n"
	"package.cpath = '/usr/lib/lua/?.so;' .. package.cpath\n";

int report(lua_State *L, int status)
{
	if (status != 0) {
		const char *msg = lua_tostring(L, -1);
		std::fprintf(stderr, "lua: %s\n", msg ? msg : "(error object is not a string)");
		lua_pop(L, 1);
	}
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	lua_State *L = luaL_newstate();
	if (!L) {
		std::fprintf(stderr, "lua: out of memory\n");
		return 1;
	}
	luaL_openlibs(L);
	int status = report(L, luaL_dostring(L, kSetup));
	if (status == 0) {
		// arg[0] is the script, arg[1..] its arguments, as the stock interpreter has them.
		lua_createtable(L, argc, 1);
		for (int i = 0; i < argc; ++i) {
			lua_pushstring(L, argv[i]);
			lua_rawseti(L, -2, i - 1);
		}
		lua_setglobal(L, "arg");
		if (argc < 2)
			status = report(L, luaL_loadfile(L, nullptr) || lua_pcall(L, 0, 0, 0));
		else {
			status = luaL_loadfile(L, argv[1]);
			if (status == 0) {
				for (int i = 2; i < argc; ++i)
					lua_pushstring(L, argv[i]);
				status = lua_pcall(L, argc - 2, 0, 0);
			}
			report(L, status);
		}
	}
	lua_close(L);
	return status == 0 ? 0 : 1;
}
