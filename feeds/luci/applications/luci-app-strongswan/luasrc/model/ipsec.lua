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

-- value holds for a value or for each entry of a list.
local function each(value, holds)
	if type(value) == "table" then
		for _, v in ipairs(value) do
			if not holds(tostring(v)) then
				return false
			end
		end
		return true
	end
	return value == nil or holds(tostring(value))
end

-- The generator refuses control characters too, but a value must not reach
-- the package with one: a line break would start a new line of the file.
local function plain(value)
	return each(value, function(v) return not v:find("%c") end)
end

-- What the service script refuses beyond that, by option, where the field's
-- datatype lets more through: a value saved here and refused there would
-- drop its whole instance from strongSwan's files, and no one would be told.
-- Identifiers and file paths are written in double quotes.
local REFUSED = {
	gateway = "[^%w.:_-]", rightdns = "[^%x.: ]", passthrough = "[^%w_ ]",
	local_identifier = '"', remote_identifier = '"',
	key = '"', leftcert = '"', rightcert = '"', cacert = '"',
}
local PATHS = { key = true, leftcert = true, rightcert = true, cacert = true }

local function generated(option, value)
	local refused = REFUSED[option]
	return each(value, function(v)
		return not (refused and v:find(refused)) and not (PATHS[option] and v:sub(1, 1) ~= "/")
	end)
end

-- Every field of the map refuses, with its field error, a value holding a
-- control character and a value that the service script would refuse.
function M.plain_text_only(map)
	for _, section in ipairs(map.children) do
		for _, field in ipairs(section.children or {}) do
			local validate = field.validate
			field.validate = function(self, value, s)
				if not plain(value) or not generated(self.option, value) then
					return nil
				end
				return validate(self, value, s)
			end
		end
	end
end

M.plain = plain

return M
