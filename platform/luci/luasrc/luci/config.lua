-- The web interface's settings, package "luci" by section name
-- (luci.config.main.mediaurlbase), read from the committed configuration on
-- first use; the framework reads them before any session exists.
local M = {}

return setmetatable(M, {
	__index = function(self, key)
		if not rawget(self, ".loaded") then
			rawset(self, ".loaded", true)
			local cursor = require("uci").cursor()
			for name, section in pairs(cursor:get_all("luci") or {}) do
				rawset(self, name, section)
			end
			cursor:close()
		end
		return rawget(self, key)
	end,
})
