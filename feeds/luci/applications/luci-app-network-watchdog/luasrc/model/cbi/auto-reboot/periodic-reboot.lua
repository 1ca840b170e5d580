-- The scheduled reboot instances; Add makes one and opens its edit page.
local ar = require "luci.model.auto_reboot"
local dsp = require "luci.dispatcher"
local http = require "luci.http"

local LIST = dsp.build_url("admin", "services", "auto-reboot", "periodic-reboot")

local m = Map("periodic_reboot")

local s = m:section(TypedSection, "reboot_instance", "Periodic Reboot",
	"This section is used to set up Periodic Reboot instances - a function that reboots the router at a specified frequency regardless of other circumstances. It can be used as a prophylactic measure, for example, to reboot the router once at the end of every day.")
s.template = "cbi/tblsection"
s.anonymous = true
s.addremove = true
s.extedit = LIST .. "/%s"

local NEW = { enable = "0", action = "1", hour = "12", minute = "00", days = "mon" }

function s.create(self, name)
	local created = m.uci:section("periodic_reboot", "reboot_instance", nil, NEW)
	if created then
		http.redirect(LIST .. "/" .. created)
	end
	return created
end

-- Rows are instances only: the package's own section has no row, and a
-- request naming it deletes nothing.
function s.remove(self, name)
	if m.uci:get("periodic_reboot", name) ~= "reboot_instance" then
		return false
	end
	return TypedSection.remove(self, name)
end

ar.column(s, "action", "Action", "Action that will be executed at specified time", ar.action_label)
ar.column(s, "days", "Days", "Days when action should be executed", function(v)
	if not v then
		return "-"
	end
	local days = {}
	for d in v:gmatch("[^,]+") do
		days[#days + 1] = ar.capitalise(d:match("^%s*(.-)%s*$"))
	end
	return table.concat(days, ", ")
end)
ar.column(s, "time", "Time", "Day time when action should be executed", function(_, section)
	local hour, minute = ar.text(m:get(section, "hour")), ar.text(m:get(section, "minute"))
	return (hour and minute) and (hour .. ":" .. minute) or "-"
end)

local en = s:option(Flag, "enable", "Enable", "Enable periodic reboot instance")
en.rmempty = false

return m
