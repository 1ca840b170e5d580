-- One probe rule.
local ar = require "luci.model.auto_reboot"
local dsp = require "luci.dispatcher"

local m = Map("ping_reboot")
m.redirect = dsp.build_url("admin", "services", "auto-reboot", "ping-reboot")

local s = m:section(NamedSection, arg[1], "ping_reboot", "Ping/Wget Reboot Settings")

local en = s:option(Flag, "enable", "Enable", "Turns the rule on or off.")
en.rmempty = false

local typ = s:option(ListValue, "type", "Type", "Ping/Wget")
typ:value("ping", "Ping")
typ:value("wget", "Wget")

local action = s:option(ListValue, "action", "Action if no echo is received",
	"Action that will be executed if there is no response after the specified amount of retries.")
action.template = "auto-reboot/lvalue"
action:value("1", "Device reboot")
action:value("2", "Modem reboot")
action:value("3", "None")

local modem = s:option(ListValue, "modem", "Modem")
for _, c in ipairs(ar.MODEMS) do
	modem:value(c[1], c[2])
end
modem:depends("action", "2")

local interval = s:option(ListValue, "time", "Interval between pings",
	"Time interval in minutes between two ping packets. E.g. if 5 min is selected, action will be performed at every 5th minute")
interval.template = "auto-reboot/time"
for _, c in ipairs({ { "1", "1 mins" }, { "2", "2 mins" }, { "3", "3 mins" }, { "4", "4 mins" }, { "5", "5 mins" },
	{ "15", "15 mins" }, { "30", "30 mins" }, { "60", "1 hour" }, { "120", "2 hours" } }) do
	interval:value(c[1], c[2])
end

-- A device reboot at most every 5 minutes: the browser keeps the shorter
-- intervals away from that action, and so does the server.
local MIN_REBOOT_INTERVAL = 5
function interval.validate(self, value, section)
	value = ListValue.validate(self, value, section)
	if value and action:formvalue(section) == "1" and tonumber(value) < MIN_REBOOT_INTERVAL then
		return nil
	end
	return value
end

local function number(option, title, descr, default, min, max)
	local o = s:option(Value, option, title, descr)
	o.placeholder = default
	o.default = default
	o.datatype = ar.count(min, max)
	return o
end

number("time_out", "Ping timeout (sec)",
	"Time interval (in seconds) to wait for ICMP (Internet Control Message Protocol) echo reply packet. Range [1 - 9999]",
	"10", 1, 9999)
number("packet_size", "Packet size", "ICMP packet size in bytes.", "56", 0, 1000):depends("type", "ping")
number("retry", "Try count",
	"Number of failed to receive ICMP (Internet Control Message Protocol) echo reply packets. Range [1 - 9999]",
	"2", 1, 9999)

local host = s:option(Value, "host", "Host",
	"Hostname or IP address to which the ping/Wget requests will be sent. E.g. 1.1.1.1" .. ar.HOST_HELP_TAIL)
host.default = "8.8.8.8"
host.datatype = "host"
host.rmempty = false

return m
