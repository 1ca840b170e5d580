-- Names and versions of the web interface's build and of the firmware
-- release; the release fields come from /etc/tolvane_release when the module
-- is loaded.
local M = {
	distname = "Tolvane",
	distversion = "Development Snapshot",
	luciname = "LuCI lh62-luci branch",
	luciversion = "git-20.246.42311-17a1a7d",
}

-- A value of the release file's shell assignments, its quotes removed.
local function field(text, name)
	for line in text:gmatch("[^\n]+") do
		local v = line:match("^%s*" .. name .. "=(.*)$")
		if v then
			return (v:match("^'(.*)'%s*$") or v:match('^"(.*)"%s*$') or v:match("^(.-)%s*$"))
		end
	end
end

local f = io.open("/etc/tolvane_release")
local text = f and f:read("*a")
if f then
	f:close()
end
local description = text and field(text, "DISTRIB_DESCRIPTION")
if description then
	local revision = field(text, "DISTRIB_REVISION")
	M.distname = ""
	M.distversion = description
	if revision then
		M.distrevision = revision
		if not description:find(revision, 1, true) then
			M.distversion = description .. " " .. revision
		end
	end
end

return M
