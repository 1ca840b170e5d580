-- A form submission as the CGI sees it: POST with an URL-encoded body.
local http = require "luci.http"

local M = {}

local function encode(fields)
	local parts = {}
	for _, f in ipairs(fields) do
		parts[#parts + 1] = http.urlencode(f[1]) .. "=" .. http.urlencode(f[2])
	end
	return table.concat(parts, "&")
end

-- Output is collected into a table instead of standard output.
local function sink()
	local out = { chunks = {} }
	function out:write(s) self.chunks[#self.chunks + 1] = s end
	function out:flush() end
	function out:text() return table.concat(self.chunks) end
	return out
end

-- post({ {name, value}, ... }) prepares the request; the fields keep their order.
function M.post(fields, env)
	local body = encode(fields)
	local input = { read = function() return body end }
	local e = {
		REQUEST_METHOD = "POST",
		CONTENT_TYPE = "application/x-www-form-urlencoded",
		CONTENT_LENGTH = tostring(#body),
		SCRIPT_NAME = "/cgi-bin/luci",
	}
	for k, v in pairs(env or {}) do
		e[k] = v
	end
	local out = sink()
	http.init(e, input, out)
	return out
end

function M.get(query, env)
	local e = { REQUEST_METHOD = "GET", QUERY_STRING = query or "", SCRIPT_NAME = "/cgi-bin/luci" }
	for k, v in pairs(env or {}) do
		e[k] = v
	end
	local out = sink()
	http.init(e, nil, out)
	return out
end

return M
