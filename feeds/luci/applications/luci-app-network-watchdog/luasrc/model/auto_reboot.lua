-- What the Auto Reboot pages share: the action and modem choices, how a
-- list cell shows a value, and the integer checks of the scripts' numbers.
local cbi = require "luci.cbi"

local M = {}

M.ACTION_LABELS = { ["1"] = "Reboot", ["2"] = "Modem reboot", ["3"] = "None" }

M.MODEMS = { { "1", "Cellular 1" }, { "2", "Cellular 2" } }

-- The example host name of the Host help texts.
M.HOST_HELP_TAIL = " (or www.example.com if DNS server is configured correctly)"

-- The probe counts and seconds: whole numbers only, as the scripts count
-- with them ("5.5" or "1e3" would pass a plain range and break every run).
function M.count(min, max)
	return string.format("and(uinteger,range(%d,%d))", min, max)
end

function M.capitalise(word)
	return (word:gsub("^%l", string.upper))
end

-- An option's text: a list option (the scripts read such values safely, the
-- pages show them) gives its values joined by ", ".
function M.text(v)
	if type(v) == "table" then
		return table.concat(v, ", ")
	end
	return v
end

-- A read-only cell of a list table: show(text, section) or "-".
function M.column(s, option, title, descr, show)
	local o = s:option(cbi.DummyValue, "_" .. option, title, descr)
	function o.cfgvalue(self, section)
		local v = M.text(self.map:get(section, option))
		if show then
			return show(v, section)
		end
		return v or "-"
	end
	return o
end

function M.action_label(v)
	return M.ACTION_LABELS[v] or "None"
end

return M
