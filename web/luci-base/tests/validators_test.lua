-- The system's validators as the forms declare them: each case runs the
-- declaration through the framework's compiler, as a form field would.
local dt = require "luci.cbi.datatypes"

local PSK = "fieldvalidation('^[a-zA-Z0-9!@#$%%&*+/=?^_`{|}~.-]+$',0)"
local SOURCE_IP = "or(ipaddr,fieldvalidation('^[%%config]+$',0))"
local PROTOCOLS = "fieldvalidation('^[a-zA-Z0-9/%%]+$',0)"
local CUSTOM = "fieldvalidation('^[a-zA-Z0-9=]+$',0)"
local LIFETIME = "lengthvalidation(0,7,'^[0-9]+[smhd]?$',0)"

local function check(decl, valid, invalid)
	local v = assert(dt.compile(decl))
	for _, value in ipairs(valid) do
		assert.is_true(v(value), decl .. " refused " .. string.format("%q", value))
	end
	for _, value in ipairs(invalid) do
		assert.is_false(v(value), decl .. " accepted " .. string.format("%q", value))
	end
end

describe("declarations of the forms", function()
	local cases = {
		{ "time", { "0:00", "7:05", "07:05", "19:59", "20:00", "23:59", "9:59" },
			{ "24:00", "7:5", "12:60", "007:00", "7:05 ", "", "25:00", "7-05", "ab:cd" } },
		{ LIFETIME, { "3h", "10m", "86400", "1234567", "5s", "2d" },
			{ "12345678", "3H", "3 h", "h", "1.5h", "3hours", "", "3hh" } },
		{ PSK, { "abc", "A1!@#$%&*+/=?^_`{|}~.-", string.rep("k", 300) },
			{ "with blank", "a,b", "a:b", "a'b", "a\"b", "cl\195\169", "", "a\nb" } },
		{ SOURCE_IP, { "10.0.2.1", "10.0.2.0/24", "fd00::1", "%config", "config" },
			{ "%any", "%config4", "10.0.2.0/33", "" } },
		{ PROTOCOLS, { "17/1701", "udp/l2f", "17/%any", "tcp/smtp" },
			{ "17/1701-1702", "tcp:80", "" } },
		{ CUSTOM, { "reqid=1" }, { "req-id=1", "a.b", "a,b", "a b", "" } },
		{ "list(netmask)", { "192.168.1.0/24", "192.168.1.0/24 10.0.0.0/255.0.0.0", "10.1.1.1" },
			{ "fd00::/64", "192.168.1.0/24 fd00::/64", "192.168.1.0/40" } },
	}
	for _, c in ipairs(cases) do
		it(c[1], function()
			check(c[1], c[2], c[3])
		end)
	end
end)

describe("host names", function()
	it("takes names and addresses, not dotted numbers or bad ends", function()
		check("hostname", { "vpn_gw", "vpn-gw", "gw.example.org", "a", "h://peer.example", "s://x1" },
			{ "-gw", "gw-", "gw.", "10.0.0.1", string.rep("a", 254), "", "http://peer.example",
				"x://peer", "h://", "h://-a" })
		check("host", { "10.0.0.1", "fd00::1", "vpn-gw", string.rep("a", 253) },
			{ "300.1.1.1", "gw.", "" })
		check("host(1)", { "10.0.0.1", "gw" }, { "fd00::1" })
	end)

	it("refuses a leading underscore when strict", function()
		assert.is_true(dt.hostname("_gw"))
		assert.is_false(dt.hostname("_gw", true))
	end)
end)

describe("bad arguments", function()
	it("make a validator refuse, never fail", function()
		assert.is_false(dt.fieldvalidation("abc", "^[a-z]+$"))
		assert.is_false(dt.fieldvalidation(nil, "^[a-z]+$", 0))
		assert.is_false(dt.fieldvalidation("ab", "^[a-z]+$", 3))
		assert.is_true(dt.lengthvalidation("abc", 0, 3))
		assert.is_false(dt.lengthvalidation("abcd", 0, 3))
		assert.is_false(dt.lengthvalidation("abc", "x", 3))
		assert.is_false(dt.time(nil))
		assert.is_false(dt.netmask(nil))
	end)
end)
