-- Datatypes of form fields: validators by name, and the compiler that turns a
-- declaration such as "or(ipaddr,host)", "range(1,65535)" or
-- "list(netmask)" into one test. A validator takes the value (text) and the
-- declaration's arguments, in order, and returns true for a valid value.
-- Validators are looked up by name in this table when a declaration is
-- compiled, so a module that adds an entry here extends every form.
local M = {}

local function tonum(v)
	return tonumber(v)
end

-- Combinators: their arguments are compiled validators (see compile).
M["or"] = function(v, ...)
	for i = 1, select("#", ...) do
		local sub = select(i, ...)
		if type(sub) == "table" and sub(v) then
			return true
		elseif type(sub) ~= "table" and v == tostring(sub) then
			return true
		end
	end
	return false
end

M["and"] = function(v, ...)
	for i = 1, select("#", ...) do
		local sub = select(i, ...)
		if type(sub) == "table" then
			if not sub(v) then
				return false
			end
		elseif v ~= tostring(sub) then
			return false
		end
	end
	return true
end

-- list(type): every blank-separated word of the value passes type.
function M.list(v, sub)
	if type(sub) ~= "table" then
		return false
	end
	for word in tostring(v):gmatch("%S+") do
		if not sub(word) then
			return false
		end
	end
	return true
end

function M.string()
	return true
end

function M.integer(v)
	return tostring(v):match("^%-?%d+$") ~= nil
end

function M.uinteger(v)
	return tostring(v):match("^%d+$") ~= nil
end

function M.range(v, min, max)
	v, min, max = tonum(v), tonum(min), tonum(max)
	return v ~= nil and min ~= nil and max ~= nil and v >= min and v <= max
end

function M.min(v, min)
	v, min = tonum(v), tonum(min)
	return v ~= nil and min ~= nil and v >= min
end

function M.max(v, max)
	v, max = tonum(v), tonum(max)
	return v ~= nil and max ~= nil and v <= max
end

function M.uciname(v)
	return tostring(v):match("^[a-zA-Z0-9_]+$") ~= nil
end

local function is_ip4(v)
	local a, b, c, d = tostring(v):match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
	if not a then
		return false
	end
	for _, octet in ipairs({ a, b, c, d }) do
		if #octet > 3 or tonumber(octet) > 255 then
			return false
		end
	end
	return true
end

local function is_ip6(v)
	v = tostring(v)
	if #v < 2 or v:find("[^%x:%.]") then
		return false
	end
	-- An IPv4 address may stand for the last two groups.
	local groups_needed = 8
	local head, tail4 = v:match("^(.*:)(%d+%.%d+%.%d+%.%d+)$")
	if head then
		if not is_ip4(tail4) then
			return false
		end
		v = head:sub(-2) == "::" and head or head:sub(1, -2)
		groups_needed = 6
	end
	local left, right = v:match("^(.-)::(.*)$")
	local function count(part)
		if part == "" then
			return 0
		end
		local n = 0
		for g in (part .. ":"):gmatch("([^:]*):") do
			if not g:match("^%x%x?%x?%x?$") then
				return nil
			end
			n = n + 1
		end
		return n
	end
	if left then
		if right:find("::", 1, true) then
			return false
		end
		local l, r = count(left), count(right)
		return l ~= nil and r ~= nil and l + r < groups_needed
	end
	return count(v) == groups_needed
end

-- ip4addr: an address, optionally with "/prefix" (0-32) or "/dotted mask".
function M.ip4addr(v)
	local addr, suffix = tostring(v):match("^([^/]+)/(.*)$")
	if not addr then
		return is_ip4(v)
	end
	if not is_ip4(addr) then
		return false
	end
	if suffix:match("^%d%d?$") then
		return tonumber(suffix) <= 32
	end
	return is_ip4(suffix)
end

-- ip6addr: an address, optionally with "/prefix" (0-128).
function M.ip6addr(v)
	local addr, suffix = tostring(v):match("^([^/]+)/(.*)$")
	if not addr then
		return is_ip6(v)
	end
	return is_ip6(addr) and suffix:match("^%d%d?%d?$") ~= nil and tonumber(suffix) <= 128
end

function M.ipaddr(v)
	return M.ip4addr(v) or M.ip6addr(v)
