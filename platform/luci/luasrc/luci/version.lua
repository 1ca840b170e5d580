-- The names and versions of the distribution and of the web interface.
local M = {
	distname = "Tolvane",
	distversion = "Development Snapshot",
	luciname = "LuCI",
	luciversion = "git",
}

local f = io.open("/etc/tolvane_release")
if f then
	local text = f:read("*a")
	f:close()
	local function field(name)
		local v = text:match("\n" .. name .. "=([^\n]*)") or text:match("^" .. name .. "=([^\n]*)")
		return v and v:gsub("^[\"'](.*)[\"']$", "%1")
	end
	local description, revision = field("DISTRIB_DESCRIPTION"), field("DISTRIB_REVISION")
	if description then
		M.distname = ""
		M.distversion = description
		if revision and not description:find(revision, 1, true) then
			M.distversion = description .. " " .. revision
		end
		M.distrevision = revision
	end
end

return M
