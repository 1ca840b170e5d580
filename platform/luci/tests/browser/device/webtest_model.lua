-- A form of each kind of field over the test package.
local fs = require "nixio.fs"

m = Map("webtest", "Web test", "A page of the framework's tests.")
m.on_commit = function(self)
	fs.writefile("/tmp/webtest.hook", (self.uci:get("webtest", "main", "value") or "") .. "\n")
end

s = m:section(NamedSection, "main", "webtest", "Settings")
s:option(Value, "value", "Value")
port = s:option(Value, "port", "Port")
port.datatype = "range(1,65535)"
mode = s:option(ListValue, "mode", "Mode")
mode:value("a", "Mode A")
mode:value("b", "Mode B")
extra = s:option(Value, "extra", "Extra")
extra:depends("mode", "b")
dns = s:option(DynamicList, "dns", "DNS servers")
dns.datatype = "ipaddr"
days = s:option(MultiValue, "days", "Days")
days.widget = "select"
days.size = 5
days.delimiter = ","
for _, d in ipairs({ "mon", "tue", "wed", "thu", "fri", "sat", "sun" }) do
	days:value(d, d:upper())
end
key = s:option(FileUpload, "key", "Key file")
key.root_directory = "/etc/webtest"

return m
