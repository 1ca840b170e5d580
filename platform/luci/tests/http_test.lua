-- The request as the CGI reads it: form values from the query and the body.
local http = require "luci.http"

local function post(ctype, body, query)
	http.init({ REQUEST_METHOD = "POST", CONTENT_TYPE = ctype, CONTENT_LENGTH = tostring(#body),
		QUERY_STRING = query or "" }, { read = function() return body end }, { write = function() end, flush = function() end })
end

describe("form values", function()
	it("come from the query and an URL-encoded body, repeated names as a list", function()
		post("application/x-www-form-urlencoded", "a=1&b=x+y%26z&a=2&empty=", "q=%3Cv%3E")
		assert.are.same({ "1", "2" }, http.formvalue("a"))
		assert.are.equal("x y&z", http.formvalue("b"))
		assert.are.equal("", http.formvalue("empty"))
		assert.are.equal("<v>", http.formvalue("q"))
		assert.is_nil(http.formvalue("missing"))
	end)

	it("of one prefix come as a table", function()
		post("application/x-www-form-urlencoded", "cbi.rts.net.lan=Delete&cbi.rts.net.wan.x=1&cbi.other=1")
		assert.are.same({ lan = "Delete", ["wan.x"] = "1" }, http.formvaluetable("cbi.rts.net"))
	end)

	it("and uploads come from a multipart body", function()
		local body = table.concat({
			"--XyZ", 'Content-Disposition: form-data; name="field"', "", "value 1",
			"--XyZ", 'Content-Disposition: form-data; name="file"; filename="key.pem"', "Content-Type: application/octet-stream", "",
			"line1\r\nline2",
			"--XyZ--", "" }, "\r\n")
		post("multipart/form-data; boundary=XyZ", body)
		assert.are.equal("value 1", http.formvalue("field"))
		assert.are.equal("key.pem", http.formvalue("file"))
		assert.are.same({ file = "key.pem", data = "line1\r\nline2" }, http.upload("file"))
	end)

	it("of a body over the limit are not read", function()
		http.init({ REQUEST_METHOD = "POST", CONTENT_TYPE = "application/x-www-form-urlencoded",
			CONTENT_LENGTH = tostring(http.MAX_BODY + 1) }, { read = function() error("body read") end })
		assert.is_nil(http.formvalue("a"))
	end)
end)

describe("cookies", function()
	it("are found by name", function()
		http.init({ HTTP_COOKIE = "other=1; sysauth=abc123; x=y" })
		assert.are.equal("abc123", http.getcookie("sysauth"))
		assert.is_nil(http.getcookie("sys"))
	end)
end)

describe("the reply", function()
	it("sends status and headers before the first content, a header value on one line", function()
		local out = {}
		http.init({}, nil, { write = function(_, s) out[#out + 1] = s end, flush = function() end })
		http.status(403, "Forbidden")
		http.header("X-Test", "a\r\nInjected: yes")
		http.prepare_content("text/plain")
		http.write("body")
		http.header("Late", "ignored")
		http.close()
		assert.are.equal("Status: 403 Forbidden\r\nX-Test: a  Injected: yes\r\nContent-Type: text/plain\r\n\r\nbody", table.concat(out))
	end)
end)
