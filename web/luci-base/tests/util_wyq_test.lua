-- The VPN firewall helper over a firewall package as one web session sees
-- it: the session's staging is stood in by an in-memory store.
local util = require "luci.util"
local store_mod = require "support.rpcd_store"
local wyq = require "luci.util_wyq"

local RULE = { name = "Allow-IPsec-ESP", target = "ACCEPT", src = "wan", proto = "esp", vpn_type = "IPsec" }

local function firewall(sections)
	local store = store_mod.new({ firewall = sections })
	util.set_ubus(store)
	return store
end

local function rules(store, name)
	local out = {}
	for _, s in ipairs(store.packages.firewall) do
		if s[".type"] == "rule" and (name == nil or s.name == name) then
			out[#out + 1] = s
		end
	end
	return out
end

describe("enable_vpn_firewall", function()
	local cases = {
		{ "switches on a tagged rule that is off",
			{ { [".name"] = "r1", [".type"] = "rule", name = RULE.name, vpn_type = "IPsec", enabled = "0" } },
			{ r1 = "absent" }, 1 },
		{ "leaves a tagged rule that is on as it is",
			{ { [".name"] = "r1", [".type"] = "rule", name = RULE.name, vpn_type = "IPsec" } },
			{ r1 = "absent" }, 1 },
		{ "switches on every tagged rule of the name",
			{ { [".name"] = "r1", [".type"] = "rule", name = RULE.name, vpn_type = "IPsec", enabled = "0" },
				{ [".name"] = "r2", [".type"] = "rule", name = RULE.name, vpn_type = "IPsec", enabled = "0" } },
			{ r1 = "absent", r2 = "absent" }, 2 },
		{ "creates a rule beside an untagged one of the same name",
			{ { [".name"] = "d1", [".type"] = "rule", name = RULE.name, enabled = "0" } },
			{ d1 = "0" }, 2 },
		{ "creates a rule beside one of another tag",
			{ { [".name"] = "o1", [".type"] = "rule", name = RULE.name, vpn_type = "OpenVPN", enabled = "0" } },
			{ o1 = "0" }, 2 },
		{ "leaves tagged redirects alone",
			{ { [".name"] = "x1", [".type"] = "redirect", name = RULE.name, vpn_type = "IPsec", enabled = "0" } },
			{ x1 = "0" }, 1 },
	}
	for _, c in ipairs(cases) do
		it(c[1], function()
			local store = firewall(c[2])
			wyq.enable_vpn_firewall("IPsec", nil, nil, RULE)
			for name, want in pairs(c[3]) do
				local s = store:find("firewall", name)
				assert.are.equal(want, s.enabled or "absent", name)
			end
			assert.are.equal(c[4], #rules(store, RULE.name))
		end)
	end

	it("creates the rule with exactly the caller's options, once per request", function()
		local store = firewall({})
		wyq.enable_vpn_firewall("IPsec", nil, nil, RULE)
		wyq.enable_vpn_firewall("IPsec", nil, nil, RULE)
		local made = rules(store)
		assert.are.equal(1, #made)
		local copy = {}
		for k, v in pairs(made[1]) do
			if not k:find("^%.") then
				copy[k] = v
			end
		end
		assert.are.same(RULE, copy)
		assert.is_true(made[1][".anonymous"])
	end)

	it("does nothing without a tag or an option table", function()
		local store = firewall({})
		wyq.enable_vpn_firewall(nil, nil, nil, RULE)
		wyq.enable_vpn_firewall("IPsec", nil, nil, nil)
		assert.are.same({}, store:writes())
	end)

	it("adds a missing zone and its forwardings only when asked", function()
		local store = firewall({ { [".name"] = "lan", [".type"] = "zone", name = "lan" } })
		wyq.enable_vpn_firewall("IPsec", "vpn", { name = "vpn", input = "ACCEPT" }, nil)
		wyq.enable_vpn_firewall("IPsec", "vpn", { name = "vpn", input = "ACCEPT" }, nil)
		local zones, fwd = 0, {}
		for _, s in ipairs(store.packages.firewall) do
			if s[".type"] == "zone" and s.name == "vpn" then
				zones = zones + 1
			elseif s[".type"] == "forwarding" then
				fwd[#fwd + 1] = s.src .. ">" .. s.dest
			end
		end
		assert.are.equal(1, zones)
		assert.are.same({ "vpn>lan", "lan>vpn" }, fwd)
	end)
end)

describe("disable_vpn_firewall", function()
	it("switches off the tag's rules and redirects, and nothing else", function()
		local store = firewall({
			{ [".name"] = "r1", [".type"] = "rule", name = "a", vpn_type = "IPsec" },
			{ [".name"] = "r2", [".type"] = "rule", name = "b", vpn_type = "IPsec", enabled = "0" },
			{ [".name"] = "x1", [".type"] = "redirect", vpn_type = "IPsec", enabled = "1" },
			{ [".name"] = "d1", [".type"] = "rule", name = "a" },
			{ [".name"] = "o1", [".type"] = "rule", name = "a", vpn_type = "OpenVPN" },
		})
		wyq.disable_vpn_firewall("IPsec")
		local got = {}
		for _, s in ipairs(store.packages.firewall) do
			got[s[".name"]] = s.enabled or "absent"
		end
		assert.are.same({ r1 = "0", r2 = "0", x1 = "0", d1 = "absent", o1 = "absent" }, got)
		assert.are.equal(5, #store.packages.firewall)
	end)

	it("changes nothing without tagged sections or without a tag", function()
		local store = firewall({ { [".name"] = "d1", [".type"] = "rule", name = "a" } })
		wyq.disable_vpn_firewall("IPsec")
		wyq.disable_vpn_firewall(nil)
		assert.are.same({}, store:writes())
	end)

	it("sees what enable staged earlier in the request", function()
		local store = firewall({})
		wyq.enable_vpn_firewall("IPsec", nil, nil, RULE)
		wyq.disable_vpn_firewall("IPsec")
		assert.are.equal("0", rules(store)[1].enabled)
	end)
end)
