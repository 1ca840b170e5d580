-- One rule, named by the page's argument.
m = Map("webtest", "Rule")
m.redirect = luci.dispatcher.build_url("admin/webtest/sections")
s = m:section(NamedSection, arg[1], "rule", "Rule " .. arg[1])
host = s:option(Value, "host", "Host")
host.datatype = "host"
host.rmempty = false
return m
