-- The probe rules, one row each; Add makes an empty rule to edit.
local ar = require "luci.model.auto_reboot"
local dsp = require "luci.dispatcher"

local m = Map("ping_reboot")

local s = m:section(TypedSection, "ping_reboot", "Ping Reboot Settings",
	"This section displays Ping Reboot rules." ..
	" Ping Reboot is a health monitoring function that periodically sends ICMP or Wget requests to a specified IP address or host and waits for a response. If no response is received, the device will execute a specified action (reboot, by default).Click the 'Add' button to create more rules.")
s.template = "cbi/tblsection"
s.template_addremove = "cbi/add_rule"
s.anonymous = true
s.addremove = true
s.extedit = dsp.build_url("admin", "services", "auto-reboot", "ping-reboot") .. "/%s"

ar.column(s, "type", "Type", "Ping/Wget", function(v) return v and ar.capitalise(v) or "-" end)
ar.column(s, "action", "Action",
	"Action after the defined number of unsuccessfull retries (no echo reply for sent ICMP (Internet Control Message Protocol) packet received)",
	ar.action_label)
ar.column(s, "time", "Interval (min)", "Time interval in minutes between two ping packets")
ar.column(s, "time_out", "Ping timeout (sec)",
	"Time interval (in seconds) to wait for ICMP (Internet Control Message Protocol) echo reply packet. Range [1 - 9999]")
ar.column(s, "retry", "Try count",
	"Number of failed to receive ICMP (Internet Control Message Protocol) echo reply packets. Range [1 - 9999]")
ar.column(s, "host", "Host",
	"IP addresses or domain names which will be used to send ping packets to. E.g. 192.168.1.1" .. ar.HOST_HELP_TAIL,
	function(_, section)
		local hosts = {}
		for _, o in ipairs({ "host", "host1", "host2" }) do
			local v = ar.text(m:get(section, o))
			if v then
				hosts[#hosts + 1] = v
			end
		end
		return #hosts > 0 and table.concat(hosts, ", ") or "-"
	end)

local en = s:option(Flag, "enable", "")
en.rmempty = false

return m
