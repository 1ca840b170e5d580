/* ubus: the bus from Lua. connect() gives a connection with call(),
 * objects(), signatures() and close(). Arguments and replies cross as Lua
 * tables through their JSON form, the one conversion the bus tools share. */
#include "lua_class.h"
#include "lua_json.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libubus.h>
#include <libubox/blobmsg_json.h>
}

namespace {

constexpr const char *kMeta = "ubus.connection";
constexpr int kDefaultTimeoutMs = 30000;

struct Connection {
	ubus_context *ctx;
	int timeout_ms;
};

Connection *check_conn(lua_State *L)
{
	auto *c = static_cast<Connection *>(luaL_checkudata(L, 1, kMeta));
	if (!c->ctx)
		luaL_error(L, "bus connection is closed");
	return c;
}

// connect([socket [, timeout_s]]) -> connection, or nil and a message
int l_connect(lua_State *L)
{
	const char *path = luaL_optstring(L, 1, nullptr);
	int timeout = static_cast<int>(luaL_optnumber(L, 2, kDefaultTimeoutMs / 1000));
	ubus_context *ctx = ubus_connect(path);
	if (!ctx) {
		lua_pushnil(L);
		lua_pushstring(L, "Failed to connect to ubus");
		return 2;
	}
	auto *c = static_cast<Connection *>(lua_newuserdata(L, sizeof(Connection)));
	c->ctx = ctx;
	c->timeout_ms = timeout > 0 ? timeout * 1000 : kDefaultTimeoutMs;
	luaL_getmetatable(L, kMeta);
	lua_setmetatable(L, -2);
	return 1;
}

int l_close(lua_State *L)
{
	auto *c = static_cast<Connection *>(luaL_checkudata(L, 1, kMeta));
	if (c->ctx) {
		ubus_free(c->ctx);
		c->ctx = nullptr;
	}
	return 0;
}

// Replies as JSON text, collected while the call runs; Lua values are pushed
// only after the library has returned.
struct Reply {
	std::vector<std::string> texts;
};

void on_data(ubus_request *req, int, blob_attr *msg)
{
	auto *r = static_cast<Reply *>(req->priv);
	if (!msg)
		return;
	char *json = blobmsg_format_json(msg, true);
	if (json) {
		r->texts.emplace_back(json);
		std::free(json);
	}
}

// Fills `b` from the table at `index` (absent: no arguments). False when the
// value is not a table.
bool build_args(lua_State *L, int index, blob_buf *b)
{
	blob_buf_init(b, 0);
	if (lua_isnoneornil(L, index))
		return true;
	if (!lua_istable(L, index))
		return false;
	json_object *obj = lua_to_json(L, index);
	bool ok = obj && json_object_is_type(obj, json_type_object);
	if (ok)
		ok = blobmsg_add_object(b, obj);
	json_object_put(obj);
	return ok;
}

// call(object, method [, args]) -> reply table (or nothing when the method
// sent none), or nil and the bus status number and its text
int l_call(lua_State *L)
{
	Connection *c = check_conn(L);
	const char *object = luaL_checkstring(L, 2);
	const char *method = luaL_checkstring(L, 3);
	blob_buf b = {};
	if (!build_args(L, 4, &b)) {
		blob_buf_free(&b);
		return luaL_argerror(L, 4, "arguments must be a table of named values");
	}
	uint32_t id;
	int status = ubus_lookup_id(c->ctx, object, &id);
	Reply reply;
	if (status == UBUS_STATUS_OK)
		status = ubus_invoke(c->ctx, id, method, b.head, on_data, &reply, c->timeout_ms);
	blob_buf_free(&b);
	if (status != UBUS_STATUS_OK) {
		lua_pushnil(L);
		lua_pushinteger(L, status);
		lua_pushstring(L, ubus_strerror(status));
		return 3;
	}
	int pushed = 0;
	for (const std::string &text : reply.texts) {
		json_object *obj = json_tokener_parse(text.c_str());
		lua_push_json(L, obj);
		json_object_put(obj);
		++pushed;
	}
	return pushed;
}

struct Listing {
	std::vector<std::string> paths;
	std::string signature;	// JSON of the first object's method table
};

void on_object(ubus_context *, ubus_object_data *obj, void *priv)
{
	auto *l = static_cast<Listing *>(priv);
	l->paths.emplace_back(obj->path);
	if (l->paths.size() == 1 && obj->signature) {
		char *json = blobmsg_format_json(obj->signature, true);
		if (json) {
			l->signature = json;
			std::free(json);
		}
	}
}

// objects() -> list of object paths
int l_objects(lua_State *L)
{
	Connection *c = check_conn(L);
	Listing l;
	ubus_lookup(c->ctx, nullptr, on_object, &l);
	lua_createtable(L, static_cast<int>(l.paths.size()), 0);
	for (size_t i = 0; i < l.paths.size(); ++i) {
		lua_pushstring(L, l.paths[i].c_str());
		lua_rawseti(L, -2, static_cast<int>(i + 1));
	}
	return 1;
}

// signatures(object) -> { method = { arg = type, ... }, ... }, or nil
int l_signatures(lua_State *L)
{
	Connection *c = check_conn(L);
	const char *object = luaL_checkstring(L, 2);
	Listing l;
	if (ubus_lookup(c->ctx, object, on_object, &l) != UBUS_STATUS_OK || l.paths.empty()) {
		lua_pushnil(L);
		return 1;
	}
	json_object *obj = json_tokener_parse(l.signature.c_str());
	if (obj)
		lua_push_json(L, obj);
	else
		lua_newtable(L);
	json_object_put(obj);
	return 1;
}

const luaL_Reg kMethods[] = {
	{"call", l_call},
	{"objects", l_objects},
	{"signatures", l_signatures},
	{"close", l_close},
	{"__gc", l_close},
	{nullptr, nullptr},
};

const luaL_Reg kFunctions[] = {
	{"connect", l_connect},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_ubus(lua_State *L)
{
	return lua_register_class(L, kMeta, kMethods, "ubus", kFunctions);
}
