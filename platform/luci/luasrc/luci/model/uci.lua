-- The configuration cursor of a web request. It works through rpcd's `uci`
-- object in the logged-in session, so every change is staged for that
-- session only, visible to its own later reads, and reaches the files and
-- the services when the session commits or applies.
local util = require "luci.util"

local M = {}

-- The session the dispatcher authenticated; cursors made later use it.
local session_id

function M.set_session_id(sid)
	session_id = sid
end

function M.get_session_id()
	return session_id
end

local Cursor = {}
Cursor.__index = Cursor

function M.cursor()
	return setmetatable({ sid = session_id, cache = {} }, Cursor)
end

M.cursor_state = M.cursor

function Cursor:call(method, args)
	args.ubus_rpc_session = self.sid
	return util.ubus("uci", method, args)
end

-- The whole package as rpcd shows it to the session (pending values
-- included), read once per cursor until this cursor changes it.
function Cursor:load(config)
	local cached = self.cache[config]
	if cached == nil then
		local reply = self:call("get", { config = config })
		cached = reply and reply.values or false
		self.cache[config] = cached
	end
	return cached or nil
end

function Cursor:unload(config)
	self.cache[config] = nil
end

local function copy(s)
	local t = {}
	for k, v in pairs(s) do
		if type(v) == "table" then
			local l = {}
			for i, e in ipairs(v) do
				l[i] = e
			end
			v = l
		end
		t[k] = v
	end
	return t
end

-- Sections of the package in configuration order.
function Cursor:sections(config, stype)
	local all = self:load(config)
	local list = {}
	for _, s in pairs(all or {}) do
		if stype == nil or s[".type"] == stype then
			list[#list + 1] = s
		end
	end
	table.sort(list, function(a, b) return (a[".index"] or 0) < (b[".index"] or 0) end)
	return list
end

function Cursor:foreach(config, stype, callback)
	local found = false
	for _, s in ipairs(self:sections(config, stype)) do
		found = true
		if callback(copy(s)) == false then
			break
		end
	end
	return found
end

-- get(config, section) -> the section's type; get(config, section, option)
-- -> the value (a table for a list)
function Cursor:get(config, section, option)
	local all = self:load(config)
	local s = all and all[section]
	if not s then
		return nil
	end
	if option == nil then
		return s[".type"]
	end
	local v = s[option]
	if type(v) == "table" then
		return copy(v)
	end
	return v
end

function Cursor:get_all(config, section)
	local all = self:load(config)
	if not all then
		return nil
	end
	if section == nil then
		local t = {}
		for name, s in pairs(all) do
			t[name] = copy(s)
		end
		return t
	end
	return all[section] and copy(all[section]) or nil
end

function Cursor:get_list(config, section, option)
	local v = self:get(config, section, option)
	if type(v) == "table" then
		return v
	end
	return v and { v } or {}
end

function Cursor:get_bool(config, section, option)
	local v = self:get(config, section, option)
	return v == "1" or v == "true" or v == "yes" or v == "on"
end

-- get_first(config, type [, option [, default]]) -> the first section's name,
-- or that section's option
function Cursor:get_first(config, stype, option, default)
	local first = self:sections(config, stype)[1]
	if not first then
		return default
	end
	if option == nil then
		return first[".name"]
	end
	local v = first[option]
	if v == nil then
		return default
	end
	return v
end

-- set(config, section, type) creates the named section; set(config, section,
-- option, value) sets an option (a table value sets a list).
function Cursor:set(config, section, option, value)
	self:unload(config)
	if value == nil then
		local reply, status = self:call("add", { config = config, type = option, name = section })
		return reply ~= nil or status == nil
	end
	local v = value
	if type(v) ~= "table" then
		v = tostring(v)
	end
	local _, status = self:call("set", { config = config, section = section, values = { [option] = v } })
	return status == nil
end

function Cursor:tset(config, section, values)
	self:unload(config)
	local _, status = self:call("set", { config = config, section = section, values = values })
	return status == nil
end

function Cursor:delete(config, section, option)
	self:unload(config)
	local _, status = self:call("delete", { config = config, section = section, option = option })
	return status == nil
end

-- add(config, type) -> the new anonymous section's name
function Cursor:add(config, stype)
	self:unload(config)
	local reply = self:call("add", { config = config, type = stype })
	return reply and reply.section
end

-- section(config, type [, name [, values]]) -> the section's name
function Cursor:section(config, stype, name, values)
	self:unload(config)
	local reply = self:call("add", { config = config, type = stype, name = name, values = values })
	return reply and reply.section or name
end

-- Changes are staged by rpcd as they are made.
function Cursor:save(config)
	return true
end

function Cursor:changes(config)
	local reply = self:call("changes", { config = config })
	if not reply then
		return {}
	end
	if config then
		return { [config] = reply.changes }
	end
	return reply.changes or {}
end

function Cursor:revert(config)
	self:unload(config)
	local _, status = self:call("revert", { config = config })
	return status == nil
end

function Cursor:commit(config)
	self:unload(config)
	local _, status = self:call("commit", { config = config })
	return status == nil
end

-- apply([rollback [, timeout]]): applies the session's changes; with
-- rollback they are undone unless confirmed in time.
function Cursor:apply(rollback, timeout)
	self.cache = {}
	local _, status = self:call("apply", { rollback = rollback and true or false, timeout = timeout })
	return status == nil, status
end

function Cursor:confirm()
	local _, status = self:call("confirm", {})
	return status == nil, status
end

function Cursor:rollback()
	self.cache = {}
	local _, status = self:call("rollback", {})
	return status == nil, status
end

return M
