-- The dispatcher: builds the page tree from the menu files (cached) and the
-- controllers' index() (every request), finds the node for the request path,
-- checks the login, and runs the node's action.
local fs = require "nixio.fs"
local http = require "luci.http"
local util = require "luci.util"
local jsonc = require "luci.jsonc"
local i18n = require "luci.i18n"

local M = {}

M.MENU_DIR = "/usr/share/luci/menu.d"
M.CACHE_DIR = "/tmp/luci-indexcache"
M.SESSION_COOKIE = "sysauth"
M.SESSION_TIMEOUT = 3600

local ctx = {}
M.context = ctx

-- Building the tree -----------------------------------------------------------------

local function new_node()
	return { children = {} }
end

-- node(...) -> the node at that path, created with its parents as needed.
function M.node(...)
	local path = { ... }
	if #path == 1 and type(path[1]) == "table" then
		path = path[1]
	end
	local n = ctx.tree
	for _, name in ipairs(path) do
		n.children[name] = n.children[name] or new_node()
		n = n.children[name]
	end
	n.satisfied = n.satisfied ~= false
	return n
end

function M.entry(path, target, title, order)
	local n = M.node(path)
	n.action = target
	n.title = title
	n.order = order
	n.satisfied = true
	return n
end

function M.get(...)
	return M.node(...)
end

-- Actions as controllers write them.
-- call(name, ...): the function of that name in the controller that made
-- the entry, with these arguments before the path's.
function M.call(name, ...)
	return { type = "call", module = ctx.current_module, name = name, argv = { ... } }
end

function M.template(name)
	return { type = "template", path = name }
end

function M.view(name)
	return { type = "view", path = name }
end

function M.cbi(model, config)
	return { type = "cbi", path = model, config = config }
end

function M.form(model, config)
	return { type = "form", path = model, config = config }
end

function M.alias(...)
	return { type = "alias", path = table.concat({ ... }, "/") }
end

function M.firstchild()
	return { type = "firstchild" }
end

function M.arcombine(trg1, trg2)
	return { type = "arcombine", targets = { trg1, trg2 } }
end

-- A menu file's dependencies, tested when the cached tree is built.
local fs_tests = {
	file = function(st) return st and st.type == "reg" end,
	directory = function(st) return st and st.type == "dir" end,
	executable = function(st, path) return st and st.type == "reg" and fs.access(path, "x") ~= nil end,
	absent = function(st) return st == nil end,
}

local function check_depends(spec)
	if type(spec) ~= "table" then
		return true
	end
	if type(spec.fs) == "table" then
		for path, kind in pairs(spec.fs) do
			local test = fs_tests[kind]
			if not test or not test(fs.stat(path), path) then
				return false
			end
		end
	end
	if type(spec.uci) == "table" then
		local cursor = require("uci").cursor()
		for config, want in pairs(spec.uci) do
			local all = cursor:get_all(config)
			if not all then
				cursor:close()
				return false
			end
			if type(want) == "table" then
				for section, sv in pairs(want) do
					-- "@type" stands for the first section of that type.
					local s = all[section]
					if section:sub(1, 1) == "@" then
						s = nil
						for _, cand in pairs(all) do
							if cand[".type"] == section:sub(2) and (not s or cand[".index"] < s[".index"]) then
								s = cand
							end
						end
					end
					if not s then
						cursor:close()
						return false
					end
					if type(sv) == "table" then
						for opt, val in pairs(sv) do
							if val == true and s[opt] == nil or val ~= true and s[opt] ~= val then
								cursor:close()
								return false
							end
						end
					end
				end
			end
		end
		cursor:close()
	end
	return true
end

