-- The validators of the system's forms, added to the datatype library: the
-- IPsec edit form's character sets and lifetimes, the watchdog's times, and
-- host names written with a one-letter scheme prefix.
return function(dt)
	local function text(v)
		return v ~= nil and tostring(v) or nil
	end

	-- fieldvalidation(value, pattern, minimum): at least minimum bytes long
	-- and matching the pattern. The minimum is required by every declaration.
	function dt.fieldvalidation(v, pattern, minimum)
		v, minimum = text(v), tonumber(minimum)
		if not v or type(pattern) ~= "string" or not minimum then
			return false
		end
		return #v >= minimum and v:match(pattern) ~= nil
	end

	-- lengthvalidation(value, minimum, maximum [, pattern]).
	function dt.lengthvalidation(v, minimum, maximum, pattern)
		v, minimum, maximum = text(v), tonumber(minimum), tonumber(maximum)
		if not v or not minimum or not maximum or #v < minimum or #v > maximum then
			return false
		end
		if type(pattern) == "string" then
			return v:match(pattern) ~= nil
		end
		return true
	end

	-- A time of day, H:MM or HH:MM (00 to 23 hours).
	local TIME_FORMS = { "^[0-1][0-9]:[0-5][0-9]$", "^[0-9]:[0-5][0-9]$", "^[0-2][0-3]:[0-5][0-9]$" }
	function dt.time(v)
		v = text(v)
		if not v then
			return false
		end
		for _, form in ipairs(TIME_FORMS) do
			if v:match(form) then
				return true
			end
		end
		return false
	end

	-- The IPsec form's subnets: IPv4 only, with a prefix or a dotted mask.
	function dt.netmask(v)
		return dt.ip4addr(v)
	end

	-- Host names also in the form "h://name": one scheme letter, then a name
	-- of the dotted form.
	local hostname = dt.hostname
	function dt.hostname(v, strict)
		if hostname(v, strict) then
			return true
		end
		v = text(v)
		if not v or #v == 0 or #v >= 254 or (strict and v:sub(1, 1) == "_") then
			return false
		end
		return v:match("^[htps]://[a-zA-Z0-9_][a-zA-Z0-9_%-%.]*[a-zA-Z0-9]$") ~= nil
	end
end
