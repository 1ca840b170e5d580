-- The request and the reply of one CGI run: form values from the query and
-- the body (URL-encoded or multipart with uploads), cookies, headers held
-- back until the first byte of content.
local jsonc = require "luci.jsonc"

local M = {}

-- Bodies above this size are not read: no form of the interface comes near.
M.MAX_BODY = 16 * 1024 * 1024

local ctx = {}
M.context = ctx

function M.urldecode(str, plus)
	if type(str) ~= "string" then
		return nil
	end
	if plus ~= false then
		str = str:gsub("+", " ")
	end
	return (str:gsub("%%(%x%x)", function(h) return string.char(tonumber(h, 16)) end))
end

function M.urlencode(str)
	if type(str) ~= "string" then
		return nil
	end
	return (str:gsub("[^%w%-_%.~]", function(c) return string.format("%%%02X", c:byte()) end))
end

local function add_value(tbl, key, value)
	local prev = tbl[key]
	if prev == nil then
		tbl[key] = value
	elseif type(prev) == "table" then
		prev[#prev + 1] = value
	else
		tbl[key] = { prev, value }
	end
end

function M.urldecode_params(query, tbl)
	tbl = tbl or {}
	for pair in (query or ""):gmatch("[^&;]+") do
		local k, v = pair:match("^([^=]*)=?(.*)$")
		k = M.urldecode(k)
		if k and #k > 0 then
			add_value(tbl, k, M.urldecode(v) or "")
		end
	end
	return tbl
end

-- multipart/form-data: fields as values; a file field's content goes to the
-- file handler when one is set, else the field holds the file name and the
-- content is kept in ctx.files[name].
local function parse_multipart(body, boundary, params)
	local delim = "--" .. boundary
	local pos = body:find(delim, 1, true)
	while pos do
		local part_start = pos + #delim
		if body:sub(part_start, part_start + 1) == "--" then
			break
		end
		part_start = part_start + 2 -- CRLF after the boundary
		local next_pos = body:find("\r\n" .. delim, part_start, true)
		if not next_pos then
			break
		end
		local part = body:sub(part_start, next_pos - 1)
		local head_end = part:find("\r\n\r\n", 1, true)
		if head_end then
			local head, content = part:sub(1, head_end - 1), part:sub(head_end + 4)
			local disp = head:match("[Cc]ontent%-[Dd]isposition:([^\r\n]*)") or ""
			local name = disp:match('name="([^"]*)"')
			local filename = disp:match('filename="([^"]*)"')
			if name then
				if filename then
					local meta = { name = name, file = filename }
					if ctx.filehandler then
						ctx.filehandler(meta, content, true)
						add_value(params, name, filename)
					else
						ctx.files[name] = { file = filename, data = content }
						add_value(params, name, filename)
					end
				else
					add_value(params, name, content)
				end
			end
		end
		pos = next_pos + 2
	end
end

-- Reads the request once; env and input are the process's unless given
-- (tests pass their own).
function M.init(env, input, output)
	ctx.env = env or setmetatable({}, { __index = function(_, k) return os.getenv(k) end })
	ctx.input = input or io.stdin
	ctx.output = output or io.stdout
	ctx.headers = {}
	ctx.status = nil
	ctx.eoh = false
	ctx.closed = false
	ctx.params = nil
	ctx.files = {}
	ctx.filehandler = nil
end

local function parse()
	if ctx.params then
		return ctx.params
	end
	local params = M.urldecode_params(ctx.env.QUERY_STRING)
	ctx.params = params
	if ctx.env.REQUEST_METHOD == "POST" then
		local len = tonumber(ctx.env.CONTENT_LENGTH) or 0
		if len > M.MAX_BODY then
			ctx.body_error = "request body too large"
			return params
		end
		local body = len > 0 and ctx.input:read(len) or ""
		local ctype = ctx.env.CONTENT_TYPE or ""
		local boundary = ctype:match("^multipart/form%-data;.*boundary=\"?([^\";]+)")
		if boundary then
			parse_multipart(body or "", boundary, params)
		elseif ctype:match("^application/x%-www%-form%-urlencoded") then
			M.urldecode_params(body, params)
		else
			ctx.body = body
		end
	end
	return params
end

function M.getenv(name)
	if name == nil then
		return ctx.env
	end
	return ctx.env[name]
end

-- formvalue(name [, noparse]) -> the value (a table when sent several times);
-- without a name, the table of all values.
function M.formvalue(name, noparse)
	local params = parse()
	if name == nil then
		return params
	end
	return params[name]
end

-- formvaluetable(prefix) -> { rest = value } for every field "prefix.rest"
function M.formvaluetable(prefix)
	local vals = {}
	local p = prefix .. "."
	for k, v in pairs(parse()) do
		if k:sub(1, #p) == p then
			vals[k:sub(#p + 1)] = v
		end
	end
	return vals
end

function M.content()
	parse()
	return ctx.body
end

function M.setfilehandler(callback)
	ctx.filehandler = callback
end

function M.upload(name)
	parse()
	return ctx.files[name]
end

function M.getcookie(name)
	local cookies = ctx.env.HTTP_COOKIE or ""
	for k, v in (" " .. cookies .. ";"):gmatch("%s*([^=;%s]+)=([^;]*);") do
		if k == name then
			return M.urldecode(v, false)
		end
	end
	return nil
end

function M.status(code, message)
	ctx.status = { code = code or 200, message = message or "OK" }
end

function M.header(key, value)
	if ctx.eoh then
		return
	end
	ctx.headers[#ctx.headers + 1] = { key, value }
	if key:lower() == "content-type" then
		ctx.has_type = true
	end
end

function M.prepare_content(mime)
	if not ctx.has_type then
		if mime == "application/xhtml+xml" then
			mime = "text/html; charset=UTF-8"
		end
		M.header("Content-Type", mime)
	end
end

local function send_headers()
	if ctx.eoh then
		return
	end
	if not ctx.has_type then
		M.header("Content-Type", "text/html; charset=UTF-8")
	end
	local out = { string.format("Status: %d %s\r\n", ctx.status and ctx.status.code or 200,
		ctx.status and ctx.status.message or "OK") }
	for _, h in ipairs(ctx.headers) do
		-- A header value never carries a line break (no header injection).
		out[#out + 1] = h[1] .. ": " .. tostring(h[2]):gsub("[\r\n]", " ") .. "\r\n"
	end
	out[#out + 1] = "\r\n"
	ctx.output:write(table.concat(out))
	ctx.eoh = true
end

function M.write(content)
	send_headers()
	if content and #content > 0 then
		ctx.output:write(content)
	end
	return true
end

function M.write_json(value)
	M.prepare_content("application/json")
	M.write(jsonc.stringify(value))
end

function M.redirect(url)
	M.status(302, "Found")
	M.header("Location", url)
	M.write("")
end

function M.close()
	send_headers()
	ctx.output:flush()
	ctx.closed = true
end

function M.headers_sent()
	return ctx.eoh
end

return M
