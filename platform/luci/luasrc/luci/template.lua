-- Templates: the page language (<% code %>, <%= value %>, <%+ include %>,
-- <%: translated text %>, <%# comment %>, "-" beside a tag drops the blanks
-- on that side) compiled to Lua, cached, and run in a scope per render.
local fs = require "nixio.fs"
local util = require "luci.util"
local i18n = require "luci.i18n"

local M = {}

M.viewdir = (util.libpath() .. "/view")
M.cachedir = "/tmp/luci-templatecache"

-- The scope every template sees; the dispatcher fills it per request.
M.context = { viewns = {} }

local function literal(text, out)
	if #text > 0 then
		out[#out + 1] = "write(" .. string.format("%q", text) .. ")"
	end
end

-- compile(text) -> Lua source of a chunk that writes the page through the
-- scope's write(), or nil and a message for an unclosed tag.
function M.compile(text)
	local out = {}
	local pos = 1
	local strip_next = false
	while true do
		local s, e = text:find("<%", pos, true)
		local chunk = text:sub(pos, s and s - 1 or #text)
		if strip_next then
			chunk = chunk:gsub("^%s+", "")
		end
		if not s then
			literal(chunk, out)
			break
		end
		local close = text:find("%>", e + 1, true)
		if not close then
			return nil, "template: unclosed <% at byte " .. s
		end
		local tag = text:sub(e + 1, close - 1)
		if tag:sub(1, 1) == "-" then
			chunk = chunk:gsub("%s+$", "")
			tag = tag:sub(2)
		end
		strip_next = false
		if tag:sub(-1) == "-" then
			strip_next = true
			tag = tag:sub(1, -2)
		end
		literal(chunk, out)
		local kind, body = tag:sub(1, 1), tag:sub(2)
		if kind == "=" then
			out[#out + 1] = "write(tostring(" .. body .. " or \"\"))"
		elseif kind == "+" then
			out[#out + 1] = "include(" .. string.format("%q", util.trim(body)) .. ")"
		elseif kind == ":" then
			out[#out + 1] = "write(pcdata(translate(" .. string.format("%q", util.trim(body)) .. ")))"
		elseif kind == "_" then
			out[#out + 1] = "write(translate(" .. string.format("%q", util.trim(body)) .. "))"
		elseif kind == "#" then
			-- a comment: nothing
		else
			out[#out + 1] = tag
		end
		pos = close + 2
	end
	return table.concat(out, "\n")
end

-- Compiled sources live in the cache directory, keyed by the template's path,
-- size and modification time, so a changed template is compiled again.
local function cache_path(path, st)
	return string.format("%s/%s-%d-%d.lua", M.cachedir,
		(path:gsub("[^%w]", "_")), st.size or 0, st.mtime or 0)
end

local loaded = {}

local function load_template(name)
	local path = M.viewdir .. "/" .. name .. ".htm"
	local st = fs.stat(path)
	if not st then
		return nil, "template '" .. name .. "' not found"
	end
	local key = cache_path(path, st)
	if loaded[key] then
		return loaded[key]
	end
	local cache_ok = util.cache_dir(M.cachedir)
	local source = cache_ok and fs.readfile(key)
	if not source then
		local text = fs.readfile(path)
		if not text then
			return nil, "template '" .. name .. "' cannot be read"
		end
		local err
		source, err = M.compile(text)
		if not source then
			return nil, name .. ": " .. err
		end
		if cache_ok then
			local tmp = key .. ".tmp"
			if fs.writefile(tmp, source) then
				fs.rename(tmp, key)
			end
		end
	end
	local fn, err = loadstring(source, "=" .. name)
	if not fn then
		return nil, name .. ": " .. err
	end
	loaded[key] = fn
	return fn
end

-- The scope of one render: the given values, then the request's view
-- namespace, then the template helpers, then the globals.
local function make_env(scope)
	local base = M.context.viewns or {}
	return setmetatable(scope or {}, {
		__index = function(_, k)
			local v = base[k]
			if v == nil then
				v = M.helpers[k]
			end
			if v == nil then
				v = _G[k]
			end
			return v
		end,
	})
end

local function run(fn, scope)
	local env = make_env(scope)
	setfenv(fn, env)
	fn()
end

function M.render(name, scope)
	local fn, err = load_template(name)
	if not fn then
		error(err, 0)
	end
	run(fn, scope)
end

function M.render_string(text, scope)
	local source, err = M.compile(text)
	if not source then
		error(err, 0)
	end
	local fn = assert(loadstring(source, "=string"))
	run(fn, scope)
end

-- Template(name): an object whose render(scope) draws the template.
M.Template = util.class()

function M.Template.__init__(self, name)
	self.name = name
	local fn, err = load_template(name)
	if not fn then
		error(err, 0)
	end
	self.template = fn
end

function M.Template.render(self, scope)
	run(self.template, scope)
end

local function attr(key, value)
	if type(value) == "table" then
		value = require("luci.jsonc").stringify(value)
	end
	return string.format(' %s="%s"', key, util.pcdata(tostring(value)))
end

-- What every template can call.
M.helpers = {
	write = function(...)
		(M.context.write or io.write)(...)
	end,
	translate = i18n.translate,
	translatef = i18n.translatef,
	pcdata = util.pcdata,
	script_json = util.script_json,
	striptags = util.striptags,
	attr = attr,
	ifattr = function(cond, key, value)
		if cond then
			return attr(key, value == nil and key or value)
		end
		return ""
	end,
	tostring = tostring,
}

-- An include shares its parent's scope (the fields it was given and what
-- the page set as globals); write() goes through the context, so includes
-- write to the page's output.
function M.helpers.include(name)
	M.render(name, getfenv(2))
end

return M
