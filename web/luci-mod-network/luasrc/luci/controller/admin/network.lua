-- The network menu's entries decided at every request: the switch page
-- exists while the advanced menu is on (anything at its flag path) and
-- package network has a switch.
module("luci.controller.admin.network", package.seeall)

function index()
	local fs = require "nixio.fs"
	if not fs.lstat("/var/advanced_menu") then
		return
	end
	local uci = require("uci").cursor()
	local has_switch = false
	for _, s in pairs(uci:get_all("network") or {}) do
		if s[".type"] == "switch" then
			has_switch = true
		end
	end
	uci:close()
	if has_switch then
		entry({ "admin", "network", "switch" }, view("network/switch"), _("Switch"), 20)
	end
end
