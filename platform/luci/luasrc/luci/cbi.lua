-- Server-side forms (CBI): a Map over one uci package holds sections, which
-- hold options. parse() reads the submitted form and stages changes through
-- the session's cursor; render() draws the form through the cbi/ templates.
local util = require "luci.util"
local http = require "luci.http"
local template = require "luci.template"
local datatypes = require "luci.cbi.datatypes"
local uci = require "luci.model.uci"
local i18n = require "luci.i18n"

local M = {}

M.FORM_NODATA = 0
M.FORM_PROCEED = 0
M.FORM_VALID = 1
M.FORM_DONE = 1
M.FORM_INVALID = -1
M.FORM_CHANGED = 2
M.FORM_SKIP = 4

-- Form field names: cbid.<config>.<section>.<option>; the marker that a
-- checkbox was drawn; the create and remove buttons of a section table.
local CBID = "cbid."
local FLAG_PREFIX = "cbi.cbe."
local CREATE_PREFIX = "cbi.cts."
local REMOVE_PREFIX = "cbi.rts."

M.CREATE_PREFIX = CREATE_PREFIX
M.REMOVE_PREFIX = REMOVE_PREFIX

M.MSG_INVALID = "One or more fields contain invalid values!"
M.MSG_MISSING = "One or more required fields have no value!"

local function is_uciname(name)
	return type(name) == "string" and datatypes.uciname(name)
end

-- The fields a form was sent: those of a POST only, whose token the
-- dispatcher has checked. An address that is opened, linked or loaded by
-- another page (a GET, whatever its query holds) submits nothing.
local function posted()
	return http.getenv("REQUEST_METHOD") == "POST"
end

local function form_value(_, key)
	return posted() and http.formvalue(key) or nil
end

local function form_values(_, prefix)
	return posted() and http.formvaluetable(prefix) or {}
end

-- load(model, ...) -> the maps (or forms) that the model file returns. The
-- file runs with the form classes, translate and arg in its scope.
function M.load(cbimap, ...)
	local path = util.libpath() .. "/model/cbi/" .. cbimap .. ".lua"
	local fn, err = loadfile(path)
	if not fn then
		error("Model '" .. cbimap .. "' not found: " .. tostring(err), 0)
	end
	local env = setmetatable({ arg = { ... }, translate = i18n.translate, translatef = i18n.translatef,
		_ = i18n.translate }, {
		__index = function(_, k)
			local v = M[k]
			if v == nil then
				v = _G[k]
			end
			return v
		end,
	})
	setfenv(fn, env)
	local maps = { fn(...) }
	for _, m in ipairs(maps) do
		if type(m) ~= "table" or not m.render then
			error("Model '" .. cbimap .. "' returned no form", 0)
		end
	end
	return maps
end

-- Node: the base of every part of a form ------------------------------------

local Node = util.class()
M.Node = Node

function Node.__init__(self, title, description)
	self.children = {}
	self.title = title or ""
	self.description = description or ""
	self.template = "cbi/node"
end

function Node.append(self, obj)
	table.insert(self.children, obj)
end

-- Runs the named hooks (functions set on the node) in order.
function Node._run_hooks(self, ...)
	local ran = false
	for _, name in ipairs({ ... }) do
		if type(self[name]) == "function" then
			self[name](self)
			ran = true
		end
	end
	return ran
end

function Node.parse(self, ...)
	for _, child in ipairs(self.children) do
		child:parse(...)
	end
end

function Node.render(self, scope)
	scope = scope or {}
	scope.self = self
	template.render(self.template, scope)
end

function Node.render_children(self, ...)
	for _, node in ipairs(self.children) do
		node:render(...)
	end
end

-- Map -------------------------------------------------------------------------

local Map = util.class(Node)
M.Map = Map

