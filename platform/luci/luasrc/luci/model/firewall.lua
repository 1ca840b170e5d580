-- Zones and forwardings of package firewall, read and changed through the
-- session's cursor (pending changes included).
local uci = require "luci.model.uci"

local M = {}

local cursor

function M.init(c)
	cursor = c or uci.cursor()
	return M
end

local function ensure()
	if not cursor then
		M.init()
	end
	return cursor
end

local Zone = {}
Zone.__index = Zone

function Zone:name()
	return self.data.name
end

function Zone:get(option)
	return ensure():get("firewall", self.sid, option)
end

function Zone:set(option, value)
	return ensure():set("firewall", self.sid, option, value)
end

-- The forwardings whose `what` ("src" or "dest") is this zone.
function Zone:get_forwardings_by(what)
	local list = {}
	ensure():foreach("firewall", "forwarding", function(s)
		if s[what] == self:name() then
			list[#list + 1] = { sid = s[".name"], src = s.src, dest = s.dest }
		end
	end)
	return list
end

local function add_forwarding(src, dest)
	return ensure():section("firewall", "forwarding", nil, { src = src, dest = dest })
end

function Zone:add_forwarding_to(dest)
	return add_forwarding(self:name(), dest)
end

function Zone:add_forwarding_from(src)
	return add_forwarding(src, self:name())
end

local function zone_of(s)
	return setmetatable({ sid = s[".name"], data = s }, Zone)
end

function M.get_zones()
	local list = {}
	ensure():foreach("firewall", "zone", function(s)
		list[#list + 1] = zone_of(s)
	end)
	return list
end

function M.get_zone(name)
	for _, z in ipairs(M.get_zones()) do
		if z:name() == name then
			return z
		end
	end
	return nil
end

-- add_zone(name): a new zone of that name, unless one exists (then nil).
function M.add_zone(name)
	if not name or M.get_zone(name) then
		return nil
	end
	local sid = ensure():section("firewall", "zone", nil, { name = name, input = "ACCEPT", output = "ACCEPT", forward = "REJECT" })
	return sid and zone_of(ensure():get_all("firewall", sid) or { [".name"] = sid, name = name })
end

return M
