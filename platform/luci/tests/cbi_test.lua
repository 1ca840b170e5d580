-- The form rules: what a submission stages in the session's configuration.
local scratch = require "support.scratch"
local util = require "luci.util"
local cbi = require "luci.cbi"
local template = require "luci.template"
local store_mod = require "support.rpcd_store"
local request = require "support.request"
local http = require "luci.http"

local store

-- A fresh package "test" with one section `main` of type `settings`.
local function setup_store(options, extra)
	local main = { [".name"] = "main", [".type"] = "settings" }
	for k, v in pairs(options or {}) do
		main[k] = v
	end
	local sections = { main }
	for _, s in ipairs(extra or {}) do
		sections[#sections + 1] = s
	end
	store = store_mod.new({ test = sections })
	util.set_ubus(store)
end

local function field(option, value)
	return { "cbid.test.main." .. option, value }
end

-- Submits the fields (plus the form's own markers) and parses the map that
-- build() returns; returns the map and its state.
local function submit(build, fields, button)
	local all = { { "cbi.submit", "1" } }
	for _, f in ipairs(fields) do
		all[#all + 1] = f
	end
	if button then
		all[#all + 1] = { button, "1" }
	end
	request.post(all)
	local m = build()
	local state = m:parse()
	return m, state
end

local function main_section(m)
	return m:section(cbi.NamedSection, "main", "settings")
end

local function opt(name)
	local s = store:find("test", "main")
	return s[name]
end

teardown(function()
	os.execute("rm -rf " .. scratch)
end)

describe("text fields", function()
	local function build()
		local m = cbi.Map("test")
		local s = main_section(m)
		s:option(cbi.Value, "name")
		local port = s:option(cbi.Value, "port")
		port.datatype = "range(1,65535)"
		local host = s:option(cbi.Value, "host")
		host.rmempty = false
		return m
	end

	-- { what, stored, submitted fields, expected writes }
	local cases = {
		{ "an unchanged value is not written", { name = "a", host = "h" },
			{ field("name", "a"), field("host", "h") }, {} },
		{ "a changed value is written", { name = "a", host = "h" },
			{ field("name", "b"), field("host", "h") }, { "set test main name=b" } },
		{ "an emptied field removes its option", { name = "a", host = "h" },
			{ field("name", ""), field("host", "h") }, { "delete test main name" } },
		{ "a field not submitted removes its option", { name = "a", port = "80", host = "h" },
			{ field("host", "h") }, { "delete test main name", "delete test main port" } },
		{ "an absent option that stays empty is left alone", { host = "h" },
			{ field("name", ""), field("host", "h") }, {} },
		{ "a valid number is written", { host = "h" },
			{ field("port", "8080"), field("host", "h") }, { "set test main port=8080" } },
	}
	for _, c in ipairs(cases) do
		it(c[1], function()
			setup_store(c[2])
			local _, state = submit(build, c[3])
			assert.are.same(c[4], store:writes())
			assert.is_true(state >= cbi.FORM_VALID)
		end)
	end

	it("refuses an invalid value, stages the others and marks the section", function()
		setup_store({ name = "a", port = "80", host = "h" })
		local m, state = submit(build, { field("name", "b"), field("port", "99999"), field("host", "h") })
		assert.are.same({ "set test main name=b" }, store:writes())
		assert.are.equal(cbi.FORM_INVALID, state)
		local s = m.children[1]
		assert.are.same({ cbi.MSG_INVALID }, s:error_messages("main"))
		assert.are.equal("80", opt("port"))
	end)

	it("reports a required field left empty as missing and keeps its value", function()
		setup_store({ host = "h" })
		local m, state = submit(build, { field("host", "") })
		assert.are.same({}, store:writes())
		assert.are.equal(cbi.FORM_INVALID, state)
		assert.are.same({ cbi.MSG_MISSING }, m.children[1]:error_messages("main"))
	end)

	it("shows the refused value again with the invalid mark", function()
		setup_store({ port = "80", host = "h" })
		local m = submit(build, { field("port", "<bad>"), field("host", "h") })
		local out = {}
		template.context.write = function(s) out[#out + 1] = s end
		m:render()
		local html = table.concat(out)
		assert.matches('value="&#60;bad&#62;"', html, 1, true)
		assert.matches("cbi-input-invalid", html, 1, true)
		assert.matches("One or more fields contain invalid values!", html, 1, true)
	end)
end)

describe("hooks of Save and Save & Apply", function()
	local ran
	local function build()
		local m = cbi.Map("test")
		local s = main_section(m)
		local v = s:option(cbi.Value, "port")
		v.datatype = "uinteger"
		m.on_commit = function(self)
			-- The page's writes are staged before the hook runs.
			ran = { port = opt("port") }
		end
		return m
	end

	before_each(function()
		ran = nil
		setup_store({ port = "1" })
	end)

	it("Save & Apply runs on_commit after the writes and asks for the apply", function()
		local m = submit(build, { field("port", "2") }, "cbi.apply")
		assert.are.same({ port = "2" }, ran)
		assert.is_true(m.apply_needed)
	end)

	it("Save stages without running on_commit", function()
		local m = submit(build, { field("port", "2") }, "cbi.save")
		assert.is_nil(ran)
		assert.is_nil(m.apply_needed)
		assert.are.same({ "set test main port=2" }, store:writes())
	end)

	it("an invalid value stops on_commit and the apply", function()
		local m = submit(build, { field("port", "x") }, "cbi.apply")
		assert.is_nil(ran)
		assert.is_nil(m.apply_needed)
	end)

	it("Reset drops the package's pending changes", function()
		submit(build, { field("port", "2") }, "cbi.reset")
		assert.are.same({ "revert test" }, store:writes())
	end)
end)

describe("checkboxes", function()
	local function build(setup)
		return function()
			local m = cbi.Map("test")
			local f = main_section(m):option(cbi.Flag, "on")
			setup(f)
			return m
		end
	end
	local drawn = { "cbi.cbe.test.main.on", "1" }
	local always = function(f) f.rmempty = false end
	local yesno = function(f) f.enabled, f.disabled, f.rmempty = "yes", "no", false end
	local onlyyes = function(f) f.enabled = "yes" end

	-- { what, flag setup, stored, fields, expected writes }
	local cases = {
		{ "ticked writes the enabled value", always, {}, { drawn, field("on", "1") }, { "set test main on=1" } },
		{ "unticked writes the disabled value when always stored", always, { on = "1" }, { drawn }, { "set test main on=0" } },
		{ "unticked removes the option by default", function() end, { on = "1" }, { drawn }, { "delete test main on" } },
		{ "custom values", yesno, { on = "no" }, { drawn, field("on", "yes") }, { "set test main on=yes" } },
		{ "custom unticked", yesno, {}, { drawn }, { "set test main on=no" } },
		{ "on only for yes, off removes", onlyyes, { on = "true" }, { drawn }, { "delete test main on" } },
		{ "not drawn removes", always, { on = "1" }, {}, { "delete test main on" } },
		{ "unchanged is not written", always, { on = "1" }, { drawn, field("on", "1") }, {} },
	}
	for _, c in ipairs(cases) do
		it(c[1], function()
			setup_store(c[3])
			submit(build(c[2]), c[4])
			assert.are.same(c[5], store:writes())
		end)
	end

	it("shows ticked only for the enabled value", function()
		setup_store({ on = "true" })
		request.get()
		local m = build(onlyyes)()
		assert.is_false(m.children[1].fields.on:is_checked("main"))
		store:find("test", "main").on = "yes"
		m = build(onlyyes)()
		assert.is_true(m.children[1].fields.on:is_checked("main"))
	end)
end)

describe("lists and choices", function()
	local function build()
		local m = cbi.Map("test")
		local s = main_section(m)
		local dns = s:option(cbi.DynamicList, "dns")
		dns.datatype = "ipaddr"
		local mode = s:option(cbi.ListValue, "mode")
		mode:value("a", "Mode A")
		mode:value("b", "Mode B")
		local days = s:option(cbi.MultiValue, "days")
		days.widget = "select"
		days.delimiter = ","
		for _, d in ipairs({ "mon", "tue", "wed" }) do
			days:value(d)
		end
		return m
	end

	-- { what, stored, fields, expected writes, valid }
	local cases = {
		{ "a dynamic list drops empty entries", {},
			{ field("dns", "1.1.1.1"), field("dns", ""), field("dns", "8.8.8.8") },
			{ "set test main dns=[1.1.1.1,8.8.8.8]" }, true },
		{ "a list of only empty entries removes the option", { dns = { "1.1.1.1" } },
			{ field("dns", "") }, { "delete test main dns" }, true },
		{ "every list entry is validated", { dns = { "1.1.1.1" } },
			{ field("dns", "1.1.1.1"), field("dns", "nope") }, {}, false },
		{ "an unchanged list is not written", { dns = { "1.1.1.1", "2.2.2.2" } },
			{ field("dns", "1.1.1.1"), field("dns", "2.2.2.2") }, {}, true },
		{ "a choice from the list is written", {}, { field("mode", "b") }, { "set test main mode=b" }, true },
		{ "a choice outside the list is refused", {}, { field("mode", "c") }, {}, false },
		{ "several choices in the order sent, unknown dropped", {},
			{ field("days", "mon"), field("days", "xyz"), field("days", "wed") }, { "set test main days=mon,wed" }, true },
	}
	for _, c in ipairs(cases) do
		it(c[1], function()
			setup_store(c[2])
			local _, state = submit(build, c[3])
			assert.are.same(c[4], store:writes())
			assert.are.equal(c[5], state ~= cbi.FORM_INVALID)
		end)
	end
end)

describe("dependencies", function()
	local function build()
		local m = cbi.Map("test")
		local s = main_section(m)
		local t = s:option(cbi.ListValue, "type")
		t:value("ping")
		t:value("wget")
		local size = s:option(cbi.Value, "size")
		size:depends("type", "ping")
		-- AND within one call, OR across calls
		local extra = s:option(cbi.Value, "extra")
		extra.rmempty = false
		extra:depends({ type = "wget", size = "" })
		extra:depends("type", "ping")
		return m
	end

	it("a field whose condition fails is removed, even when required", function()
		setup_store({ type = "ping", size = "56", extra = "x" })
		local _, state = submit(build, { field("type", "wget"), field("size", "56") })
		assert.are.same({ "set test main type=wget", "delete test main size" }, store:writes())
		assert.are.equal(cbi.FORM_INVALID, state) -- extra: wget and empty size holds, value missing
	end)

	it("a field shown by its condition is parsed", function()
		setup_store({ type = "wget" })
		submit(build, { field("type", "ping"), field("size", "64"), field("extra", "e") })
		assert.are.same({ "set test main type=ping", "set test main size=64", "set test main extra=e" }, store:writes())
	end)

	it("draws the conditions with full field ids", function()
		setup_store({ type = "ping" })
		request.get()
		local m = build()
		local deps = m.children[1].fields.extra:deps_json("main")
		assert.are.same({ { ["cbid.test.main.type"] = "wget", ["cbid.test.main.size"] = "" },
			{ ["cbid.test.main.type"] = "ping" } }, deps)
	end)
end)

describe("typed sections", function()
	local extra = {
		{ [".name"] = "r1", [".type"] = "rule", host = "a" },
		{ [".name"] = "r2", [".type"] = "rule", host = "b" },
	}
	local function build(anonymous)
		return function()
			local m = cbi.Map("test")
			local s = m:section(cbi.TypedSection, "rule", "Rules")
			s.addremove = true
			s.anonymous = anonymous
			s.template = "cbi/tblsection"
			local h = s:option(cbi.Value, "host")
			h.default = "8.8.8.8"
			return m
		end
	end
	local function rows()
		return { { "cbid.test.r1.host", "a" }, { "cbid.test.r2.host", "b" } }
	end

	it("lists its sections in configuration order and parses each", function()
		setup_store({}, extra)
		local fields = rows()
		fields[2] = { "cbid.test.r2.host", "c" }
		submit(build(false), fields)
		assert.are.same({ "set test r2 host=c" }, store:writes())
	end)

	it("creates a named section with the fields' defaults", function()
		setup_store({}, extra)
		local fields = rows()
		fields[#fields + 1] = { "cbi.cts.test.rule.", "site_1" }
		submit(build(false), fields)
		assert.are.same({ "add test rule site_1", "set test site_1 host=8.8.8.8" }, store:writes())
	end)

	-- { name, expected mark }
	local refused = {
		{ "r1", "err_invalid" },
		{ "main", "err_invalid" },
		{ "my-vpn", "invalid_cts" },
		{ "a b", "invalid_cts" },
	}
	for _, c in ipairs(refused) do
		it("creates nothing for the name " .. c[1], function()
			setup_store({}, extra)
			local fields = rows()
			fields[#fields + 1] = { "cbi.cts.test.rule.", c[1] }
			local m = submit(build(false), fields)
			assert.are.same({}, store:writes())
			assert.is_true(m.children[1][c[2]])
		end)
	end

	it("ignores an empty name", function()
		setup_store({}, extra)
		local fields = rows()
		fields[#fields + 1] = { "cbi.cts.test.rule.", "" }
		local m = submit(build(false), fields)
		assert.are.same({}, store:writes())
		assert.is_nil(m.children[1].invalid_cts)
	end)

	it("creates an anonymous section from the Add button", function()
		setup_store({}, extra)
		local fields = rows()
		fields[#fields + 1] = { "cbi.cts.test.rule.", "Add" }
		submit(build(true), fields)
		assert.are.same({ "add test rule cfg01", "set test cfg01 host=8.8.8.8" }, store:writes())
	end)

	-- What the form's buttons send. Posted, each changes something; as the
	-- query of an address that is opened (a GET), none changes anything.
	local sent = {
		{ "an edited row", { { "cbid.test.r2.host", "c" } } },
		{ "the Add button", { { "cbi.cts.test.rule.", "Add" } } },
		{ "a Delete button", { { "cbi.rts.test.r2", "Delete" } } },
		{ "Save & Apply", { { "cbid.test.r2.host", "c" }, { "cbi.apply", "1" } } },
		{ "Reset", { { "cbi.reset", "1" } } },
	}
	for _, c in ipairs(sent) do
		it("changes nothing for " .. c[1] .. " in a GET's query", function()
			local fields, query = { { "cbi.submit", "1" } }, {}
			for _, f in ipairs(c[2]) do
				fields[#fields + 1] = f
			end
			for _, f in ipairs(fields) do
				query[#query + 1] = http.urlencode(f[1]) .. "=" .. http.urlencode(f[2])
			end
			setup_store({}, extra)
			request.post(fields)
			build(true)():parse()
			assert.are_not.same({}, store:writes())
			setup_store({}, extra)
			request.get(table.concat(query, "&"))
			local m = build(true)()
			assert.are.equal(cbi.FORM_NODATA, m:parse())
			assert.are.same({}, store:writes())
			assert.is_nil(m.apply_needed)
		end)
	end

	it("removes the section of a Delete button, and only a uci name", function()
		setup_store({}, extra)
		local fields = { { "cbid.test.r1.host", "a" }, { "cbi.rts.test.r2", "Delete" }, { "cbi.rts.test.r1;x", "Delete" } }
		submit(build(false), fields)
		assert.are.same({ "delete test r2" }, store:writes())
	end)

	it("lets a model override create", function()
		setup_store({}, extra)
		local function b()
			local m = build(false)()
			local s = m.children[1]
			s.create = function(self, name)
				if not name:match("^%w+$") then
					m.errmessage = "Failed to create"
					return nil
				end
				return cbi.TypedSection.create(self, name)
			end
			return m
		end
		local fields = rows()
		fields[#fields + 1] = { "cbi.cts.test.rule.", "bad-name" }
		local m = submit(b, fields)
		assert.are.equal("Failed to create", m.errmessage)
		assert.is_true(m.children[1].invalid_cts)
		assert.are.same({}, store:writes())
	end)

	it("draws the table with titles, descriptions, an Edit link and the Invalid mark", function()
		setup_store({}, extra)
		local m = build(false)()
		local s = m.children[1]
		s.fields.host.title = "Host"
		s.fields.host.description = "Where to <b>ping</b>"
		s.extedit = "/cgi-bin/luci/admin/x/%s"
		s.invalid_cts = true
		request.get()
		local out = {}
		template.context.write = function(x) out[#out + 1] = x end
		m:render()
		local html = table.concat(out)
		assert.matches("cbi-section-table-titles", html, 1, true)
		assert.matches("<th class=\"th cbi-section-table-cell\">Where to <b>ping</b></th>", html, 1, true)
		assert.matches('data-href="/cgi-bin/luci/admin/x/r2"', html, 1, true)
		assert.matches('name="cbi.rts.test.r1"', html, 1, true)
		assert.matches('<div class="cbi-section-error">Invalid</div>', html, 1, true)
	end)
end)

describe("named sections", function()
	it("are drawn and parsed only while the section exists", function()
		setup_store({})
		local function build()
			local m = cbi.Map("test")
			local s = m:section(cbi.NamedSection, "gone", "settings", "Gone")
			s:option(cbi.Value, "x")
			return m
		end
		local m = submit(build, { { "cbid.test.gone.x", "1" } })
		assert.are.same({}, store:writes())
		local out = {}
		template.context.write = function(x) out[#out + 1] = x end
		m:render()
		assert.not_matches("Gone", table.concat(out), 1, true)
	end)

	it("write and cfgvalue overrides reach another section", function()
		setup_store({}, { { [".name"] = "other", [".type"] = "settings", life = "3h" } })
		local function build()
			local m = cbi.Map("test")
			local s = main_section(m)
			local o = s:option(cbi.Value, "life")
			o.cfgvalue = function(self) return m:get("other", "life") end
			o.write = function(self, section, value) return m:set("other", "life", value) end
			o.remove = function(self) return m:del("other", "life") end
			return m
		end
		submit(build, { field("life", "1h") })
		assert.are.same({ "set test other life=1h" }, store:writes())
		setup_store({}, { { [".name"] = "other", [".type"] = "settings", life = "3h" } })
		submit(build, { field("life", "") })
		assert.are.same({ "delete test other life" }, store:writes())
	end)
end)