function Map.__init__(self, config, ...)
	Node.__init__(self, ...)
	self.config = config
	self.parsechain = { config }
	self.template = "cbi/map"
	self.apply_on_parse = nil
	self.uci = uci.cursor()
	self.save = true
	self.changed = false
	if not self.uci:load(config) then
		-- A package rpcd cannot show (absent or not granted): the form
		-- draws without values and saves nothing.
		self.missing = true
	end
end

Map.formvalue = form_value
Map.formvaluetable = form_values

function Map.get_scheme(self, sectiontype, option)
	return nil
end

function Map.submitstate(self)
	return self:formvalue("cbi.submit")
end

function Map.chain(self, config)
	table.insert(self.parsechain, config)
end

function Map.state_handler(self, state)
	return state
end

function Map.section(self, class, ...)
	if util.instanceof(class, M.AbstractSection) then
		local obj = class(self, ...)
		self:append(obj)
		return obj
	end
	error("class must be a descendant of AbstractSection")
end

function Map.add(self, sectiontype)
	return self.uci:add(self.config, sectiontype)
end

function Map.set(self, section, option, value)
	if not is_uciname(section) then
		return false
	end
	if type(value) ~= "table" or #value > 0 then
		local ok
		if option then
			ok = self.uci:set(self.config, section, option, value)
		else
			ok = self.uci:set(self.config, section, value)
		end
		if ok then
			self.changed = true
		end
		return ok
	end
	return self:del(section, option)
end

function Map.del(self, section, option)
	if not is_uciname(section) then
		return false
	end
	local ok = self.uci:delete(self.config, section, option)
	if ok then
		self.changed = true
	end
	return ok
end

function Map.get(self, section, option)
	if not section then
		return self.uci:get_all(self.config)
	elseif option then
		return self.uci:get(self.config, section, option)
	else
		return self.uci:get_all(self.config, section)
	end
end

-- parse(): on a submission, the sections read their fields and stage what
-- changed; "Reset" drops the session's pending changes of the packages;
-- "Save & Apply" then runs on_commit and lets the page apply (with roll-back)
-- in the browser. An invalid or missing value stops the hooks and the apply.
function Map.parse(self, readinput, ...)
	if self:formvalue("cbi.reset") then
		for _, config in ipairs(self.parsechain) do
			self.uci:revert(config)
		end
		self.uci = uci.cursor()
		return M.FORM_NODATA
	end
	self.readinput = (readinput ~= false)
	Node.parse(self, ...)
	if not self:submitstate() then
		return self:state_handler(M.FORM_NODATA)
	end
	if self.save and self:formvalue("cbi.apply") and not self.invalid and not self.missing_value then
		self:_run_hooks("on_before_commit")
		self:_run_hooks("on_commit", "on_after_commit", "on_before_apply")
		self.apply_needed = true
	end
	local state
	if self.invalid or self.missing_value then
		state = M.FORM_INVALID
	elseif self.changed then
		state = M.FORM_CHANGED
	else
		state = M.FORM_VALID
	end
	return self:state_handler(state)
end

function Map.render(self, ...)
	Node.render(self, ...)
end

-- Compound: a group of fields drawn and parsed together ------------------------

local Compound = util.class(Node)
M.Compound = Compound

function Compound.__init__(self, ...)
	Node.__init__(self)
	self.template = "cbi/compound"
	self.children = { ... }
end

-- AbstractSection ---------------------------------------------------------------

local AbstractSection = util.class(Node)
M.AbstractSection = AbstractSection

function AbstractSection.__init__(self, map, sectiontype, ...)
	Node.__init__(self, ...)
	self.sectiontype = sectiontype
	self.map = map
	self.config = map.config
	self.optionals = {}
	self.defaults = {}
	self.fields = {}
	self.tag_error = {}
	self.tag_invalid = {}
	self.tag_deperror = {}
	self.changed = false
	self.optional = true
	self.addremove = false
	self.dynamic = false
end

