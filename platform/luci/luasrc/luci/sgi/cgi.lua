-- The CGI entry: one request per process.
local M = {}

-- Pages and controllers reach the framework's modules as luci.http,
-- luci.model.uci and so on: each name is loaded on first use.
local function namespace(prefix)
	return setmetatable({}, {
		__index = function(t, k)
			local name = prefix .. "." .. k
			local ok, mod = pcall(require, name)
			if not ok or type(mod) ~= "table" then
				if not ok and not tostring(mod):find("module '" .. name .. "' not found", 1, true) then
					error(mod, 2)
				end
				mod = namespace(name)
			end
			rawset(t, k, mod)
			return mod
		end,
	})
end

function M.install_namespace()
	if type(rawget(_G, "luci")) ~= "table" then
		rawset(_G, "luci", namespace("luci"))
	end
end

function M.run()
	M.install_namespace()
	local http = require "luci.http"
	http.init()
	local dispatcher = require "luci.dispatcher"
	local ok, err = xpcall(function()
		dispatcher.dispatch(http.getenv("PATH_INFO"))
	end, debug.traceback)
	if not ok then
		dispatcher.error500(err)
	end
	http.close()
end

return M
