-- Translation: the web interface ships no catalogues, so every text is its
-- own translation. The functions stay so pages call them as they would with
-- catalogues present.
local M = {}

M.context = { lang = "en" }

function M.setlanguage(lang)
	M.context.lang = lang
	return lang
end

function M.translate(key)
	return key
end

function M.translatef(key, ...)
	return tostring(key):format(...)
end

function M.dump()
	return {}
end

return M
