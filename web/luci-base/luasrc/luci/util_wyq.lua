-- Firewall rules that belong to one kind of VPN, recognised by their tag
-- option `vpn_type`. Changes go through the web session's cursor: they are
-- pending changes, visible to later reads in the same request, and reach the
-- firewall when the session applies them.
local uci = require "luci.model.uci"
local fwmodel = require "luci.model.firewall"

local M = {}

local FIREWALL = "firewall"

-- One cursor per operation, shared with the firewall model, so that what
-- one step staged is what the next one reads.
local function cursor()
	local c = uci.cursor()
	fwmodel.init(c)
	return c
end
cursor()

local function tagged(c, stype, vpn_type, fn)
	c:foreach(FIREWALL, stype, function(s)
		if s.vpn_type == vpn_type then
			fn(s)
		end
	end)
end

-- A zone of that name, and a forwarding from it to lan and from lan to it.
local function ensure_zone(c, zone, zone_opt)
	if not fwmodel.get_zone(zone) then
		c:section(FIREWALL, "zone", nil, zone_opt)
	end
	local z = fwmodel.get_zone(zone)
	if not z then
		return
	end
	if #z:get_forwardings_by("src") == 0 then
		z:add_forwarding_to("lan")
	end
	if #z:get_forwardings_by("dest") == 0 then
		z:add_forwarding_from("lan")
	end
end

-- enable_vpn_firewall(vpn_type, zone, zone_opt, rule_opt): every tagged rule
-- named rule_opt.name is switched on (its `enabled` deleted); without one, a
-- rule with exactly the options of rule_opt is added.
function M.enable_vpn_firewall(vpn_type, zone, zone_opt, rule_opt)
	local c = cursor()
	if zone and zone_opt then
		ensure_zone(c, zone, zone_opt)
	end
	if not (vpn_type and rule_opt) then
		return
	end
	local matched = false
	tagged(c, "rule", vpn_type, function(s)
		if s.name == rule_opt.name then
			c:delete(FIREWALL, s[".name"], "enabled")
			matched = true
		end
	end)
	if not matched then
		c:section(FIREWALL, "rule", nil, rule_opt)
	end
end

-- disable_vpn_firewall(vpn_type): every tagged rule, then every tagged
-- redirect, gets `enabled` "0". Nothing is deleted.
function M.disable_vpn_firewall(vpn_type)
	if not vpn_type then
		return
	end
	local c = cursor()
	for _, stype in ipairs({ "rule", "redirect" }) do
		tagged(c, stype, vpn_type, function(s)
			c:set(FIREWALL, s[".name"], "enabled", "0")
		end)
	end
end

return M