end

-- hostname: letters and underscores only, or a dotted/dashed name that is
-- not a dotted number; at most 253 bytes. strict refuses a leading "_".
function M.hostname(v, strict)
	v = tostring(v or "")
	if #v == 0 or #v >= 254 then
		return false
	end
	if strict and v:sub(1, 1) == "_" then
		return false
	end
	if v:match("^[a-zA-Z_]+$") then
		return true
	end
	return v:match("^[a-zA-Z0-9_][a-zA-Z0-9_%-%.]*[a-zA-Z0-9]$") ~= nil and v:match("[^0-9%.]") ~= nil
end

-- host: a host name or an IP address (IPv4 only with ipv4only = 1).
function M.host(v, ipv4only)
	return M.hostname(v) or (tonumber(ipv4only) == 1 and M.ip4addr(v)) or
		(tonumber(ipv4only) ~= 1 and M.ipaddr(v))
end

-- The declaration compiler ----------------------------------------------------

-- Splits "a, b(c,d), 'e'" at the commas outside parentheses. Quotes do not
-- protect a comma or a parenthesis; a backslash does.
local function split_args(text)
	local args, depth, cur, i = {}, 0, {}, 1
	while i <= #text do
		local c = text:sub(i, i)
		if c == "\\" and i < #text then
			cur[#cur + 1] = text:sub(i + 1, i + 1)
			i = i + 1
		elseif c == "(" then
			depth = depth + 1
			cur[#cur + 1] = c
		elseif c == ")" then
			depth = depth - 1
			cur[#cur + 1] = c
		elseif c == "," and depth == 0 then
			args[#args + 1] = table.concat(cur)
			cur = {}
		else
			cur[#cur + 1] = c
		end
		i = i + 1
	end
	args[#args + 1] = table.concat(cur)
	return args
end

local compile

-- One argument: a number, a quoted text (quotes dropped, nothing else
-- changed), a validator (name with or without arguments), else plain text.
local function argument(text)
	text = text:match("^%s*(.-)%s*$")
	local num = tonumber(text)
	if num and text:match("^[%d%.%-+eE]+$") then
		return num
	end
	local q = text:sub(1, 1)
	if (q == "'" or q == '"') and #text >= 2 and text:sub(-1) == q then
		return text:sub(2, -2)
	end
	-- name(...) is always a validator; a bare word only when it names one.
	if text:match("^[%w_]+%s*%(.*%)$") then
		return compile(text)
	end
	local name = text:match("^([%w_]+)$")
	if name and type(M[name]) == "function" and name ~= "compile" then
		return compile(text)
	end
	return text
end

-- compile(declaration) -> validator: a callable table (v -> boolean), or nil
-- and a message for an unknown datatype or a malformed declaration.
compile = function(decl)
	if type(decl) ~= "string" then
		return nil, "datatype declaration is not text"
	end
	decl = decl:match("^%s*(.-)%s*$")
	local name, rest = decl:match("^([%w_]+)%s*(.*)$")
	if not name then
		return nil, "malformed datatype '" .. decl .. "'"
	end
	local fn = M[name]
	if type(fn) ~= "function" or name == "compile" then
		return nil, "unknown datatype '" .. name .. "'"
	end
	local args = {}
	if rest ~= "" then
		local inner = rest:match("^%((.*)%)$")
		if not inner then
			return nil, "malformed datatype '" .. decl .. "'"
		end
		if inner:match("%S") then
			for _, a in ipairs(split_args(inner)) do
				local value, err = argument(a)
				if value == nil then
					return nil, err
				end
				args[#args + 1] = value
			end
		end
	end
	local n = #args
	return setmetatable({ name = name, args = args }, {
		__call = function(_, v)
			return fn(v, unpack(args, 1, n)) and true or false
		end,
	})
end

M.compile = compile

-- Site validators: an installed luci.cbi.datatypes_extra (a function of this
-- table) adds its entries here, so every form's declarations can name them.
do
	local ok, extend = pcall(require, "luci.cbi.datatypes_extra")
	if ok and type(extend) == "function" then
		extend(M)
	elseif not ok and not tostring(extend):find("module 'luci.cbi.datatypes_extra' not found", 1, true) then
		error(extend, 0)
	end
end

return M
