-- The page tree: menu files with their conditions and cache, and how a
-- request path finds its node and arguments.
local scratch = require "support.scratch"
local dispatcher = require "luci.dispatcher"
local jsonc = require "luci.jsonc"
local request = require "support.request"

local dir, flag

local function write(path, text)
	local f = assert(io.open(path, "w"))
	f:write(text)
	f:close()
end

local function menu(entries)
	write(dir .. "/menu.d/test.json", jsonc.stringify(entries))
end

-- The titles of the entries below a path that the menu shows.
local function titles(...)
	local n = dispatcher.menu_json(dispatcher.createtree())
	for _, name in ipairs({ ... }) do
		n = n.children and n.children[name]
	end
	local list = {}
	for _, child in pairs(n and n.children or {}) do
		if child.title then
			list[#list + 1] = { child.title, child.order or 1000 }
		end
	end
	table.sort(list, function(a, b) return a[2] < b[2] end)
	local out = {}
	for i, t in ipairs(list) do
		out[i] = t[1]
	end
	return out
end

before_each(function()
	dir = os.tmpname()
	os.remove(dir)
	assert(os.execute("mkdir -p " .. dir .. "/menu.d") == 0)
	dispatcher.MENU_DIR = dir .. "/menu.d"
	dispatcher.CACHE_DIR = dir .. "/luci-indexcache"
	flag = dir .. "/flag"
	request.get()
end)

after_each(function()
	os.execute("rm -rf " .. dir)
end)

teardown(function()
	os.execute("rm -rf " .. scratch)
end)

describe("menu files", function()
	it("give the entries with their titles in order", function()
		menu({
			["admin/status"] = { title = "Status", order = 10 },
			["admin/status/log"] = { title = "System Log", order = 4 },
			["admin/status/overview"] = { title = "Overview", order = 1 },
			["admin/status/graphs"] = { title = "Realtime Graphs", order = 7 },
		})
		assert.are.same({ "Overview", "System Log", "Realtime Graphs" }, titles("admin", "status"))
	end)

	-- { kind, what the path is, shown }
	local cases = {
		{ "file", "file", true }, { "file", "dir", false }, { "file", "none", false },
		{ "directory", "dir", true }, { "directory", "file", false },
		{ "absent", "none", true }, { "absent", "file", false },
	}
	for _, c in ipairs(cases) do
		it(string.format("an fs condition %q with a %s there is %s", c[1], c[2], c[3] and "met" or "not met"), function()
			if c[2] == "file" then
				write(flag, "")
			elseif c[2] == "dir" then
				os.execute("mkdir " .. flag)
			end
			menu({
				["admin/status/log"] = { title = "System Log", order = 4 },
				["admin/status/dmesg"] = { title = "Kernel Log", order = 5, depends = { fs = { [flag] = c[1] } } },
			})
			local want = c[3] and { "System Log", "Kernel Log" } or { "System Log" }
			assert.are.same(want, titles("admin", "status"))
		end)
	end

	it("are cached with their conditions until the files change", function()
		local entries = {
			["admin/status/dmesg"] = { title = "Kernel Log", order = 5, depends = { fs = { [flag] = "file" } } },
		}
		menu(entries)
		assert.are.same({}, titles("admin", "status"))
		write(flag, "")
		assert.are.same({}, titles("admin", "status")) -- the cache still holds the old state
		os.execute("rm -rf " .. dir .. "/luci-indexcache")
		assert.are.same({ "Kernel Log" }, titles("admin", "status"))
		os.remove(flag)
		entries["admin/status/dmesg"].title = "Kernel Log (changed)"
		menu(entries) -- a changed file builds the tree again
		assert.are.same({}, titles("admin", "status"))
	end)
end)

describe("request paths", function()
	local calls
	setup(function()
		package.loaded["spec.target"] = {
			page = function(...) calls[#calls + 1] = { "page", ... } end,
			other = function(...) calls[#calls + 1] = { "other", ... } end,
		}
	end)

	before_each(function()
		calls = {}
		menu({
			["plain"] = { action = { type = "call", module = "spec.target", ["function"] = "page" } },
			["leaf"] = { leaf = true, action = { type = "call", module = "spec.target", ["function"] = "page" } },
			["group"] = { action = { type = "firstchild" } },
			["group/second"] = { order = 2, title = "B", action = { type = "call", module = "spec.target", ["function"] = "other" } },
			["group/first"] = { order = 1, title = "A", action = { type = "call", module = "spec.target", ["function"] = "page" } },
			["to"] = { action = { type = "alias", path = "group/second" } },
			["hidden"] = { depends = { fs = { ["/nonexistent/path"] = "file" } },
				action = { type = "call", module = "spec.target", ["function"] = "page" } },
		})
	end)

	local function dispatch(path)
		local out = request.get()
		dispatcher.dispatch(path)
		require("luci.http").close()
		return out:text()
	end

	-- { path, expected calls (nil: not registered) }
	local cases = {
		{ "/plain", { { "page" } } },
		{ "/leaf", { { "page" } } },
		{ "/leaf/a/b", { { "page", "a", "b" } } },
		{ "/plain/extra", nil },
		{ "/group", { { "page" } } },
		{ "/group/second", { { "other" } } },
		{ "/to", { { "other" } } },
		{ "/hidden", nil },
		{ "/nosuch", nil },
		{ "/group/../second", { { "other" } } }, -- ".." is no way up the tree
	}
	for _, c in ipairs(cases) do
		it(c[1] .. (c[2] and " runs its page" or " is not registered"), function()
			local text = dispatch(c[1])
			if c[2] then
				assert.are.same(c[2], calls)
			else
				assert.are.same({}, calls)
				assert.matches("Status: 404", text, 1, true)
				assert.matches("No page is registered at &#39;" .. c[1] .. "&#39;.", text, 1, true)
			end
		end)
	end

	it("arcombine picks its target by the argument count", function()
		local d = require "luci.dispatcher"
		menu({})
		d.createtree()
		local n = d.node("combo")
		n.action = d.arcombine({ type = "call", module = "spec.target", name = "page" },
			{ type = "call", module = "spec.target", name = "other" })
		n.leaf = true
		-- controllers' entries are made per request: stand in for one
		local real = d.createtree
		d.createtree = function()
			local tree = real()
			tree.children.combo = n
			return tree
		end
		finally(function() d.createtree = real end)
		dispatch("/combo")
		dispatch("/combo/site_1")
		assert.are.same({ { "page" }, { "other", "site_1" } }, calls)
	end)
end)
