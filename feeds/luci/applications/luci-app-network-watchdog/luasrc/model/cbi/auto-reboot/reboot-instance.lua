-- One scheduled reboot instance.
local ar = require "luci.model.auto_reboot"
local dsp = require "luci.dispatcher"

local m = Map("periodic_reboot")
m.redirect = dsp.build_url("admin", "services", "auto-reboot", "periodic-reboot")

local s = m:section(NamedSection, arg[1], "reboot_instance", "Modify Reboot instance")

local en = s:option(Flag, "enable", "Enable", "Enable reboot instance")
en.rmempty = true

local action = s:option(ListValue, "action", "Action", "Action that will be executed at specified time")
action:value("1", "Device reboot")
action:value("2", "Modem reboot")

local modem = s:option(ListValue, "modem", "Modem")
for _, c in ipairs(ar.MODEMS) do
	modem:value(c[1], c[2])
end
modem:depends("action", "2")

local DAYS = { { "mon", "Monday" }, { "tue", "Tuesday" }, { "wed", "Wednesday" }, { "thu", "Thursday" },
	{ "fri", "Friday" }, { "sat", "Saturday" }, { "sun", "Sunday" } }

local days = s:option(MultiValue, "days", "Week Days",
	"Week days, when the reboot should happen. Atleast one selected day is mandatory.")
days.widget = "select"
days.size = 5
days.display = 5
days.delimiter = ","
days.default = "mon"
days.rmempty = false
for _, d in ipairs(DAYS) do
	days:value(d[1], d[2])
end

-- Saved in the week's order, whatever order the browser sent them in.
function days.validate(self, value, section)
	local chosen = {}
	for _, v in ipairs(type(value) == "table" and value or { value }) do
		for d in tostring(v):gmatch("[^,]+") do
			chosen[d] = true
		end
	end
	local out = {}
	for _, d in ipairs(DAYS) do
		if chosen[d[1]] then
			out[#out + 1] = d[1]
		end
	end
	if #out == 0 then
		return nil
	end
	return table.concat(out, ",")
end

local time = s:option(Value, "_time", "Day time (hh:mm)", "Day time when action should be executed.")
time.placeholder = "12:00"
time.default = "12:00"
time.datatype = "time"
time.rmempty = false

function time.cfgvalue(self, section)
	local hour, minute = ar.text(m:get(section, "hour")), ar.text(m:get(section, "minute"))
	if hour and minute then
		return hour .. ":" .. minute
	end
end

function time.write(self, section, value)
	local hour, minute = value:match("(%d+):(%d+)")
	m:set(section, "hour", hour)
	return m:set(section, "minute", minute)
end

function time.remove(self, section)
	return false
end

return m
