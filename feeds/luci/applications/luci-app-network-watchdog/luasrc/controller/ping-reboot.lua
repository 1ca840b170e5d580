-- The Auto Reboot pages: probe rules (package ping_reboot) and scheduled
-- reboot instances (package periodic_reboot), each a list and an edit page.
local M = {}

function M.index()
	entry({ "admin", "services", "auto-reboot" }, firstchild(), "Auto Reboot", 30)
	entry({ "admin", "services", "auto-reboot", "ping-reboot" },
		arcombine(cbi("auto-reboot/ping-reboot-owerview"), cbi("auto-reboot/ping-reboot")),
		"Ping/Wget Reboot", 1).leaf = true
	entry({ "admin", "services", "auto-reboot", "periodic-reboot" },
		arcombine(cbi("auto-reboot/periodic-reboot"), cbi("auto-reboot/reboot-instance")),
		"Periodic Reboot", 2).leaf = true
end

return M
