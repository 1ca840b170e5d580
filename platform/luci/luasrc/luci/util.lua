-- Helpers of the web framework: text, tables, classes and the bus.
local jsonc = require "luci.jsonc"
local fs = require "nixio.fs"

local M = {}

-- class([base]): a table whose call makes an instance and runs __init__.
local function instantiate(class, ...)
	local obj = setmetatable({}, { __index = class })
	if obj.__init__ then
		obj:__init__(...)
	end
	return obj
end

function M.class(base)
	return setmetatable({}, { __call = instantiate, __index = base })
end

function M.instanceof(obj, class)
	local meta = getmetatable(obj)
	while meta and meta.__index do
		if meta.__index == class then
			return true
		end
		meta = getmetatable(meta.__index)
	end
	return false
end

-- split(text [, separator [, limit [, pattern]]]): the pieces between the
-- separator (plain text unless pattern is true); "\n" by default.
function M.split(str, pat, max, regex)
	pat = pat or "\n"
	max = max or #str
	local t = {}
	local c = 1
	if #str == 0 then
		return { "" }
	end
	if #pat == 0 then
		return nil
	end
	if max == 0 then
		return { str }
	end
	repeat
		local s, e = str:find(pat, c, not regex)
		max = max - 1
		if s and max < 0 then
			t[#t + 1] = str:sub(c)
		else
			t[#t + 1] = str:sub(c, s and s - 1)
		end
		c = e and e + 1 or #str + 1
	until not s or max < 0
	return t
end

function M.trim(str)
	return (str:gsub("^%s*(.-)%s*$", "%1"))
end

function M.contains(table, value)
	for k, v in pairs(table) do
		if value == v then
			return k
		end
	end
	return false
end

local html_entities = {
	["&"] = "&#38;", ['"'] = "&#34;", ["'"] = "&#39;", ["<"] = "&#60;", [">"] = "&#62;",
}

-- pcdata(text): the text with HTML's special characters as character
-- references, safe in element content and in quoted attribute values.
function M.pcdata(value)
	if value == nil then
		return nil
	end
	return (tostring(value):gsub("[&\"'<>]", html_entities))
end

function M.striptags(value)
	if value == nil then
		return nil
	end
	return (tostring(value):gsub("<[^>]*>", ""))
end

-- JSON text to place inside a page's <script> element. Every "<" is written
-- as \u003c: a value holding "</script>" would end the element, and one
-- holding "<!--" followed by "<script" would keep the browser from seeing
-- its end at all.
function M.script_json(data)
	return (jsonc.stringify(data):gsub("<", "\\u003c"))
end

function M.serialize_json(data, writer)
	local text = jsonc.stringify(data)
	if writer then
		writer(text)
	else
		return text
	end
end

-- Keys in sorted order (or by the given comparison of two keys).
function M.spairs(t, f)
	local keys = {}
	for k in pairs(t) do
		keys[#keys + 1] = k
	end
	table.sort(keys, f and function(a, b) return f(a, b) end or function(a, b)
		return tostring(a) < tostring(b)
	end)
	local i = 0
	return function()
		i = i + 1
		if keys[i] ~= nil then
			return keys[i], t[keys[i]]
		end
	end
end

function M.kspairs(t)
	return M.spairs(t)
end

-- The directory that holds the framework's modules.
function M.libpath()
	local path = package.searchpath and package.searchpath("luci.util", package.path)
	if not path then
		for dir in package.path:gmatch("[^;]+") do
			local candidate = dir:gsub("%?", "luci/util")
			local f = io.open(candidate)
			if f then
				f:close()
				path = candidate
				break
			end
		end
	end
	return path and path:gsub("/util%.lua$", "") or "/usr/lib/lua/luci"
end

-- Whether a cache file (or directory) under the shared /tmp may be believed:
-- this process's owner made it and nobody else can write it.
function M.trusted_cache(path)
	local st, me = fs.stat(path), fs.stat("/proc/self")
	if not st or not me or st.uid ~= me.uid then
		return false
	end
	local group_write, other_write = math.floor(st.modedec / 16) % 2, math.floor(st.modedec / 2) % 2
	return group_write == 0 and other_write == 0
end

-- A private cache directory (0700), made when missing; false when it exists
-- but is not ours alone. Files inside it are then safe to write and read.
function M.cache_dir(dir)
	if M.trusted_cache(dir) then
		return fs.stat(dir, "type") == "dir"
	end
	return not fs.lstat(dir) and fs.mkdir(dir, 448) ~= nil
end

function M.copcall(f, ...)
	return pcall(f, ...)
end

-- One bus connection per process, opened on first use.
local bus

function M.ubus(object, method, args)
	if not bus then
		local ubus = require "ubus"
		bus = ubus.connect()
		if not bus then
			return nil, 10, "Failed to connect to ubus"
		end
	end
	if object == nil then
		return bus:objects()
	elseif method == nil then
		return bus:signatures(object)
	end
	return bus:call(object, method, args or {})
end

-- For tests and tools that bring their own bus (or a socket elsewhere).
function M.set_ubus(conn)
	bus = conn
end

return M