local function menu_files()
	local names = {}
	for name in fs.dir(M.MENU_DIR) or function() end do
		if name:match("%.json$") then
			names[#names + 1] = name
		end
	end
	table.sort(names)
	return names
end

-- The cache key: the menu files' names, sizes and times, hashed.
local function cache_key(names)
	local parts = {}
	for _, name in ipairs(names) do
		local st = fs.stat(M.MENU_DIR .. "/" .. name) or {}
		parts[#parts + 1] = string.format("%s:%d:%d", name, st.size or 0, st.mtime or 0)
	end
	local text = table.concat(parts, ";")
	local h = 5381
	for i = 1, #text do
		h = (h * 33 + text:byte(i)) % 4294967296
	end
	return string.format("%08x", h)
end

local function merge(dst, path, spec)
	local n = dst
	for name in path:gmatch("[^/]+") do
		n.children[name] = n.children[name] or new_node()
		n = n.children[name]
	end
	for k, v in pairs(spec) do
		if k ~= "depends" and k ~= "children" then
			n[k] = v
		end
	end
	if spec.depends then
		n.satisfied = check_depends(spec.depends)
	else
		n.satisfied = true
	end
end

-- The tree of the menu files, from the cache when the files are unchanged.
function M.menu_tree()
	local names = menu_files()
	local key = cache_key(names)
	local cache_ok = util.cache_dir(M.CACHE_DIR)
	local cache = M.CACHE_DIR .. "/" .. key .. ".json"
	local text = cache_ok and fs.readfile(cache)
	local tree = text and jsonc.parse(text)
	if type(tree) == "table" and tree.children then
		return tree
	end
	tree = new_node()
	for _, name in ipairs(names) do
		local data = jsonc.parse(fs.readfile(M.MENU_DIR .. "/" .. name) or "")
		if type(data) == "table" then
			local paths = {}
			for path in pairs(data) do
				paths[#paths + 1] = path
			end
			table.sort(paths)
			for _, path in ipairs(paths) do
				if type(data[path]) == "table" then
					merge(tree, path, data[path])
				end
			end
		end
	end
	local tmp = cache .. ".tmp"
	if cache_ok and fs.writefile(tmp, jsonc.stringify(tree)) then
		fs.rename(tmp, cache)
	end
	return tree
end

-- Controllers: every module under controller/, its index() run with the
-- tree functions in scope.
local function controllers(dir, prefix, list)
	for name in fs.dir(dir) or function() end do
		local path = dir .. "/" .. name
		local st = fs.stat(path, "type")
		if st == "dir" then
			controllers(path, prefix .. name .. ".", list)
		elseif name:match("%.lua$") then
			list[#list + 1] = prefix .. name:gsub("%.lua$", "")
		end
	end
	return list
end

function M.createtree()
	ctx.tree = M.menu_tree()
	local names = controllers(util.libpath() .. "/controller", "luci.controller.", {})
	table.sort(names)
	local env = setmetatable({ _ = i18n.translate, translate = i18n.translate }, {
		__index = function(_, k)
			local v = M[k]
			if v == nil then
				v = _G[k]
			end
			return v
		end,
	})
	for _, modname in ipairs(names) do
		local ok, mod = pcall(require, modname)
		if ok and type(mod) == "table" and type(mod.index) == "function" then
			ctx.current_module = modname
			setfenv(mod.index, env)
			local ran, err = pcall(mod.index)
			if not ran then
				io.stderr:write("luci: " .. modname .. ".index: " .. tostring(err) .. "\n")
			end
		elseif not ok then
			io.stderr:write("luci: " .. tostring(mod) .. "\n")
		end
	end
	ctx.current_module = nil
	return ctx.tree
end

-- The node for a path and the arguments left over.
local function resolve(path)
	local n = ctx.tree
	local chain = { n }
	local i = 1
	while i <= #path do
		local child = n.children and n.children[path[i]]
		if not child or child.satisfied == false then
			break
		end
		n = child
		chain[#chain + 1] = n
		i = i + 1
	end
	local args = {}
	for j = i, #path do
		args[#args + 1] = path[j]
	end
	return n, chain, args, i - 1
end

local function sorted_children(n)
	local list = {}
	for name, child in pairs(n.children or {}) do
		if child.satisfied ~= false and (child.action or next(child.children or {})) then
			list[#list + 1] = { name = name, node = child }
		end
	end
	table.sort(list, function(a, b)
		local oa, ob = a.node.order or 1000, b.node.order or 1000
		if oa == ob then
			return a.name < b.name
		end
		return oa < ob
	end)
	return list
end

-- URLs -------------------------------------------------------------------------------

function M.build_url(...)
	local parts = { http.getenv("SCRIPT_NAME") or "" }
	if ctx.urltoken and ctx.urltoken.stok then
		parts[#parts + 1] = "/;stok=" .. http.urlencode(ctx.urltoken.stok)
	end
	for _, p in ipairs({ ... }) do
		if tostring(p):match("^[a-zA-Z0-9_%-%.%%/,;]+$") then
			parts[#parts + 1] = "/" .. tostring(p)
		end
	end
	if #{ ... } == 0 then
		parts[#parts + 1] = "/"
	end
	return table.concat(parts)
end

function M.lookup(...)
	local path = {}
	for _, p in ipairs({ ... }) do
		for e in tostring(p):gmatch("[^/]+") do
			path[#path + 1] = e
		end
	end
	local n, _, args = resolve(path)
	if #args == 0 then
		return n, M.build_url(unpack(path))
	end
	return nil
end

-- The menu as JSON for the theme: satisfied entries with their titles and
-- order, and the action's type (so the theme knows what it can link).
function M.menu_json(n)
	n = n or ctx.tree
	local out = {
		title = n.title, order = n.order, satisfied = n.satisfied ~= false,
		action = n.action and { type = n.action.type, path = n.action.path } or nil,
	}
	local children = {}
	local any = false
	for name, child in pairs(n.children or {}) do
		if child.satisfied ~= false then
			children[name] = M.menu_json(child)
			any = true
		end
	end
	if any then
		out.children = children
	end
	return out
end

-- Sessions ---------------------------------------------------------------------------

local function random_hex(bytes)
	local f = io.open("/dev/urandom", "rb")
	local data = f and f:read(bytes) or ""
	if f then
		f:close()
	end
	if #data ~= bytes then
		return nil
	end
	return (data:gsub(".", function(c) return string.format("%02x", c:byte()) end))
end

-- The session of the cookie, when rpcd knows it and it carries our token.
local function session_retrieve(sid)
	if type(sid) ~= "string" or not sid:match("^%x+$") or #sid ~= 32 then
		return nil
	end
	local reply = util.ubus("session", "get", { ubus_rpc_session = sid })
	if type(reply) ~= "table" or type(reply.values) ~= "table" or not reply.values.token then
		return nil
	end
	return { sid = sid, token = reply.values.token, username = reply.values.username }
end

local function session_setup(user, pass)
	local reply = util.ubus("session", "login", {
		username = user, password = pass, timeout = M.SESSION_TIMEOUT,
	})
	if type(reply) ~= "table" or type(reply.ubus_rpc_session) ~= "string" then
		return nil
	end
	local token = random_hex(16)
	if not token then
		util.ubus("session", "destroy", { ubus_rpc_session = reply.ubus_rpc_session })
		return nil
	end
	util.ubus("session", "set", {
		ubus_rpc_session = reply.ubus_rpc_session,
		values = { token = token, username = user },
	})
	return { sid = reply.ubus_rpc_session, token = token, username = user }
end

local function set_cookie(sid)
	local secure = http.getenv("HTTPS") == "on" and "; secure" or ""
	local path = (http.getenv("SCRIPT_NAME") or "") .. "/"
	if sid then
		http.header("Set-Cookie", string.format("%s=%s; path=%s; SameSite=Strict; HttpOnly%s",
			M.SESSION_COOKIE, sid, path, secure))
	else
		http.header("Set-Cookie", string.format("%s=; expires=Thu, 01 Jan 1970 01:00:00 GMT; path=%s; SameSite=Strict; HttpOnly%s",
			M.SESSION_COOKIE, path, secure))
	end
end

-- Pages ------------------------------------------------------------------------------

local function render(name, scope)
	require("luci.template").render(name, scope)
end

function M.error404(message)
	http.status(404, "Not Found")
	message = message or "Not Found"
	local ok = pcall(render, "error404", { message = message })
	if not ok then
		http.prepare_content("text/plain")
		http.write(message)
	end
	return false
end

function M.error500(message)
	io.stderr:write("luci: " .. tostring(message) .. "\n")
	if not http.headers_sent() then
		http.status(500, "Internal Server Error")
		http.prepare_content("text/plain")
	end
	http.write(tostring(message))
	return false
end

function M.error403(message)
	http.status(403, "Forbidden")
	http.prepare_content("text/plain")
	http.write(message or "Forbidden")
	return false
end

local function login_page(failed)
	http.status(403, "Forbidden")
	http.header("X-LuCI-Login-Required", "yes")
	render("sysauth", { fuser = failed and http.formvalue("luci_username") or nil, duser = "root" })
end

-- Template scope of the request: what header, footer and pages read.
local function setup_viewns()
	local tpl = require "luci.template"
	local conf = require "luci.config"
	local main = conf.main or {}
	local media = main.mediaurlbase or "/luci-static/bootstrap"
	if not fs.stat("/www" .. media, "type") and media ~= "/luci-static/bootstrap" then
		media = "/luci-static/bootstrap"
	end
	local theme = media:match("([^/]+)$") or "bootstrap"
	ctx.theme = theme
	tpl.context.viewns = setmetatable({
		controller = http.getenv("SCRIPT_NAME") or "",
		REQUEST_URI = (http.getenv("SCRIPT_NAME") or "") .. (http.getenv("PATH_INFO") or ""),
		media = media,
		resource = main.resourcebase or "/luci-static/resources",
		theme = theme,
		url = M.build_url,
		token = ctx.authtoken,
		luci = luci,
		dispatcher = M,
		http = http,
		util = util,
		ctx = ctx,
		menu_json = function()
			return util.script_json(M.menu_json())
		end,
	}, { __index = _G })
	tpl.context.write = http.write
end

-- Running actions ----------------------------------------------------------------------

local run_action

local function run_cbi(action, args, form)
	local cbi = require "luci.cbi"
	local tpl = require "luci.template"
	local maps = cbi.load(action.path, unpack(args))
	local state
	for _, map in ipairs(maps) do
		map.flow = action.config or {}
		local res = map:parse()
		if res and (state == nil or res < state) then
			state = res
		end
	end
	if http.headers_sent() then
		return -- a model redirected the browser
	end
	local config = action.config or {}
	local redirect, pageaction, apply = nil, true, false
	for _, map in ipairs(maps) do
		redirect = redirect or map.redirect
		if map.pageaction == false then
			pageaction = false
		end
		if map.apply_needed then
			apply = true
		end
	end
	http.header("Cache-Control", "no-cache")
	tpl.render("cbi/header", { state = state, form = form })
	for _, map in ipairs(maps) do
		map:render()
	end
	tpl.render("cbi/footer", {
		flow = config, pageaction = pageaction and not form, redirect = redirect, state = state,
		autoapply = config.autoapply, trigger_apply = apply,
	})
end

run_action = function(node, path, args, depth)
	local action = node.action
	if depth > 16 then
		return M.error500("Too many redirections within the page tree")
	end
	if not action then
		return M.error404("No page is registered at '/" .. table.concat(ctx.requestpath, "/") .. "'.")
	end
	local kind = action.type
	if kind == "arcombine" then
		local t = action.targets[#args > 0 and 2 or 1]
		return run_action({ action = t, title = node.title, leaf = node.leaf }, path, args, depth + 1)
	end

	ctx.node = node
	ctx.args = args
	if kind == "call" then
		local mod = action.module and require(action.module)
		local fn = mod and mod[action.name or action["function"]]
		if type(fn) ~= "function" then
			return M.error500("No function '" .. tostring(action.name or action["function"]) .. "'")
		end
		local argv = {}
		for _, a in ipairs(action.argv or {}) do
			argv[#argv + 1] = a
		end
		for _, a in ipairs(args) do
			argv[#argv + 1] = a
		end
		return fn(unpack(argv))
	elseif kind == "template" then
		render(action.path, {})
	elseif kind == "view" then
		render("view", { view = action.path })
	elseif kind == "cbi" then
		run_cbi(action, args, false)
	elseif kind == "form" then
		run_cbi(action, args, true)
	else
		return M.error500("Unknown action type '" .. tostring(kind) .. "'")
	end
end

-- Whether the node or one of its parents asks for a login.
local function needs_login(chain)
	for _, n in ipairs(chain) do
		if type(n.auth) == "table" and n.auth.login then
			return true
		end
		if n.sysauth then
			return true
		end
	end
	return false
end

-- The request path from PATH_INFO: "/;stok=TOKEN/admin/..." carries the token.
local function split_path(info)
	local path, stok = {}, nil
	for e in (info or ""):gmatch("[^/]+") do
		local t = e:match("^;stok=(%x+)$")
		if t and #path == 0 and not stok then
			stok = t
		elseif e ~= "." and e ~= ".." then
			path[#path + 1] = e
		end
	end
	return path, stok
end

function M.dispatch(info)
	local path, stok = split_path(info)
	ctx.requestpath = path
	ctx.path = path
	ctx.urltoken = { stok = stok }
	M.createtree()

	local node, chain, args, matched = resolve(path)
	local p = {}
	for i = 1, matched do
		p[i] = path[i]
	end
	-- firstchild and alias lead to another node before anything runs, so
	-- the login that node needs is asked for.
	for _ = 1, 16 do
		local kind = node.action and node.action.type
		if kind == "firstchild" then
			local first = sorted_children(node)[1]
			if not first then
				break
			end
			p[#p + 1] = first.name
			node = first.node
			chain[#chain + 1] = node
		elseif kind == "alias" then
			local target = {}
			for e in node.action.path:gmatch("[^/]+") do
				target[#target + 1] = e
			end
			local n, c, rest = resolve(target)
			if #rest > 0 then
				break
			end
			node, chain, p = n, c, target
		else
			break
		end
	end
	ctx.dispatched = node

	if needs_login(chain) then
		local sess = session_retrieve(http.getcookie(M.SESSION_COOKIE))
		if not (sess and stok and sess.token == stok) then
			local user, pass = http.formvalue("luci_username"), http.formvalue("luci_password")
			if user and pass and http.getenv("REQUEST_METHOD") == "POST" then
				sess = session_setup(user, pass)
				if sess then
					set_cookie(sess.sid)
					ctx.urltoken.stok = sess.token
					http.redirect(M.build_url(unpack(path)))
					return
				end
			end
			ctx.urltoken.stok = nil
			setup_viewns()
			return login_page(user ~= nil)
		end
		ctx.authsession = sess.sid
		ctx.authtoken = sess.token
		ctx.authuser = sess.username
		require("luci.model.uci").set_session_id(sess.sid)
		-- Every POST of a logged-in page carries the session's token.
		if http.getenv("REQUEST_METHOD") == "POST" and http.formvalue("token") ~= sess.token then
			return M.error403("Invalid token")
		end
	end

	setup_viewns()
	ctx.path = p
	-- Nodes take arguments only when they are leaves. (Asked after the
	-- login, so an unknown page of the logged-in tree keeps the session.)
	if #args > 0 and not node.leaf and not (node.action and node.action.type == "arcombine") then
		ctx.dispatched = nil
		return M.error404("No page is registered at '/" .. table.concat(path, "/") .. "'.")
	end
	local ok, err = xpcall(function() return run_action(node, p, args, 0) end, debug.traceback)
	if not ok then
		return M.error500(err)
	end
end

-- The logout action: the session ends and its cookie is cleared.
function M.logout()
	if ctx.authsession then
		util.ubus("session", "destroy", { ubus_rpc_session = ctx.authsession })
	end
	set_cookie(nil)
	ctx.urltoken.stok = nil
	http.redirect((http.getenv("SCRIPT_NAME") or "") .. "/")
end

function M.menu_action()
	http.prepare_content("application/json")
	http.write(jsonc.stringify(M.menu_json()))
end

return M
