-- An in-memory stand-in for rpcd's uci object as one session sees it
-- (pending values included), for the form tests: it keeps the packages,
-- applies get/set/add/delete/revert the way rpcd does, and logs every call
-- so a test can see what a form staged.
local M = {}
M.__index = M

local function deepcopy(v)
	if type(v) ~= "table" then
		return v
	end
	local t = {}
	for k, x in pairs(v) do
		t[k] = deepcopy(x)
	end
	return t
end

-- new({ config = { { ".name" = ..., ".type" = ..., option = value }, ... } })
function M.new(packages)
	local self = setmetatable({ packages = {}, original = deepcopy(packages), log = {}, anon = 0 }, M)
	for config, sections in pairs(packages) do
		self.packages[config] = deepcopy(sections)
	end
	return self
end

function M:find(config, name)
	for i, s in ipairs(self.packages[config] or {}) do
		if s[".name"] == name then
			return s, i
		end
	end
end

-- Calls that changed something, as "method config section option=value" lines.
function M:writes()
	local out = {}
	for _, c in ipairs(self.log) do
		if c.method ~= "get" and c.method ~= "changes" then
			out[#out + 1] = c.line
		end
	end
	return out
end

local function describe_values(values)
	local keys = {}
	for k in pairs(values or {}) do
		keys[#keys + 1] = k
	end
	table.sort(keys)
	local parts = {}
	for _, k in ipairs(keys) do
		local v = values[k]
		if type(v) == "table" then
			v = "[" .. table.concat(v, ",") .. "]"
		end
		parts[#parts + 1] = k .. "=" .. tostring(v)
	end
	return table.concat(parts, " ")
end

function M:call(object, method, args)
	assert(object == "uci", "only the uci object is stood in for")
	local config = args.config
	local line = method .. " " .. tostring(config)
	if args.section then
		line = line .. " " .. args.section
	end
	if method == "get" then
		local pkg = self.packages[config]
		if not pkg then
			self.log[#self.log + 1] = { method = method, line = line }
			return nil, 4, "Not found"
		end
		local values = {}
		for i, s in ipairs(pkg) do
			local c = deepcopy(s)
			c[".index"] = i - 1
			c[".anonymous"] = c[".anonymous"] or false
			values[s[".name"]] = c
		end
		self.log[#self.log + 1] = { method = method, line = line }
		return { values = values }
	elseif method == "set" then
		local s = self:find(config, args.section)
		line = line .. " " .. describe_values(args.values)
		self.log[#self.log + 1] = { method = method, line = line }
		if not s then
			return nil, 4, "Not found"
		end
		for k, v in pairs(args.values) do
			s[k] = deepcopy(v)
		end
		return nil
	elseif method == "add" then
		local name = args.name
		if not name then
			self.anon = self.anon + 1
			name = string.format("cfg%02x", self.anon)
		elseif self:find(config, name) then
			self.log[#self.log + 1] = { method = method, line = line .. " " .. args.type .. " " .. name }
			return nil, 2, "Invalid argument"
		end
		local s = { [".name"] = name, [".type"] = args.type, [".anonymous"] = args.name == nil }
		for k, v in pairs(args.values or {}) do
			s[k] = deepcopy(v)
		end
		self.packages[config] = self.packages[config] or {}
		table.insert(self.packages[config], s)
		self.log[#self.log + 1] = { method = method, line = line .. " " .. args.type .. " " .. name }
		return { section = name }
	elseif method == "delete" then
		if args.option then
			line = line .. " " .. args.option
		end
		self.log[#self.log + 1] = { method = method, line = line }
		local s, i = self:find(config, args.section)
		if not s then
			return nil, 4, "Not found"
		end
		if args.option then
			s[args.option] = nil
		else
			table.remove(self.packages[config], i)
		end
		return nil
	elseif method == "revert" then
		self.log[#self.log + 1] = { method = method, line = line }
		self.packages[config] = deepcopy(self.original[config])
		return nil
	elseif method == "changes" then
		self.log[#self.log + 1] = { method = method, line = line }
		return { changes = {} }
	end
	error("method " .. method .. " is not stood in for")
end

return M
