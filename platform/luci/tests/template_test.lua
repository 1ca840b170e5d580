-- The template language: what a source renders to.
local template = require "luci.template"

local function render(source, scope)
	local out = {}
	template.context.write = function(s) out[#out + 1] = s end
	template.render_string(source, scope or {})
	return table.concat(out)
end

describe("template compiler", function()
	local cases = {
		{ "plain text", "Hello, world", "Hello, world" },
		{ "value", "a<%= x %>b", "a42b", { x = 42 } },
		{ "nil value writes nothing", "[<%= nothing %>]", "[]" },
		{ "code and loop", "<% for i = 1, 3 do %><%=i%>,<% end %>", "1,2,3," },
		{ "locals live across tags", "<% local y = 'v' %>-<%= y %>", "-v" },
		{ "comment", "a<%# ignored %>b", "ab" },
		{ "strip left", "a   \n <%- x = 1 %>b", "ab" },
		{ "strip right", "a<% x = 1 -%>  \n  b", "ab" },
		{ "strip both", "a \n<%-= 'x' -%>\n b", "axb" },
		{ "translated text is escaped", "<%: a < b & c %>", "a &#60; b &#38; c" },
		{ "raw translation", "<%_ <b>bold</b> %>", "<b>bold</b>" },
		{ "quotes and backslashes kept", [[x="\n" 'q' \]], [[x="\n" 'q' \]] },
		{ "line breaks kept", "a\nb\r\nc", "a\nb\r\nc" },
		{ "pcdata", "<%= pcdata(v) %>", "&#60;script&#62;&#38;&#34;&#39;", { v = "<script>&\"'" } },
		{ "attr", "<input<%= attr('value', v) %>>", '<input value="&#34;x&#34;">', { v = '"x"' } },
		{ "attr of a table is JSON", "<%= attr('data-x', {1,2}) %>", ' data-x="[1,2]"' },
		{ "ifattr true", "<%= ifattr(true, 'checked') %>", ' checked="checked"' },
		{ "ifattr false", "<%= ifattr(false, 'checked') %>", "" },
		{ "ifattr with value", "<%= ifattr(1, 'size', 5) %>", ' size="5"' },
		{ "percent sign literal", "100% <%= '%' %>", "100% %" },
	}
	for _, c in ipairs(cases) do
		it(c[1], function()
			assert.are.equal(c[3], render(c[2], c[4]))
		end)
	end

	it("script_json keeps every < of a value out of the script element and reads back the same", function()
		local jsonc = require "luci.jsonc"
		local v = { path = { "<!--<script>", "</script><b>" }, n = 1 }
		local out = render("<script>var x = <%= script_json(v) %>;</script>", { v = v })
		local body = out:match("^<script>var x = (.*);</script>$")
		assert.is_not_nil(body, out)
		assert.is_nil(body:find("<", 1, true), body)
		assert.are.same(v, jsonc.parse(body))
	end)

	it("refuses an unclosed tag with its position", function()
		local src, err = template.compile("ok <% x = 1")
		assert.is_nil(src)
		assert.matches("unclosed <%% at byte 4", err)
	end)

	it("reports a Lua error inside a tag", function()
		assert.has_error(function() render("<% if then %>") end)
	end)
end)

describe("template files", function()
	local dir, cache

	before_each(function()
		dir = os.tmpname()
		os.remove(dir)
		assert(os.execute("mkdir -p " .. dir .. "/sub") == 0)
		cache = dir .. "/cache"
		template.viewdir = dir
		template.cachedir = cache
		local function put(name, text)
			local f = assert(io.open(dir .. "/" .. name .. ".htm", "w"))
			f:write(text)
			f:close()
		end
		put("page", "<h1><%= title %></h1><%+ sub/part %>|<%= shared %>")
		put("sub/part", "<% shared = 'set by include' %>[<%= title %>]")
	end)

	after_each(function()
		os.execute("rm -rf " .. dir)
	end)

	local function render_file(name, scope)
		local out = {}
		template.context.write = function(s) out[#out + 1] = s end
		template.render(name, scope)
		return table.concat(out)
	end

	it("includes share the page's scope both ways", function()
		assert.are.equal("<h1>T</h1>[T]|set by include", render_file("page", { title = "T" }))
	end)

	it("keeps the compiled source in the cache and compiles a changed file again", function()
		render_file("page", { title = "A" })
		local listing = io.popen("ls " .. cache):read("*a")
		assert.matches("page", listing)
		local f = io.open(dir .. "/sub/part.htm", "w")
		f:write("changed, longer than before")
		f:close()
		assert.are.equal("<h1>B</h1>changed, longer than before|", render_file("page", { title = "B" }))
	end)

	it("names a missing template", function()
		assert.has_error(function() render_file("nope") end, "template 'nope' not found")
	end)
end)

describe("template cache", function()
	it("is not used when its directory is open to others", function()
		local dir = os.tmpname()
		os.remove(dir)
		assert(os.execute("mkdir -p " .. dir .. "/views && mkdir -m 0777 " .. dir .. "/cache") == 0)
		finally(function() os.execute("rm -rf " .. dir) end)
		local f = assert(io.open(dir .. "/views/p.htm", "w"))
		f:write("real <%= 1 + 1 %>")
		f:close()
		template.viewdir, template.cachedir = dir .. "/views", dir .. "/cache"
		-- what another user could have left there for the page's key
		local st = require("nixio.fs").stat(dir .. "/views/p.htm")
		local key = string.format("%s/%s-%d-%d.lua", dir .. "/cache", ((dir .. "/views/p.htm"):gsub("[^%w]", "_")), st.size, st.mtime)
		f = assert(io.open(key, "w"))
		f:write("write('planted')")
		f:close()
		local out = {}
		template.context.write = function(s) out[#out + 1] = s end
		template.render("p", {})
		assert.are.equal("real 2", table.concat(out))
	end)
end)
