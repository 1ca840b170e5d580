-- Firewall rules that belong to one kind of VPN, recognised by their tag
-- option `vpn_type`. Changes go through the web session's cursor: they are
-- pending changes, visible to later reads in the same request, and reach the
-- firewall when the session applies them.
local uci = require "luci.model.uci"

local M = {}

local FIREWALL = "firewall"

local function tagged(cursor, stype, vpn_type, fn)
	cursor:foreach(FIREWALL, stype, function(s)
		if s.vpn_type == vpn_type then
			fn(s)
		end
	end)
end

-- A zone of that name, and a forwarding from it to lan and from lan to it.
local function ensure_zone(cursor, zone, zone_opt)
	local found, from, to = false, false, false
	cursor:foreach(FIREWALL, "zone", function(s)
		if s.name == zone then
			found = true
		end
	end)
	cursor:foreach(FIREWALL, "forwarding", function(s)
		from = from or s.src == zone
		to = to or s.dest == zone
	end)
	if not found then
		cursor:section(FIREWALL, "zone", nil, zone_opt)
	end
	if not from then
		cursor:section(FIREWALL, "forwarding", nil, { src = zone, dest = "lan" })
	end
	if not to then
		cursor:section(FIREWALL, "forwarding", nil, { src = "lan", dest = zone })
	end
end

-- enable_vpn_firewall(vpn_type, zone, zone_opt, rule_opt): every tagged rule
-- named rule_opt.name is switched on (its `enabled` deleted); without one, a
-- rule with exactly the options of rule_opt is added.
function M.enable_vpn_firewall(vpn_type, zone, zone_opt, rule_opt)
	local cursor = uci.cursor()
	if zone and zone_opt then
		ensure_zone(cursor, zone, zone_opt)
	end
	if not (vpn_type and rule_opt) then
		return
	end
	local matched = false
	tagged(cursor, "rule", vpn_type, function(s)
		if s.name == rule_opt.name then
			cursor:delete(FIREWALL, s[".name"], "enabled")
			matched = true
		end
	end)
	if not matched then
		cursor:section(FIREWALL, "rule", nil, rule_opt)
	end
end

-- disable_vpn_firewall(vpn_type): every tagged rule, then every tagged
-- redirect, gets `enabled` "0". Nothing is deleted.
function M.disable_vpn_firewall(vpn_type)
	if not vpn_type then
		return
	end
	local cursor = uci.cursor()
	for _, stype in ipairs({ "rule", "redirect" }) do
		tagged(cursor, stype, vpn_type, function(s)
			cursor:set(FIREWALL, s[".name"], "enabled", "0")
		end)
	end
end

return M
