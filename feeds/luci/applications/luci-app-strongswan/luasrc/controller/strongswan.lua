-- The IPsec pages: the list of instances with the live status box, the edit
-- page of one instance, and the JSON actions that the status boxes poll.
local M = {}

function M.index()
	entry({ "admin", "services", "vpn" }, cbi("strongswan_add"), "IPsec", 2)
	local page = entry({ "admin", "services", "vpn", "ipsec" },
		arcombine(cbi("strongswan_add"), cbi("strongswan_edit")), "IPsec", 2)
	page.leaf = true
	entry({ "admin", "status", "vpn", "ipsec_status" }, call("ipsec_status"))
	entry({ "admin", "status", "vpn", "ipsec_statusall" }, call("ipsec_statusall"))
end

-- The daemon's text as one JSON string, or "{}" when there is none (the
-- status daemon absent or restarting).
local function status_reply(method)
	local http = require "luci.http"
	local util = require "luci.util"
	local jsonc = require "luci.jsonc"
	local reply = util.ubus("ipsec-status", method, {})
	http.prepare_content("application/json")
	if type(reply) == "table" and type(reply.message) == "string" then
		http.write(jsonc.stringify(reply.message))
	else
		http.write("{}")
	end
end

function M.ipsec_status()
	status_reply("status")
end

function M.ipsec_statusall()
	status_reply("statusall")
end

return M
