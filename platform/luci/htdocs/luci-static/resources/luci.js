/*
 * The browser side of the web interface: L, the framework object.
 * Classes, the module loader, requests, the poll queue, DOM helpers and the
 * base class of views. Modules are files under the resource directory; a
 * module names what it needs in 'require NAME [as VAR]'; lines at its top
 * and returns its class, which the loader instantiates once.
 */
(function(window, document, undefined) {
	'use strict';

	/* Classes ------------------------------------------------------------ */

	var superContext = {};

	var Class = Object.assign(function() {}, {
		/* Class.extend({ __init__: ..., method: ... }) -> a subclass */
		extend: function(properties) {
			var props = {
				__id__: { value: Object.keys(superContext).length },
				__base__: { value: this.prototype },
				__name__: { value: properties.__name__ || 'anonymous' }
			};
			var ClassConstructor = function() {
				if (!(this instanceof ClassConstructor))
					throw new TypeError('Constructor must not be called without "new"');
				if (Object.getPrototypeOf(this).hasOwnProperty('__init__')) {
					if (typeof(this.__init__) != 'function')
						throw new TypeError('Class __init__ member is not a function');
					this.__init__.apply(this, arguments);
				} else {
					this.super('__init__', arguments);
				}
			};
			for (var key in properties)
				if (!props[key] && properties.hasOwnProperty(key))
					props[key] = { value: properties[key], writable: true };
			ClassConstructor.prototype = Object.create(this.prototype, props);
			ClassConstructor.prototype.constructor = ClassConstructor;
			Object.assign(ClassConstructor, this);
			ClassConstructor.displayName = ClassConstructor.prototype.__name__;
			return ClassConstructor;
		},

		singleton: function(properties /*, ... */) {
			return Class.extend(properties).instantiate(Class.prototype.varargs(arguments, 1));
		},

		instantiate: function(args) {
			return new (Function.prototype.bind.apply(this, Class.prototype.varargs(args, 0, null)))();
		},

		call: function(self, method) {
			if (typeof(this.prototype[method]) != 'function')
				throw new ReferenceError(method + ' is not defined in class');
			return this.prototype[method].apply(self, self.varargs(arguments, 1));
		},

		isSubclass: function(classValue) {
			return (classValue != null && typeof(classValue) == 'function' &&
				classValue.prototype instanceof this);
		},

		prototype: {
			varargs: function(args, offset /*, extra... */) {
				return Array.prototype.slice.call(arguments, 2)
					.concat(Array.prototype.slice.call(args, offset));
			},

			/* this.super('method', [args]) calls the next base class's method */
			super: function(key, callArgs) {
				if (key == null)
					return null;
				var slotIdx = this.__id__ + '.' + key,
				    symStack = superContext[slotIdx],
				    protoCtx = null;
				for (protoCtx = Object.getPrototypeOf(symStack ? symStack[0] : Object.getPrototypeOf(this));
				     protoCtx != null && !protoCtx.hasOwnProperty(key);
				     protoCtx = Object.getPrototypeOf(protoCtx)) {}
				if (protoCtx == null)
					return null;
				var res = protoCtx[key];
				if (arguments.length > 1) {
					if (typeof(res) != 'function')
						throw new ReferenceError(key + ' is not a function in base class');
					if (typeof(callArgs) != 'object')
						callArgs = this.varargs(arguments, 1);
					if (symStack)
						symStack.unshift(protoCtx);
					else
						superContext[slotIdx] = [ protoCtx ];
					try {
						res = res.apply(this, callArgs);
					} finally {
						superContext[slotIdx].shift();
						if (!superContext[slotIdx].length)
							delete superContext[slotIdx];
					}
				}
				return res;
			},

			toString: function() {
				var s = '[' + this.constructor.displayName + ']', f = true;
				for (var k in this) {
					if (this.hasOwnProperty(k)) {
						s += (f ? ' {\n' : '') + '  ' + k + ': ' + typeof(this[k]) + '\n';
						f = false;
					}
				}
				return s + (f ? '' : '}');
			}
		}
	});

	/* Text --------------------------------------------------------------- */

	var htmlEntities = { '&': '&#38;', '"': '&#34;', "'": '&#39;', '<': '&#60;', '>': '&#62;' };

	function escapeHTML(s) {
		return String(s).replace(/[&"'<>]/g, function(c) { return htmlEntities[c]; });
	}

	/* A duration in seconds as "1d 2h 3m 4s", leading zero parts left out. */
	function formatDuration(secs) {
		var t = Math.floor(+secs || 0), d = Math.floor(t / 86400), h = Math.floor(t / 3600) % 24,
		    m = Math.floor(t / 60) % 60, s = t % 60;
		if (d > 0) return d + 'd ' + h + 'h ' + m + 'm ' + s + 's';
		if (h > 0) return h + 'h ' + m + 'm ' + s + 's';
		if (m > 0) return m + 'm ' + s + 's';
		return s + 's';
	}

	/*
	 * String.format: %s text, %d integer, %f float, %x/%X hex, %o octal,
	 * %c character, %h HTML-escaped, %q JS-quoted, %t duration, %m bytes with
	 * unit; flags "-", "0", width and precision as in printf; %% a percent.
	 */
	String.prototype.format = function() {
		var args = arguments, argi = 0;
		return this.replace(/%(%|(-)?(0)?(\d+)?(?:\.(\d+))?([sdfxXochqtm]))/g,
			function(m, all, left, zero, width, prec, conv) {
				if (all == '%') return '%';
				var v = args[argi++], s;
				switch (conv) {
				case 's': s = (v == null) ? '' : String(v); if (prec) s = s.substring(0, +prec); break;
				case 'd': s = String(Math.trunc(+v || 0)); break;
				case 'f': s = (+v || 0).toFixed(prec != null ? +prec : 6); break;
				case 'x': s = Math.trunc(+v || 0).toString(16); break;
				case 'X': s = Math.trunc(+v || 0).toString(16).toUpperCase(); break;
				case 'o': s = Math.trunc(+v || 0).toString(8); break;
				case 'c': s = String.fromCharCode(+v || 0); break;
				case 'h': s = escapeHTML(v == null ? '' : v); break;
				case 'q': s = JSON.stringify(String(v == null ? '' : v)); break;
				case 't': s = formatDuration(v); break;
				case 'm': {
					var units = ['', 'K', 'M', 'G', 'T'], n = +v || 0, i = 0;
					while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
					s = n.toFixed(prec != null ? +prec : 2) + ' ' + units[i];
					break;
				}
				}
				if (width && s.length < +width) {
					var pad = Array(+width - s.length + 1).join(zero && !left ? '0' : ' ');
					if (left) s = s + pad;
					else if (zero && /^-/.test(s)) s = '-' + pad + s.substring(1);
					else s = pad + s;
				}
				return s;
			});
	};

	String.format = function(fmt) {
		return String.prototype.format.apply(fmt, Array.prototype.slice.call(arguments, 1));
	};

	/* Requests ----------------------------------------------------------- */

	var Headers = Class.extend({
		__init__: function(xhr) {
			var hdrs = this.headers = {};
			xhr.getAllResponseHeaders().split(/\r\n/).forEach(function(line) {
				var m = /^([^:]+):(.*)$/.exec(line);
				if (m != null)
					hdrs[m[1].trim().toLowerCase()] = m[2].trim();
			});
		},
		has: function(name) { return this.headers.hasOwnProperty(String(name).toLowerCase()); },
		get: function(name) { var k = String(name).toLowerCase(); return this.headers.hasOwnProperty(k) ? this.headers[k] : null; }
	});

	var Response = Class.extend({
		__init__: function(xhr, url, duration) {
			this.ok = (xhr.status >= 200 && xhr.status <= 299);
			this.status = xhr.status;
			this.statusText = xhr.statusText;
			this.headers = (xhr.getAllResponseHeaders ? new Headers(xhr) : null);
			this.duration = duration;
			this.url = url;
			this.xhr = xhr;
			this.responseText = xhr.responseText;
		},
		json: function() { return JSON.parse(this.responseText); },
		text: function() { return this.responseText; }
	});

	var requestQueue = [];

	var Request = Class.singleton({
		__name__: 'LuCI.request',

		/* request(url, { method, query, content, headers, timeout, credentials }) -> Promise<Response> */
		request: function(target, options) {
			var opt = Object.assign({}, options),
			    url = target;
			if (opt.query) {
				var q = Object.keys(opt.query).map(function(k) {
					return encodeURIComponent(k) + '=' + encodeURIComponent(opt.query[k]);
				}).join('&');
				url += (url.indexOf('?') > -1 ? '&' : '?') + q;
			}
			return new Promise(function(resolveFn, rejectFn) {
				var xhr = new XMLHttpRequest(), start = Date.now(), content = null;
				xhr.open(opt.method || 'GET', url, true);
				xhr.timeout = opt.timeout || 0;
				if (opt.credentials) xhr.withCredentials = true;
				for (var h in (opt.headers || {}))
					xhr.setRequestHeader(h, opt.headers[h]);
				if (opt.content != null) {
					if (typeof(opt.content) == 'object' && !(opt.content instanceof FormData) && !(opt.content instanceof Blob)) {
						content = JSON.stringify(opt.content);
						if (!opt.headers || !opt.headers['Content-Type'])
							xhr.setRequestHeader('Content-Type', 'application/json');
					} else {
						content = opt.content;
					}
				}
				xhr.onload = function() { resolveFn(new Response(xhr, url, Date.now() - start)); };
				xhr.onerror = function() { rejectFn(new Error('XHR request aborted by browser')); };
				xhr.ontimeout = function() { rejectFn(new Error('XHR request timed out')); };
				if (opt.responseProgress) xhr.onprogress = opt.responseProgress;
				xhr.send(content);
			});
		},

		get: function(url, options) { return this.request(url, Object.assign({ method: 'GET' }, options)); },
		post: function(url, data, options) { return this.request(url, Object.assign({ method: 'POST', content: data }, options)); },

		/* poll.add(interval, url, options, callback(response, data, duration)) */
		poll: {
			add: function(interval, url, options, callback) {
				if (isNaN(interval) || interval <= 0)
					throw new TypeError('Invalid poll interval');
				var ival = interval >>> 0, opts = Object.assign({}, options, { timeout: ival * 1000 - 5 });
				var fn = function() {
					return Request.request(url, opts).then(function(res) {
						if (!Poll.active()) return;
						var data = null;
						try { data = res.json(); } catch (e) { }
						callback(res, data, res.duration);
					}).catch(function() {});
				};
				return (Poll.add(fn, ival) ? fn : null);
			},
			remove: function(entry) { return Poll.remove(entry); },
			start: function() { return Poll.start(); },
			stop: function() { return Poll.stop(); },
			active: function() { return Poll.active(); }
		}
	});

	/*
	 * The poll queue: functions run at their interval (in seconds, a multiple
	 * of the tick); a function's next run waits until its previous promise
	 * has settled.
	 */
	var Poll = Class.singleton({
		__name__: 'LuCI.poll',

		queue: [],

		add: function(fn, interval) {
			if (interval == null || interval <= 0)
				interval = window.L ? window.L.env.pollinterval : null;
			if (isNaN(interval) || typeof(fn) != 'function')
				throw new TypeError('Invalid argument to LuCI.poll.add()');
			for (var i = 0; i < this.queue.length; i++)
				if (this.queue[i].fn === fn)
					return false;
			var e = { r: true, i: interval >>> 0, fn: fn };
			this.queue.push(e);
			if (this.tick != null && !this.active())
				this.start();
			return true;
		},

		remove: function(entry) {
			if (typeof(entry) != 'function')
				throw new TypeError('Invalid argument to LuCI.poll.remove()');
			var len = this.queue.length;
			for (var i = len; i > 0; i--)
				if (this.queue[i - 1].fn === entry)
					this.queue.splice(i - 1, 1);
			if (!this.queue.length && this.stop())
				this.tick = 0;
			return (this.queue.length != len);
		},

		start: function() {
			if (this.active())
				return false;
			this.tick = 0;
			if (this.queue.length) {
				this.timer = window.setInterval(this.step.bind(this), 1000);
				this.step();
				document.dispatchEvent(new CustomEvent('poll-start'));
			}
			return true;
		},

		stop: function() {
			if (!this.active())
				return false;
			document.dispatchEvent(new CustomEvent('poll-stop'));
			window.clearInterval(this.timer);
			delete this.timer;
			delete this.tick;
			return true;
		},

		step: function() {
			for (var i = 0, e = null; (e = Poll.queue[i]) != null; i++) {
				if ((Poll.tick % e.i) != 0)
					continue;
				if (!e.r)
					continue;
				e.r = false;
				Promise.resolve(e.fn()).finally((function() { this.r = true; }).bind(e));
			}
			Poll.tick = (Poll.tick + 1) % Math.pow(2, 32);
		},

		active: function() {
			return (this.timer != null);
		}
	});

	/* DOM helpers -------------------------------------------------------- */

	var dom = Class.singleton({
		__name__: 'LuCI.dom',

		elem: function(e) {
			return (e != null && typeof(e) == 'object' && 'nodeType' in e);
		},

		parse: function(s) {
			var elem;
			try {
				elem = new DOMParser().parseFromString(s, 'text/html').body.firstChild;
			} catch (e) { }
			if (!elem) {
				try {
					var d = document.createElement('div');
					d.innerHTML = s;
					elem = d.firstChild;
				} catch (e) { }
			}
			return elem || null;
		},

		matches: function(node, selector) {
			var m = this.elem(node) ? node.matches || node.msMatchesSelector : null;
			return m ? m.call(node, selector) : false;
		},

		parent: function(node, selector) {
			if (this.elem(node) && node.closest)
				return node.closest(selector);
			while (this.elem(node))
				if (this.matches(node, selector))
					return node;
				else
					node = node.parentNode;
			return null;
		},

		/* append(node, children): text, nodes, arrays, functions returning those */
		append: function(node, children) {
			if (!this.elem(node))
				return null;
			if (Array.isArray(children)) {
				for (var i = 0; i < children.length; i++)
					if (this.elem(children[i]))
						node.appendChild(children[i]);
					else if (Array.isArray(children[i]))
						this.append(node, children[i]);
					else if (children[i] !== null && children[i] !== undefined)
						node.appendChild(document.createTextNode('' + children[i]));
				return node.lastChild;
			} else if (typeof(children) === 'function') {
				return this.append(node, children(node));
			} else if (this.elem(children)) {
				return node.appendChild(children);
			} else if (children !== null && children !== undefined) {
				// Text goes in as text: never parsed as markup.
				node.appendChild(document.createTextNode('' + children));
				return node.lastChild;
			}
			return null;
		},

		content: function(node, children) {
			if (!this.elem(node))
				return null;
			var dataNodes = node.querySelectorAll('[data-idref]');
			for (var i = 0; i < dataNodes.length; i++)
				delete this.registry[dataNodes[i].getAttribute('data-idref')];
			while (node.firstChild)
				node.removeChild(node.firstChild);
			return this.append(node, children);
		},

		attr: function(node, key, val) {
			if (!this.elem(node))
				return null;
			var attr = null;
			if (typeof(key) === 'object' && key !== null)
				attr = key;
			else if (typeof(key) === 'string')
				attr = {}, attr[key] = val;
			for (key in attr) {
				if (!attr.hasOwnProperty(key) || attr[key] == null)
					continue;
				switch (typeof(attr[key])) {
				case 'function':
					node.addEventListener(key, attr[key]);
					break;
				case 'object':
					node.setAttribute(key, JSON.stringify(attr[key]));
					break;
				default:
					node.setAttribute(key, attr[key]);
				}
			}
		},

		/*
		 * create('tag#id.class', { attr }, children), or from markup when the
		 * first argument starts with "<" (for templates the page itself owns).
		 */
		create: function() {
			var html = arguments[0],
			    attr = arguments[1],
			    data = arguments[2],
			    elem;
			if (!(attr instanceof Object) || Array.isArray(attr))
				data = attr, attr = null;
			if (Array.isArray(html)) {
				elem = document.createDocumentFragment();
				for (var i = 0; i < html.length; i++)
					if (this.elem(html[i]) || (typeof(html[i]) == 'string' && html[i].charCodeAt(0) === 60))
						elem.appendChild(this.create(html[i]));
					else
						this.append(elem, html[i]);
				return elem;
			} else if (this.elem(html)) {
				elem = html;
			} else if (html.charCodeAt(0) === 60) {
				elem = this.parse(html);
			} else {
				elem = document.createElement(html);
			}
			if (!elem)
				return null;
			this.attr(elem, attr);
			this.append(elem, data);
			return elem;
		},

		registry: {},

		data: function(node, key, val) {
			if (!node || !node.getAttribute)
				return null;
			var id = node.getAttribute('data-idref');
			if (arguments.length == 1)
				return id != null ? this.registry[id] : {};
			if (arguments.length == 3) {
				if (id == null || !this.registry.hasOwnProperty(id))
					node.setAttribute('data-idref', (id = Math.random().toString(36).slice(2)));
				this.registry[id] = this.registry[id] || {};
				this.registry[id][key] = val;
				return val;
			}
			return (id != null && this.registry[id]) ? this.registry[id][key] : null;
		},

		bindClassInstance: function(node, inst) {
			if (!(inst instanceof Class))
				L.error('TypeError', 'Argument must be a class instance');
			return this.data(node, '_class', inst);
		},

		findClassInstance: function(node) {
			var inst = null;
			do {
				inst = this.data(node, '_class');
				node = node.parentNode;
			} while (!(inst instanceof Class) && node != null);
			return inst;
		},

		callClassMethod: function(node, method /*, ... */) {
			var inst = this.findClassInstance(node);
			if (inst == null || typeof(inst[method]) != 'function')
				return null;
			return inst[method].apply(inst, inst.varargs(arguments, 2));
		},

		isEmpty: function(node, ignoreFn) {
			for (var child = node.firstElementChild; child != null; child = child.nextElementSibling)
				if (!child.classList.contains('hidden') && (!ignoreFn || !ignoreFn(child)))
					return false;
			return true;
		}
	});

	/* Views -------------------------------------------------------------- */

	var View = Class.extend({
		__name__: 'LuCI.view',

		__init__: function() {
			var vp = document.getElementById('view');
			dom.content(vp, E('div', { 'class': 'spinning' }, _('Loading view…')));
			return Promise.resolve(this.load())
				.then(L.bind(this.render, this))
				.then(L.bind(function(nodes) {
					var vp = document.getElementById('view');
					dom.content(vp, nodes);
					dom.append(vp, this.addFooter());
				}, this)).catch(L.error);
		},

		load: function() {},
		render: function() {},

		handleSave: function(ev) {
			var tasks = [];
			document.getElementById('maincontent')
				.querySelectorAll('.cbi-map').forEach(function(map) {
					tasks.push(dom.callClassMethod(map, 'save'));
				});
			return Promise.all(tasks);
		},

		handleSaveApply: function(ev, mode) {
			return this.handleSave(ev).then(function() {
				return L.require('ui').then(function(ui) { ui.changes.apply(mode == '0'); });
			});
		},

		handleReset: function(ev) {
			var tasks = [];
			document.getElementById('maincontent')
				.querySelectorAll('.cbi-map').forEach(function(map) {
					tasks.push(dom.callClassMethod(map, 'reset'));
				});
			return Promise.all(tasks);
		},

		addFooter: function() {
			var footer = E([]), self = this;
			var saveApply = (this.handleSaveApply != null) ? L.bind(this.handleSaveApply, this) : null,
			    save = (this.handleSave != null) ? L.bind(this.handleSave, this) : null,
			    reset = (this.handleReset != null) ? L.bind(this.handleReset, this) : null;
			if (saveApply || save || reset) {
				footer.appendChild(E('div', { 'class': 'cbi-page-actions' }, [
					saveApply ? E('button', { 'class': 'cbi-button cbi-button-apply', 'click': saveApply }, [ _('Save & Apply') ]) : '', ' ',
					save ? E('button', { 'class': 'cbi-button cbi-button-save', 'click': save }, [ _('Save') ]) : '', ' ',
					reset ? E('button', { 'class': 'cbi-button cbi-button-reset', 'click': reset }, [ _('Reset') ]) : ''
				]));
			}
			return footer;
		}
	});

	/* The framework object ----------------------------------------------- */

	var classes = { baseclass: Class, dom: dom, poll: Poll, request: Request, view: View };

	var LuCI = Class.extend({
		__name__: 'LuCI',

		__init__: function(env) {
			this.env = Object.assign({ pollinterval: 5, resource: '/luci-static/resources',
				scriptname: '/cgi-bin/luci', ubuspath: '/ubus/' }, env);
			this.env.pollinterval = Math.max(+this.env.pollinterval || 5, 1);
			this.Class = Class;
			this.dom = dom;
			this.Poll = Poll;
			this.Request = Request;
			this.view = View;
			this.poll = function(interval, url, args, cb, post) {
				return Request.poll.add(interval || this.env.pollinterval, url,
					{ method: post ? 'POST' : 'GET', query: post ? null : args, content: post ? args : null }, cb);
			};
			document.addEventListener('DOMContentLoaded', L_setup);
			if (document.readyState !== 'loading')
				window.setTimeout(L_setup, 0);
		},

		bind: function(fn, self /*, ... */) {
			return Function.prototype.bind.apply(fn, this.varargs(arguments, 2, self));
		},

		error: function(type, fmt /*, ...*/) {
			var e = null;
			if (type instanceof Error) {
				e = type;
			} else {
				var msg = (fmt != null && typeof(fmt) == 'string') ? String.format.apply(String, this.varargs(arguments, 1)) : String(type);
				e = new Error(msg);
				e.name = (typeof(type) == 'string' && fmt != null) ? type : 'Error';
			}
			var vp = document.getElementById('view');
			if (vp && !vp.querySelector('.alert-message.error')) {
				dom.content(vp, E('div', { 'class': 'alert-message error' }, [
					E('h4', {}, _('Error')), E('pre', {}, e.name + ': ' + e.message)
				]));
			}
			if (window.console && console.error)
				console.error(e);
			throw e;
		},

		/* resolveDefault(promise, def): the promise's value, or def when it fails */
		resolveDefault: function(value, defvalue) {
			return Promise.resolve(value).catch(function() { return defvalue; });
		},

		get: function(url, args, cb) { return this.poll.call(this, null, url, args, cb, false); },

		/* itemlist(node, [label, value, ...], separators) */
		itemlist: function(node, items, separators) {
			var children = [];
			if (!Array.isArray(separators))
				separators = [ separators || E('br') ];
			for (var i = 0; i < items.length; i += 2) {
				if (items[i + 1] !== null && items[i + 1] !== undefined) {
					var sep = separators[(i / 2) % separators.length],
					    cld = [];
					children.push(E('span', { 'class': 'nowrap' }, [
						items[i] ? E('strong', items[i] + ': ') : '',
						items[i + 1]
					]));
					if ((i + 2) < items.length)
						children.push(dom.elem(sep) ? sep.cloneNode(true) : sep);
				}
			}
			dom.content(node, children);
			return node;
		},

		resource: function() {
			return [ this.env.resource ].concat(Array.prototype.slice.call(arguments)).join('/').replace(/\/+$/, '');
		},

		media: function() {
			return [ this.env.media ].concat(Array.prototype.slice.call(arguments)).join('/').replace(/\/+$/, '');
		},

		/* url('admin', 'status'): an address inside the interface, with the session's token */
		url: function() {
			var parts = Array.prototype.slice.call(arguments).join('/').split('/').filter(function(p) { return p !== ''; });
			var base = this.env.scriptname + (this.env.token ? '/;stok=' + this.env.token : '');
			return base + '/' + parts.map(function(p) { return encodeURIComponent(p); }).join('/');
		},

		location: function() {
			return (this.env.dispatchpath || []).join('/');
		},

		isObject: function(val) { return (val != null && typeof(val) == 'object'); },

		sortedKeys: function(obj, key, sortmode) {
			if (obj == null || typeof(obj) != 'object')
				return [];
			return Object.keys(obj).sort(function(a, b) {
				var x = key ? obj[a][key] : a, y = key ? obj[b][key] : b;
				if (sortmode == 'addr') { x = +x; y = +y; }
				return (x > y) - (x < y);
			});
		},

		toArray: function(val) {
			if (val == null) return [];
			if (Array.isArray(val)) return val;
			if (typeof(val) == 'object') return [ val ];
			var s = String(val).trim();
			return s != '' ? s.split(/\s+/) : [];
		},

		/* require('name') -> Promise of the module's instance */
		require: function(name, from) {
			from = from || [];
			if (classes[name] != null)
				return Promise.resolve(classes[name]);
			if (from.indexOf(name) != -1)
				return Promise.reject(new Error('Circular dependency: ' + from.concat(name).join(' -> ')));
			if (requestQueue[name])
				return requestQueue[name];
			var url = this.resource(name.replace(/\./g, '/') + '.js'),
			    self = this;
			var p = Request.get(url, { cache: true }).then(function(res) {
				if (!res.ok)
					throw new Error('HTTP error ' + res.status + ' while loading class file "' + url + '"');
				var source = res.text(), deps = [], names = [];
				// 'require x.y [as z]'; directives at the top name the dependencies.
				var re = /^\s*(?:'use strict'\s*;\s*)?'require\s+([A-Za-z0-9_.]+)(?:\s+as\s+([A-Za-z_$][A-Za-z0-9_$]*))?'\s*;/;
				var rest = source, m;
				while ((m = re.exec(rest.replace(/^(\s*\/\/[^\n]*\n|\s*\/\*[\s\S]*?\*\/)*/, ''))) != null) {
					deps.push(self.require(m[1], from.concat(name)));
					names.push(m[2] || m[1].replace(/.*\./, ''));
					rest = rest.replace(/^(\s*\/\/[^\n]*\n|\s*\/\*[\s\S]*?\*\/)*/, '').substring(m[0].length);
				}
				return Promise.all(deps).then(function(instances) {
					var args = [ '_', 'L', 'E' ].concat(names).concat([ source + '\n//# sourceURL=' + url ]);
					var fn = Function.apply(null, args);
					var res = fn.apply(window, [ window._, self, window.E ].concat(instances));
					if (typeof(res) != 'function' || !(res.prototype instanceof Class) && res !== Class)
						throw new TypeError('"' + name + '" did not return a class');
					res.displayName = name;
					// Views draw themselves when made; other modules are made once and shared.
					var inst = new res();
					classes[name] = inst;
					return inst;
				});
			});
			requestQueue[name] = p;
			return p;
		},

		/* The indicator area of the header: the auto-refresh switch and others. */
		indicator: function(show, id, label, style, handler) {
			var area = document.querySelector('#indicators');
			if (!area)
				return false;
			var node = area.querySelector('span[data-indicator="' + id + '"]');
			if (show) {
				if (!node) {
					node = E('span', { 'data-indicator': id, 'data-clickable': handler ? true : null, 'click': handler });
					area.appendChild(node);
				}
				node.setAttribute('data-style', style == 'active' ? 'active' : 'inactive');
				dom.content(node, label);
				return true;
			} else if (node) {
				area.removeChild(node);
				return true;
			}
			return false;
		},

		setupPollIndicator: function() {
			var self = this;
			var toggle = function(ev) {
				if (Poll.active()) Poll.stop(); else Poll.start();
			};
			document.addEventListener('poll-start', function() {
				self.indicator(true, 'poll-status', _('Refreshing'), 'active', toggle);
			});
			document.addEventListener('poll-stop', function() {
				self.indicator(true, 'poll-status', _('Paused'), 'inactive', toggle);
			});
		}
	});

	var setupDone = false;

	function L_setup() {
		if (setupDone)
			return;
		setupDone = true;
		L.setupPollIndicator();
		// The interface's own modules first, then the page is announced.
		Promise.all([ L.require('ui'), L.require('rpc') ]).then(function(mods) {
			L.ui = mods[0];
			L.rpc = mods[1];
			mods[1].setBaseURL(L.env.ubuspath);
			mods[1].setSessionID(L.env.sessionid);
			Poll.start();
			document.dispatchEvent(new CustomEvent('luci-loaded'));
		}).catch(function(e) {
			if (window.console) console.error(e);
			document.dispatchEvent(new CustomEvent('luci-loaded'));
		});
	}

	window.LuCI = LuCI;

	/* E(tag, attrs, children): element builder */
	window.E = function() { return dom.create.apply(dom, arguments); };

	/* _(text): translation; the interface ships no catalogues */
	window._ = function(s) { return s; };
	window.N_ = function(n, s, p) { return n == 1 ? s : p; };
})(window, document);
