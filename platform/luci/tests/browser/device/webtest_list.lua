-- Every rule of the test package as a table row, added anonymously, edited on its own page.
m = Map("webtest", "Rules")
s = m:section(TypedSection, "rule", "Rules", "Each rule on its own row.")
s.template = "cbi/tblsection"
s.anonymous = true
s.addremove = true
s.extedit = luci.dispatcher.build_url("admin/webtest/sections/%s")
host = s:option(DummyValue, "host", "Host", "Where the rule points")
host.cfgvalue = function(self, section)
	return self.map:get(section, "host") or "-"
end
enable = s:option(Flag, "enable", "On")
enable.rmempty = false
return m
