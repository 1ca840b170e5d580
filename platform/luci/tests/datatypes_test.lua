-- Datatype declarations compiled and applied to values.
local dt = require "luci.cbi.datatypes"

local function check(decl, value)
	local v = assert(dt.compile(decl))
	return v(value)
end

describe("datatypes", function()
	-- { declaration, value, valid }
	local cases = {
		{ "string", "anything at all", true },
		{ "uinteger", "0", true }, { "uinteger", "65535", true }, { "uinteger", "-1", false },
		{ "uinteger", "1.5", false }, { "uinteger", "1a", false },
		{ "integer", "-12", true }, { "integer", "12", true }, { "integer", "--1", false },
		{ "range(1,65535)", "1", true }, { "range(1,65535)", "65535", true },
		{ "range(1,65535)", "0", false }, { "range(1,65535)", "65536", false },
		{ "range(1,65535)", "abc", false }, { "range(0, 1000)", "1000", true },
		{ "min(5)", "5", true }, { "min(5)", "4", false },
		{ "max(5)", "5", true }, { "max(5)", "6", false },
		{ "uciname", "site_1", true }, { "uciname", "my-vpn", false }, { "uciname", "a.b", false },
		{ "ip4addr", "192.168.1.1", true }, { "ip4addr", "192.168.1.0/24", true },
		{ "ip4addr", "10.0.0.0/255.255.255.0", true }, { "ip4addr", "10.0.0.0/33", false },
		{ "ip4addr", "300.1.1.1", false }, { "ip4addr", "1.2.3", false }, { "ip4addr", "1.2.3.4.5", false },
		{ "ip4addr", "fe80::1", false },
		{ "ip6addr", "fe80::1", true }, { "ip6addr", "::", true }, { "ip6addr", "2001:db8::/64", true },
		{ "ip6addr", "1:2:3:4:5:6:7:8", true }, { "ip6addr", "1:2:3:4:5:6:7:8:9", false },
		{ "ip6addr", "::ffff:192.168.1.1", true }, { "ip6addr", "1::2::3", false },
		{ "ip6addr", "2001:db8::/129", false }, { "ip6addr", "12345::", false }, { "ip6addr", "10.0.0.1", false },
		{ "ipaddr", "10.0.2.1", true }, { "ipaddr", "2001:db8::1", true }, { "ipaddr", "host", false },
		{ "hostname", "router", true }, { "hostname", "vpn-gw", true }, { "hostname", "a.example.com", true },
		{ "hostname", "_service", true }, { "hostname", "-gw", false }, { "hostname", "gw-", false },
		{ "hostname", "gw.", false }, { "hostname", "10.0.0.1", false }, { "hostname", "", false },
		{ "hostname", string.rep("a", 253), true }, { "hostname", string.rep("a", 254), false },
		{ "hostname(1)", "_service", false },
		{ "host", "10.0.0.1", true }, { "host", "300.1.1.1", false }, { "host", "fe80::1", true },
		{ "host(1)", "fe80::1", false }, { "host(1)", "10.0.0.1", true }, { "host", "gw.example", true },
		{ "list(ip4addr)", "10.0.0.1 10.0.0.0/8", true }, { "list(ip4addr)", "10.0.0.1 nope", false },
		{ "or(ipaddr,host)", "example.org", true }, { "or(uinteger,uciname)", "-", false },
		{ "and(uinteger,range(1,10))", "5", true }, { "and(uinteger,range(1,10))", "11", false },
		{ "or(range(1,2),range(8,9))", "9", true }, { "or(range(1,2),range(8,9))", "5", false },
	}
	for _, c in ipairs(cases) do
		it(string.format("%s %s %q", c[1], c[3] and "accepts" or "refuses", c[2]), function()
			assert.are.equal(c[3], check(c[1], c[2]))
		end)
	end
end)

describe("declaration compiler", function()
	-- A validator that reports its arguments, to see what the compiler passes.
	local seen
	setup(function()
		dt.probe = function(v, ...)
			seen = { n = select("#", ...), ... }
			return true
		end
	end)
	teardown(function()
		dt.probe = nil
	end)

	local cases = {
		{ "probe", {} },
		{ "probe()", {} },
		{ "probe(1,2.5,-3)", { 1, 2.5, -3 } },
		{ "probe( 1 , 'text' )", { 1, "text" } },
		{ [[probe("dq",'sq')]], { "dq", "sq" } },
		{ "probe('^[%%config]+$',0)", { "^[%%config]+$", 0 } },
		{ "probe(bare)", { "bare" } },
		{ [[probe(a\,b,c)]], { "a,b", "c" } },
		{ "probe('a,b')", { "'a", "b'" } },
		{ "probe(0x10)", { "0x10" } },
	}
	for _, c in ipairs(cases) do
		it("passes the arguments of " .. c[1], function()
			assert(dt.compile(c[1]))("v")
			seen.n = nil
			assert.are.same(c[2], seen)
		end)
	end

	it("compiles nested validators as arguments", function()
		local v = assert(dt.compile("probe(uinteger, range(1,2))"))
		v("x")
		assert.are.equal("table", type(seen[1]))
		assert.is_true(seen[1]("7"))
		assert.is_false(seen[2]("7"))
	end)

	it("lets a module add a validator by name", function()
		dt.even = function(v) return tonumber(v) % 2 == 0 end
		finally(function() dt.even = nil end)
		assert.is_true(check("list(even)", "2 4 6"))
		assert.is_false(check("or(even,range(9,9))", "3"))
	end)

	local bad = {
		{ "nosuchtype", "unknown datatype 'nosuchtype'" },
		{ "or(ipaddr,nosuchtype(1))", "unknown datatype 'nosuchtype'" },
		{ "range(1,2", "malformed datatype" },
		{ "(1)", "malformed datatype" },
		{ "compile", "unknown datatype 'compile'" },
	}
	for _, c in ipairs(bad) do
		it("refuses " .. c[1], function()
			local v, err = dt.compile(c[1])
			assert.is_nil(v)
			assert.matches(c[2], err, 1, true)
		end)
	end
end)
