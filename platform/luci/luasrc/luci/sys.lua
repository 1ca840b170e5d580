-- System facts the pages ask for.
local fs = require "nixio.fs"

local M = { init = {}, user = {} }

function M.hostname()
	local name = fs.readfile("/proc/sys/kernel/hostname")
	return name and (name:gsub("%s+$", "")) or nil
end

-- init.enabled(name): the service's start link exists in /etc/rc.d, which is
-- what its `enabled` action tests. Read directly: no command is run.
function M.init.enabled(name)
	if type(name) ~= "string" or not name:match("^[%w_.-]+$") then
		return false
	end
	for entry in fs.dir("/etc/rc.d") or function() end do
		if entry:match("^S%d+" .. name:gsub("%p", "%%%0") .. "$") then
			return true
		end
	end
	return false
end

function M.init.names()
	local names = {}
	for entry in fs.dir("/etc/init.d") or function() end do
		names[#names + 1] = entry
	end
	table.sort(names)
	return names
end

-- user.getpasswd(name) -> password hash (nil when empty), the passwd entry
function M.user.getpasswd(name)
	for _, file in ipairs({ "/etc/shadow", "/etc/passwd" }) do
		local text = fs.readfile(file)
		for line in (text or ""):gmatch("[^\n]+") do
			local fields = {}
			for f in (line .. ":"):gmatch("([^:]*):") do
				fields[#fields + 1] = f
			end
			if fields[1] == name and fields[2] ~= "x" then
				local hash = fields[2]
				return (hash ~= "" and hash ~= "!" and hash) or nil, fields
			end
		end
	end
	return nil
end

function M.uptime()
	local text = fs.readfile("/proc/uptime")
	return text and math.floor(tonumber(text:match("^(%S+)")) or 0)
end

return M
