-- The interfaces of package network with their devices, as the network list
-- widget shows them. Read through the session's cursor, so pending changes
-- are seen.
local uci = require "luci.model.uci"

local M = {}

local cursor

function M.init(c)
	cursor = c or uci.cursor()
	return M
end

local Network = {}
Network.__index = Network

function Network:name()
	return self.sid
end

function Network:proto()
	return self.data.proto or "none"
end

function Network:get(option)
	return self.data[option]
end

-- The device names of the interface: option device (or the older ifname),
-- blank-separated or as a list.
function Network:devices()
	local v = self.data.device or self.data.ifname
	local list = {}
	if type(v) == "table" then
		for _, d in ipairs(v) do
			list[#list + 1] = d
		end
	elseif type(v) == "string" then
		for d in v:gmatch("%S+") do
			list[#list + 1] = d
		end
	end
	return list
end

function Network:ifname()
	return self:devices()[1]
end

function Network:get_interfaces()
	local list = {}
	for _, d in ipairs(self:devices()) do
		list[#list + 1] = { name = function() return d end, shortname = function() return d end }
	end
	return list
end

function Network:is_empty()
	return #self:devices() == 0
end

function Network:get_i18n()
	return string.format("%s: %s", self:proto(), self.sid)
end

local function ensure()
	if not cursor then
		M.init()
	end
	return cursor
end

function M.get_network(name)
	local data = ensure():get_all("network", name)
	if data and data[".type"] == "interface" then
		return setmetatable({ sid = name, data = data }, Network)
	end
	return nil
end

-- Every interface section in configuration order.
function M.get_networks()
	local list = {}
	ensure():foreach("network", "interface", function(s)
		list[#list + 1] = setmetatable({ sid = s[".name"], data = s }, Network)
	end)
	return list
end

return M