-- tab(name, title [, description]): a tab of the section; taboption() puts
-- a field on it.
function AbstractSection.tab(self, tab, title, desc)
	self.tabs = self.tabs or {}
	self.tab_names = self.tab_names or {}
	self.tab_names[#self.tab_names + 1] = tab
	self.tabs[tab] = { title = title, description = desc, childs = {} }
end

function AbstractSection.has_tabs(self)
	return self.tabs ~= nil and next(self.tabs) ~= nil
end

function AbstractSection.option(self, class, option, ...)
	if util.instanceof(class, M.AbstractValue) then
		local obj = class(self.map, self, option, ...)
		self:append(obj)
		self.fields[option] = obj
		return obj
	elseif class == true then
		error("No valid class was given and autodetection failed.")
	else
		error("class must be a descendant of AbstractValue")
	end
end

function AbstractSection.taboption(self, tab, ...)
	assert(tab and self.tabs and self.tabs[tab], "Cannot assign option to not existing tab " .. tostring(tab))
	local obj = self:option(...)
	if obj then
		obj.tab = tab
		table.insert(self.tabs[tab].childs, obj)
	end
	return obj
end

function AbstractSection.render_tab(self, tab, ...)
	assert(tab and self.tabs and self.tabs[tab], "Cannot render not existing tab " .. tostring(tab))
	for _, node in ipairs(self.tabs[tab].childs) do
		node:render(...)
	end
end

function AbstractSection.cfgvalue(self, section)
	return self.map:get(section)
end

function AbstractSection.push_events(self)
	self.map.changed = true
end

function AbstractSection.remove(self, section)
	self.map.proceed = true
	return self.map:del(section)
end

-- create([name]): a new section of this type, anonymous without a name.
function AbstractSection.create(self, section)
	local stat
	if section then
		if not is_uciname(section) then
			return nil
		end
		stat = section:match("^[%w_]+$") and self.map:set(section, nil, self.sectiontype)
	else
		section = self.map:add(self.sectiontype)
		stat = section
	end
	if stat then
		for k, v in pairs(self.children) do
			if v.default then
				self.map:set(section, v.option, v.default)
			end
		end
		for k, v in pairs(self.defaults) do
			self.map:set(section, k, v)
		end
	end
	self.map.proceed = true
	return stat
end

function AbstractSection.error_prefix(self, section)
	return "cbid." .. self.config .. "." .. section
end

-- Records an error of a field; the section shows its message once.
function AbstractSection.add_error(self, section, kind)
	self.error = self.error or {}
	self.error[section] = self.error[section] or {}
	self.error[section][kind] = true
	if kind == "invalid" then
		self.map.invalid = true
	else
		self.map.missing_value = true
	end
end

function AbstractSection.error_messages(self, section)
	local errs = self.error and self.error[section]
	local out = {}
	if errs and errs.invalid then
		out[#out + 1] = M.MSG_INVALID
	end
	if errs and errs.missing then
		out[#out + 1] = M.MSG_MISSING
	end
	return out
end

-- NamedSection: one section by name, drawn only while it exists -------------------

local NamedSection = util.class(AbstractSection)
M.NamedSection = NamedSection

function NamedSection.__init__(self, map, section, stype, ...)
	AbstractSection.__init__(self, map, stype, ...)
	self.addremove = false
	self.template = "cbi/nsection"
	self.section = section
end

function NamedSection.prepare(self)
	-- nothing: options are fixed when the model is built
end

function NamedSection.exists(self)
	local s = self.map:get(self.section)
	return s ~= nil and (self.sectiontype == nil or s[".type"] == self.sectiontype)
end

function NamedSection.parse(self, novld)
	local s = self.section
	if self.addremove then
		if self.map:formvalue(REMOVE_PREFIX .. self.config .. "." .. s) then
			self:remove(s)
			self:push_events()
			return
		end
		if not self:exists() and self.map:formvalue(CREATE_PREFIX .. self.config .. "." .. s) then
			self:create(s)
			self:push_events()
			return
		end
	end
	if self:exists() and self.map:submitstate() then
		Node.parse(self, s, novld)
		if self.changed then
			self:push_events()
		end
	end
end

-- TypedSection: every section of a type ---------------------------------------------

local TypedSection = util.class(AbstractSection)
M.TypedSection = TypedSection

function TypedSection.__init__(self, map, stype, ...)
	AbstractSection.__init__(self, map, stype, ...)
	self.template = "cbi/tsection"
	self.deps = {}
	self.anonymous = false
end

function TypedSection.cfgsections(self)
	local sections = {}
	self.map.uci:foreach(self.map.config, self.sectiontype, function(section)
		if self:checkscope(section[".name"]) then
			sections[#sections + 1] = section[".name"]
		end
	end)
	return sections
end

function TypedSection.depends(self, option, value)
	table.insert(self.deps, { option = option, value = value })
end

-- checkscope(name) -> the name when it is a uci name and belongs to the
-- section's filter
function TypedSection.checkscope(self, section)
	if not is_uciname(section) then
		return nil
	end
	if self.filter and not self:filter(section) then
		return nil
	end
	if #self.deps > 0 and self:cfgvalue(section) then
		local stat = false
		for _, v in ipairs(self.deps) do
			if self:cfgvalue(section)[v.option] == v.value then
				stat = true
			end
		end
		if not stat then
			return nil
		end
	end
	return section
end

function TypedSection.parse(self, novld)
	if self.addremove then
		for k in pairs(self.map:formvaluetable(REMOVE_PREFIX .. self.config)) do
			if k:sub(-2) == ".x" then
				k = k:sub(1, #k - 2)
			end
			if self:cfgvalue(k) and self:checkscope(k) then
				self:remove(k)
				self.changed = true
			end
		end
	end

	for _, k in ipairs(self:cfgsections()) do
		if self.map:submitstate() then
			Node.parse(self, k, novld)
		end
	end

	local created
	if self.addremove then
		local field = CREATE_PREFIX .. self.config .. "." .. self.sectiontype
		local origin, name = next(self.map:formvaluetable(field))
		if self.anonymous then
			if name then
				created = self:create(nil, origin)
			end
		elseif name and #name > 0 then
			-- A name already in the package (of any type) creates nothing.
			if self.map:get(name) then
				self.err_invalid = true
			else
				created = self:create(name, origin) and name
				if not created then
					self.invalid_cts = true
				end
			end
		end
	end

	if created or self.changed then
		self:push_events()
	end
end

-- The values of this section type's "depends" filter (for the create field).
function TypedSection.create(self, name, origin)
	return AbstractSection.create(self, name)
end

-- Table layout and a simpler list.
local Table = util.class(TypedSection)
M.Table = Table

-- AbstractValue: one field of a section ------------------------------------------

local AbstractValue = util.class(Node)
M.AbstractValue = AbstractValue

function AbstractValue.__init__(self, map, section, option, ...)
	Node.__init__(self, ...)
	self.section = section
	self.option = option
	self.map = map
	self.config = map.config
	self.tag_invalid = {}
	self.tag_missing = {}
	self.tag_reqerror = {}
	self.tag_error = {}
	self.deps = {}
	self.cast = "string"
	self.rmempty = true
	self.default = nil
	self.size = nil
	self.optional = false
	self.template = "cbi/value"
end

-- depends(option, value) or depends({ option = value, ... }): the field is
-- shown while all pairs of one call hold, or those of another call (OR).
function AbstractValue.depends(self, field, value)
	local deps
	if type(field) == "string" then
		deps = { [field] = value }
	else
		deps = field
	end
	table.insert(self.deps, deps)
end

-- The dependencies with full field ids, as the browser's engine reads them.
function AbstractValue.deps_json(self, section)
	local list = {}
	for _, dep in ipairs(self.deps) do
		local d = {}
		for k, v in pairs(dep) do
			if k:find("%.") then
				d[k] = v
			else
				d["cbid." .. self.config .. "." .. section .. "." .. k] = v
			end
		end
		list[#list + 1] = d
	end
	return list
end

-- Whether the dependencies hold with the values this request sees (the
-- submitted ones when the form was submitted, else the stored ones).
function AbstractValue.deps_satisfied(self, section)
	if #self.deps == 0 then
		return true
	end
	for _, dep in ipairs(self.deps) do
		local ok = true
		for k, want in pairs(dep) do
			local opt = k:match("([^%.]+)$")
			local field = self.section.fields[opt]
			local have
			if field then
				have = field:effective_value(section)
				-- A checkbox counts as its ticked value or as nothing, as
				-- the browser's dependency engine sees it.
				if util.instanceof(field, M.Flag) and have ~= field.enabled then
					have = nil
				end
			else
				have = self.map:get(section, opt)
			end
			if type(have) == "table" then
				have = table.concat(have, " ")
			end
			if (have or "") ~= tostring(want) then
				ok = false
				break
			end
		end
		if ok then
			return true
		end
	end
	return false
end

-- The value a dependency sees: on a submission the submitted one, or none
-- when the field's own conditions hide it (the browser sends no hidden field).
function AbstractValue.effective_value(self, section)
	if self.map:submitstate() then
		if not self:deps_satisfied(section) then
			return nil
		end
		return self:formvalue(section)
	end
	local v = self:cfgvalue(section)
	if v == nil then
		v = self.default
	end
	return v
end

function AbstractValue.cbid(self, section)
	return CBID .. self.config .. "." .. section .. "." .. self.option
end

function AbstractValue.formcreated(self, section)
	local key = "cbi.opt." .. self.config .. "." .. section
	return (self.map:formvalue(key) == self.option)
end

function AbstractValue.formvalue(self, section)
	return self.map:formvalue(self:cbid(section))
end

function AbstractValue.additional(self, value)
	self.optional = value
end

function AbstractValue.mandatory(self, value)
	self.rmempty = not value
end

function AbstractValue.add_error(self, section, kind, message)
	self.error = self.error or {}
	self.error[section] = message or kind
	self.section:add_error(section, kind)
	if kind == "invalid" then
		self.tag_invalid[section] = true
	elseif kind == "missing" then
		self.tag_missing[section] = true
	end
end

function AbstractValue.cfgvalue(self, section)
	local value
	if self.tag_error[section] then
		value = self:formvalue(section)
	else
		value = self.map:get(section, self.option)
	end
	if not value then
		return nil
	elseif not self.cast or self.cast == type(value) then
		return value
	elseif self.cast == "string" then
		if type(value) == "table" then
			return value[1]
		end
	elseif self.cast == "table" then
		return { value }
	end
end

-- The value the field shows: the refused submission after an error, else
-- the stored value, else the default.
function AbstractValue.formvalue_or_cfg(self, section)
	if self.tag_invalid[section] or self.tag_missing[section] then
		local v = self:formvalue(section)
		if v ~= nil then
			return v
		end
	end
	local v = self:cfgvalue(section)
	if v == nil then
		v = self.default
	end
	return v
end

-- validate(value, section) -> the value, or nil and a message. The datatype
-- declaration is compiled once per field.
function AbstractValue.validate(self, value, section)
	if self.datatype and value then
		if not self._validator then
			local v, err = datatypes.compile(self.datatype)
			if not v then
				error("Field '" .. tostring(self.option) .. "': " .. err, 0)
			end
			self._validator = v
		end
		if type(value) == "table" then
			for _, v in ipairs(value) do
				if v and #v > 0 and not self._validator(v) then
					return nil
				end
			end
		elseif not self._validator(value) then
			return nil
		end
	end
	return value
end

AbstractValue.transform = AbstractValue.validate

local function same(a, b)
	if type(a) == "table" and type(b) == "table" then
		if #a ~= #b then
			return false
		end
		for i = 1, #a do
			if a[i] ~= b[i] then
				return false
			end
		end
		return true
	end
	return a == b
end

-- The parse rules: an empty value, or a field not submitted, removes the
-- option (or, for a required field, is a missing value); a non-empty value
-- is validated and written only when it differs from the stored one; an
-- invalid value is not written and marks the section.
function AbstractValue.parse(self, section, novld)
	if not self:deps_satisfied(section) then
		-- Hidden by its dependencies: the browser sent nothing.
		if self:remove(section) then
			self.section.changed = true
		end
		return
	end
	local fvalue = self:formvalue(section)
	local cvalue = self:cfgvalue(section)

	if fvalue and (type(fvalue) ~= "table" or #fvalue > 0) and (type(fvalue) == "table" or #fvalue > 0) then
		local val_err
		fvalue, val_err = self:validate(fvalue, section)
		if not fvalue and not novld then
			self:add_error(section, "invalid", val_err)
			return
		end
		if fvalue and (self.forcewrite or not same(fvalue, cvalue)) then
			if self:write(section, fvalue) then
				self.section.changed = true
			end
		end
	else
		if self.rmempty or self.optional then
			if self:remove(section) then
				self.section.changed = true
			end
		elseif not novld then
			self:add_error(section, "missing")
		end
	end
end

function AbstractValue.render(self, s, scope)
	if not self.optional or self.section.optional == false or self:cfgvalue(s) ~= nil or self:formcreated(s) then
		scope = scope or {}
		scope.section = s
		scope.cbid = self:cbid(s)
		Node.render(self, scope)
	end
end

function AbstractValue.write(self, section, value)
	return self.map:set(section, self.option, value)
end

function AbstractValue.remove(self, section)
	if self.map:get(section, self.option) == nil then
		return false
	end
	return self.map:del(section, self.option)
end

-- Choice lists of the fields that offer values ------------------------------------

local function reset_choices(self)
	self.keylist = {}
	self.vallist = {}
end

-- value(key [, label]): one more choice (a choice given twice counts once
-- where the field's values must be distinct).
local function add_choice(self, key, val)
	if self.unique_choices and util.contains(self.keylist, tostring(key)) then
		return
	end
	table.insert(self.keylist, tostring(key))
	table.insert(self.vallist, tostring(val or key))
end

-- Value: a text field ------------------------------------------------------------

local Value = util.class(AbstractValue)
M.Value = Value

function Value.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/value"
	self.keylist = {}
	self.vallist = {}
	self.readonly = nil
end

-- value(key, label): a suggestion in the field's drop-down.
Value.reset_values = reset_choices
Value.value = add_choice

-- DummyValue: a shown value, never parsed ----------------------------------------------

local DummyValue = util.class(AbstractValue)
M.DummyValue = DummyValue

function DummyValue.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/dvalue"
	self.value = nil
end

function DummyValue.cfgvalue(self, section)
	if self.value then
		if type(self.value) == "function" then
			return self:value(section)
		end
		return self.value
	end
	return AbstractValue.cfgvalue(self, section)
end

function DummyValue.parse(self)
end

-- Flag: a checkbox with an enabled and a disabled value ------------------------------------

local Flag = util.class(AbstractValue)
M.Flag = Flag

function Flag.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/fvalue"
	self.enabled = "1"
	self.disabled = "0"
	self.default = self.disabled
end

function Flag.cbe(self, section)
	return FLAG_PREFIX .. self.config .. "." .. section .. "." .. self.option
end

-- A drawn checkbox sends its marker; ticked it also sends the enabled value.
function Flag.formvalue(self, section)
	if self.map:formvalue(self:cbe(section)) == nil then
		return nil
	end
	local v = AbstractValue.formvalue(self, section)
	return (v ~= nil and v ~= "") and self.enabled or self.disabled
end

function Flag.is_checked(self, section)
	local v = self:formvalue_or_cfg(section)
	return v == self.enabled
end

function Flag.parse(self, section, novld)
	if not self:deps_satisfied(section) or self.map:formvalue(self:cbe(section)) == nil then
		if self:remove(section) then
			self.section.changed = true
		end
		return
	end
	local fvalue = self:formvalue(section)
	local cvalue = self:cfgvalue(section)
	local val_err
	fvalue, val_err = self:validate(fvalue, section)
	if not fvalue then
		if not novld then
			self:add_error(section, "invalid", val_err)
		end
		return
	end
	if fvalue == self.default and (self.optional or self.rmempty) then
		if self:remove(section) then
			self.section.changed = true
		end
	elseif not same(fvalue, cvalue) or self.forcewrite then
		if self:write(section, fvalue) then
			self.section.changed = true
		end
	end
end

-- ListValue: one of a fixed list of choices ----------------------------------------------

local ListValue = util.class(AbstractValue)
M.ListValue = ListValue

function ListValue.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/lvalue"
	self.size = 1
	self.widget = "select"
	self.keylist = {}
	self.vallist = {}
	self.unique_choices = true
end

ListValue.reset_values = reset_choices
ListValue.value = add_choice

-- Shown: the stored value, else the default, else the first choice.
function ListValue.selected(self, section)
	local v = self:formvalue_or_cfg(section)
	if v == nil or not util.contains(self.keylist, v) then
		if v == nil then
			return self.keylist[1]
		end
	end
	return v
end

function ListValue.validate(self, value, section)
	if type(value) == "table" then
		value = value[#value]
	end
	if value and not util.contains(self.keylist, value) then
		return nil
	end
	return AbstractValue.validate(self, value, section)
end

-- MultiValue: several choices in one option, joined by the delimiter ------------------------

local MultiValue = util.class(AbstractValue)
M.MultiValue = MultiValue

function MultiValue.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/mvalue"
	self.keylist = {}
	self.vallist = {}
	self.widget = "checkbox"
	self.delimiter = " "
	self.unique_choices = true
end

function MultiValue.render(self, ...)
	if self.widget == "select" and not self.size then
		self.size = #self.vallist
	end
	AbstractValue.render(self, ...)
end

MultiValue.reset_values = reset_choices
MultiValue.value = add_choice

function MultiValue.valuelist(self, section)
	local val = self:formvalue_or_cfg(section)
	if val == nil then
		return {}
	end
	if type(val) == "table" then
		return val
	end
	return util.split(val, self.delimiter)
end

-- The chosen values in the order the browser sent them, unknown ones dropped.
function MultiValue.validate(self, val, section)
	val = (type(val) == "table") and val or { val }
	local result
	for _, value in ipairs(val) do
		if util.contains(self.keylist, value) then
			result = result and (result .. self.delimiter .. value) or value
		end
	end
	return AbstractValue.validate(self, result, section)
end

-- DynamicList: a uci list, one entry per field ---------------------------------------------

local DynamicList = util.class(AbstractValue)
M.DynamicList = DynamicList

function DynamicList.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/dynlist"
	self.cast = "table"
	self.keylist = {}
	self.vallist = {}
end

DynamicList.reset_values = reset_choices
DynamicList.value = add_choice

function DynamicList.write(self, section, value)
	local t = {}
	if type(value) == "table" then
		for _, x in ipairs(value) do
			if x and #x > 0 then
				t[#t + 1] = x
			end
		end
	elseif value and #value > 0 then
		t = { value }
	end
	if #t == 0 then
		return self:remove(section)
	end
	return AbstractValue.write(self, section, t)
end

function DynamicList.cfgvalue(self, section)
	local value = AbstractValue.cfgvalue(self, section)
	if type(value) == "string" then
		local x = {}
		for v in value:gmatch("%S+") do
			x[#x + 1] = v
		end
		value = x
	end
	return value
end

-- Entries as a list: empty ones dropped; none left is an empty field.
function DynamicList.formvalue(self, section)
	local value = AbstractValue.formvalue(self, section)
	if value == nil then
		return nil
	end
	if type(value) == "string" then
		value = { value }
	end
	local t = {}
	for _, x in ipairs(value) do
		if x and #x > 0 then
			t[#t + 1] = x
		end
	end
	return t
end

-- FileUpload: a path on the device, picked or uploaded in the browser -----------------------

local FileUpload = util.class(AbstractValue)
M.FileUpload = FileUpload

function FileUpload.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/upload"
	self.root_directory = "/"
	self.browser = true
end

-- A stored path whose file is gone shows as empty.
function FileUpload.cfgvalue(self, section)
	local val = AbstractValue.cfgvalue(self, section)
	if val and require("nixio.fs").access(val) then
		return val
	end
	return nil
end

function FileUpload.remove(self, section)
	return AbstractValue.remove(self, section)
end

M.TextValue = util.class(AbstractValue)
function M.TextValue.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/tvalue"
end

M.Button = util.class(AbstractValue)
function M.Button.__init__(self, ...)
	AbstractValue.__init__(self, ...)
	self.template = "cbi/button"
	self.inputstyle = nil
	self.rmempty = true
	self.unsafeupload = false
end

function M.Button.parse(self, section)
	local fvalue = self:formvalue(section)
	if fvalue and fvalue ~= "" then
		self.map.proceed = true
		if type(self.write) == "function" then
			self:write(section, fvalue)
		end
	end
end

function M.Button.write() end

-- SimpleForm: a form that is not bound to a package ------------------------------------------

local SimpleForm = util.class(Node)
M.SimpleForm = SimpleForm

function SimpleForm.__init__(self, config, title, description, data)
	Node.__init__(self, title, description)
	self.config = config
	self.data = data or {}
	self.template = "cbi/simpleform"
	self.dorender = true
	self.pageaction = false
	self.readinput = true
end

SimpleForm.formvalue = form_value
SimpleForm.formvaluetable = form_values

function SimpleForm.submitstate(self)
	return self:formvalue("cbi.submit")
end

function SimpleForm.parse(self, ...)
	if self:submitstate() then
		Node.parse(self, ...)
	end
	local valid = not self.invalid and not self.missing_value
	local state = not self:submitstate() and M.FORM_NODATA or valid and M.FORM_VALID or M.FORM_INVALID
	self.dorender = not self.handle
	if self.handle then
		local nrender, nstate = self:handle(state, self.data)
		self.dorender = self.dorender or (nrender ~= false)
		state = nstate or state
	end
	return state
end

function SimpleForm.section(self, class, ...)
	if util.instanceof(class, AbstractSection) then
		local obj = class(self, ...)
		self:append(obj)
		return obj
	end
	error("class must be a descendant of AbstractSection")
end

function SimpleForm.field(self, class, ...)
	local section
	for _, v in ipairs(self.children) do
		if util.instanceof(v, M.SimpleSection) then
			section = v
			break
		end
	end
	if not section then
		section = self:section(M.SimpleSection)
	end
	return section:option(class, ...)
end

function SimpleForm.set(self, section, option, value)
	self.data[option] = value
	return true
end

function SimpleForm.del(self, section, option)
	self.data[option] = nil
	return true
end

function SimpleForm.get(self, section, option)
	if option then
		return self.data[option]
	end
	return self.data
end

function SimpleForm.get_scheme()
	return nil
end

M.Form = SimpleForm

M.SimpleSection = util.class(NamedSection)
function M.SimpleSection.__init__(self, form, ...)
	NamedSection.__init__(self, form, nil, nil, ...)
	self.template = "cbi/nullsection"
end

function M.SimpleSection.exists()
	return true
end

return M
