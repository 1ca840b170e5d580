-- What both IPsec pages share: the firewall synchronisation of Save & Apply
-- and the character check of every value they write into package `ipsec`.
local uci = require "luci.model.uci"
local wyq = require "luci.util_wyq"

local M = {}

M.TAG = "IPsec"

-- The rules IPsec needs from the wan side, in the order they are made.
M.RULES = {
	{ name = "Allow-IPsec-ESP", target = "ACCEPT", src = "wan", proto = "esp" },
	{ name = "Allow-IPsec-NAT-T", target = "ACCEPT", src = "wan", proto = "udp", dest_port = "4500" },
	{ name = "Allow-IPsec-IKE", target = "ACCEPT", src = "wan", proto = "udp", dest_port = "500" },
	{ name = "Allow-IPsec-Forward", target = "ACCEPT", src = "wan", proto = "all", dest = "*",
		extra = "-m policy --dir in --pol ipsec" },
}

M.REDIRECT = { name = "Exclude-IPsec-from-NAT", target = "ACCEPT", proto = "any", dest = "wan",
	extra = "-m policy --dir out --pol ipsec" }

local function tagged(opts)
	local t = { vpn_type = M.TAG }
	for k, v in pairs(opts) do
		t[k] = v
	end
	return t
end

-- Switches the IPsec firewall sections on (creating what is missing) while
-- some instance is enabled, off otherwise. Pending values count.
function M.sync_firewall()
	local cursor = uci.cursor()
	local enabled = false
	cursor:foreach("ipsec", "remote", function(s)
		if s.enabled == "1" then
			enabled = true
		end
	end)
	if not enabled then
		wyq.disable_vpn_firewall(M.TAG)
		return
	end
	for _, rule in ipairs(M.RULES) do
		wyq.enable_vpn_firewall(M.TAG, nil, nil, tagged(rule))
	end
	local last
	cursor:unload("firewall")
	cursor:foreach("firewall", "redirect", function(s)
		if s.vpn_type == M.TAG then
			last = s[".name"]
		end
	end)
	if last then
		cursor:set("firewall", last, "enabled", "1")
	else
		cursor:section("firewall", "redirect", nil, tagged(M.REDIRECT))
	end
end

-- The generator refuses control characters too, but a value must not reach
-- the package with one: a line break would start a new line of the file.
local function plain(value)
	if type(value) == "table" then
		for _, v in ipairs(value) do
			if not plain(v) then
				return false
			end
		end
		return true
	end
	return value == nil or not tostring(value):find("%c")
end

-- Every field of the map refuses a value holding a control character.
function M.plain_text_only(map)
	for _, section in ipairs(map.children) do
		for _, field in ipairs(section.children or {}) do
			local validate = field.validate
			field.validate = function(self, value, s)
				if not plain(value) then
					return nil
				end
				return validate(self, value, s)
			end
		end
	end
end

M.plain = plain

return M
