'use strict';
'require baseclass';

/*
 * The browser's twin of the server's datatypes: the same declarations
 * ("or(ipaddr,host)", "range(1,65535)", "list(uciname)") compiled to a test.
 * A declaration naming a type this library lacks compiles to nothing, and
 * the field is then checked only by the server.
 */

function isIP4(v) {
	var m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(v);
	return !!m && m.slice(1).every(function(o) { return +o <= 255; });
}

function isIP6(v) {
	if (typeof(v) != 'string' || v.length < 2 || /[^0-9a-fA-F:.]/.test(v))
		return false;
	var groups = 8, m = /^(.*:)(\d+\.\d+\.\d+\.\d+)$/.exec(v);
	if (m) {
		if (!isIP4(m[2])) return false;
		v = (m[1].slice(-2) == '::') ? m[1] : m[1].slice(0, -1);
		groups = 6;
	}
	var count = function(part) {
		if (part === '') return 0;
		var g = part.split(':');
		for (var i = 0; i < g.length; i++)
			if (!/^[0-9a-fA-F]{1,4}$/.test(g[i])) return null;
		return g.length;
	};
	var halves = v.split('::');
	if (halves.length > 2) return false;
	if (halves.length == 2) {
		var l = count(halves[0]), r = count(halves[1]);
		return l != null && r != null && l + r < groups;
	}
	return count(v) === groups;
}

var types = {
	'or': function(v) { for (var i = 1; i < arguments.length; i++) if (arguments[i](v)) return true; return false; },
	'and': function(v) { for (var i = 1; i < arguments.length; i++) if (!arguments[i](v)) return false; return true; },
	'list': function(v, sub) {
		var words = String(v).match(/\S+/g) || [];
		for (var i = 0; i < words.length; i++) if (!sub(words[i])) return false;
		return true;
	},
	'string': function() { return true; },
	'integer': function(v) { return /^-?\d+$/.test(v); },
	'uinteger': function(v) { return /^\d+$/.test(v); },
	'range': function(v, min, max) { var n = Number(v); return v !== '' && !isNaN(n) && n >= min && n <= max; },
	'min': function(v, min) { var n = Number(v); return v !== '' && !isNaN(n) && n >= min; },
	'max': function(v, max) { var n = Number(v); return v !== '' && !isNaN(n) && n <= max; },
	'uciname': function(v) { return /^[a-zA-Z0-9_]+$/.test(v); },
	'ip4addr': function(v) {
		var m = /^([^\/]+)\/(.*)$/.exec(v);
		if (!m) return isIP4(v);
		if (!isIP4(m[1])) return false;
		return /^\d{1,2}$/.test(m[2]) ? +m[2] <= 32 : isIP4(m[2]);
	},
	'ip6addr': function(v) {
		var m = /^([^\/]+)\/(.*)$/.exec(v);
		if (!m) return isIP6(v);
		return isIP6(m[1]) && /^\d{1,3}$/.test(m[2]) && +m[2] <= 128;
	},
	'ipaddr': function(v) { return types.ip4addr(v) || types.ip6addr(v); },
	'hostname': function(v, strict) {
		v = String(v == null ? '' : v);
		if (v.length == 0 || v.length >= 254) return false;
		if (strict && v.charAt(0) == '_') return false;
		if (/^[a-zA-Z_]+$/.test(v)) return true;
		return /^[a-zA-Z0-9_][a-zA-Z0-9_.-]*[a-zA-Z0-9]$/.test(v) && /[^0-9.]/.test(v);
	},
	'host': function(v, ipv4only) {
		return types.hostname(v) || (+ipv4only == 1 ? types.ip4addr(v) : types.ipaddr(v));
	}
};

function splitArgs(text) {
	var args = [], depth = 0, cur = '';
	for (var i = 0; i < text.length; i++) {
		var c = text.charAt(i);
		if (c == '\\' && i + 1 < text.length) { cur += text.charAt(++i); continue; }
		if (c == '(') depth++;
		else if (c == ')') depth--;
		else if (c == ',' && depth == 0) { args.push(cur); cur = ''; continue; }
		cur += c;
	}
	args.push(cur);
	return args;
}

/* compile(declaration) -> function(value) -> boolean, or null when unknown */
function compile(decl) {
	if (typeof(decl) != 'string') return null;
	var m = /^\s*([a-zA-Z0-9_]+)\s*(?:\(([\s\S]*)\))?\s*$/.exec(decl);
	if (!m || !types.hasOwnProperty(m[1])) return null;
	var fn = types[m[1]], args = [];
	if (m[2] != null && /\S/.test(m[2])) {
		var parts = splitArgs(m[2]);
		for (var i = 0; i < parts.length; i++) {
			var a = parts[i].trim(), q = a.charAt(0);
			if (/^[-+]?[0-9.]+(?:[eE][-+]?\d+)?$/.test(a) && !isNaN(Number(a)))
				args.push(Number(a));
			else if ((q == "'" || q == '"') && a.length >= 2 && a.charAt(a.length - 1) == q)
				args.push(a.substring(1, a.length - 1));
			else if (/^[a-zA-Z0-9_]+\s*\(/.test(a) || types.hasOwnProperty(a)) {
				var sub = compile(a);
				if (!sub) return null;
				args.push(sub);
			} else
				args.push(a);
		}
	}
	return function(v) { return !!fn.apply(null, [ v ].concat(args)); };
}

return baseclass.extend({
	types: types,
	compile: compile,

	/* check(declaration, value): true when valid or when the browser cannot tell */
	check: function(decl, value) {
		var fn = compile(decl);
		if (!fn) return true;
		if (Array.isArray(value)) {
			for (var i = 0; i < value.length; i++)
				if (value[i] !== '' && !fn(value[i])) return false;
			return true;
		}
		return fn(value);
	}
});
