-- A list page and an edit page by argument, as the system's controllers make them.
module("luci.controller.webtest", package.seeall)

function index()
	local e = entry({ "admin", "webtest", "sections" }, arcombine(cbi("webtest_list"), cbi("webtest_edit")), _("Sections"), 2)
	e.leaf = true
end
