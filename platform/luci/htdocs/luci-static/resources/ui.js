'use strict';
'require rpc';
'require uci';
'require fs';
'require validation';
'require baseclass';

/*
 * Widgets and page-level behaviour: drop-downs, the file chooser, modal
 * dialogs, notifications, the pending-changes indicator with apply,
 * roll-back and confirm, and waiting for the device after a reboot.
 */

var modalDiv = null;

/* A form widget: render() gives its node, getValue()/setValue() its value. */
var UIElement = baseclass.extend({
	__init__: function(value, options) {
		this.value = value;
		this.options = Object.assign({}, options);
	},
	getValue: function() { return this.node ? this.node.value : this.value; },
	setValue: function(value) { this.value = value; if (this.node) this.node.value = value; },
	isValid: function() { return this.validState !== false; },
	triggerValidation: function() {
		if (typeof(this.vfunc) != 'function') return false;
		var wasValid = this.isValid();
		this.vfunc();
		return (wasValid != this.isValid());
	},
	setUpdateEvents: function(targetNode /*, ... */) {
		var datatype = this.options.datatype,
		    optional = this.options.hasOwnProperty('optional') ? this.options.optional : true,
		    events = this.varargs(arguments, 1), self = this;
		if (datatype) {
			this.vfunc = function() {
				var v = self.getValue();
				var ok = (optional && (v == null || v === '' || (Array.isArray(v) && !v.length))) ||
					validation.check(datatype, v);
				self.validState = ok;
				targetNode.classList.toggle('cbi-input-invalid', !ok);
			};
			events.forEach(function(ev) { targetNode.addEventListener(ev, self.vfunc); });
		}
	},
	setChangeEvents: function(targetNode /*, ... */) {
		var self = this;
		this.varargs(arguments, 1).forEach(function(ev) {
			targetNode.addEventListener(ev, function() {
				targetNode.dispatchEvent(new CustomEvent('widget-change', { bubbles: true }));
			});
		});
	}
});

var UITextfield = UIElement.extend({
	render: function() {
		var input = E('input', {
			'id': this.options.id, 'name': this.options.name,
			'type': this.options.password ? 'password' : 'text',
			'class': this.options.password ? 'cbi-input-password' : 'cbi-input-text',
			'placeholder': this.options.placeholder, 'value': this.value != null ? this.value : ''
		});
		this.node = input;
		this.setUpdateEvents(input, 'keyup', 'blur');
		this.setChangeEvents(input, 'change');
		return input;
	}
});

var UICheckbox = UIElement.extend({
	render: function() {
		var on = this.options.value_enabled || '1';
		var input = E('input', { 'id': this.options.id, 'name': this.options.name, 'type': 'checkbox', 'value': on });
		input.checked = (this.value == on);
		this.node = input;
		this.setChangeEvents(input, 'change');
		return E('div', {}, [ input, E('label', { 'for': this.options.id }) ]);
	},
	getValue: function() {
		return this.node.checked ? (this.options.value_enabled || '1') : (this.options.value_disabled || '0');
	}
});

var UISelect = UIElement.extend({
	__init__: function(value, choices, options) {
		this.super('__init__', [ value, options ]);
		this.choices = choices || {};
	},
	render: function() {
		var sel = E('select', { 'id': this.options.id, 'name': this.options.name, 'class': 'cbi-input-select' }),
		    keys = this.options.sort ? Object.keys(this.choices).sort() : Object.keys(this.choices);
		if (this.options.optional) keys.unshift('');
		for (var i = 0; i < keys.length; i++)
			sel.appendChild(E('option', { 'value': keys[i], 'selected': (keys[i] == this.value) ? '' : null },
				this.choices[keys[i]] != null ? this.choices[keys[i]] : keys[i]));
		this.node = sel;
		this.setChangeEvents(sel, 'change');
		return sel;
	}
});

/*
 * Dropdown: a closed box showing the chosen items (at most display_items,
 * then an ellipsis) that opens into a list of dropdown_items rows. With
 * multiple, several choices. It can take over a native <select> (the
 * server-side forms mark theirs with data-ui-widget).
 */
var UIDropdown = UIElement.extend({
	__init__: function(value, choices, options) {
		this.super('__init__', [ value, options ]);
		this.choices = choices || {};
		this.options = Object.assign({ multiple: false, display_items: 3, dropdown_items: -1, optional: true }, options);
		var v = Array.isArray(value) ? value : (value != null && value !== '' ? [ value ] : []);
		this.values = v.map(String);
	},

	render: function() {
		var self = this, keys = this.options.order || Object.keys(this.choices);
		var ul = E('ul', { 'class': 'dropdown' }),
		    box = E('div', { 'class': 'cbi-dropdown', 'id': this.options.id, 'tabindex': 0,
			'multiple': this.options.multiple ? '' : null, 'data-name': this.options.name });
		keys.forEach(function(k) {
			var li = E('li', { 'data-value': k, 'selected': self.values.indexOf(k) > -1 ? '' : null }, [
				self.options.multiple ? E('input', { 'type': 'checkbox', 'tabindex': -1 }) : '',
				E('span', {}, self.choices[k])
			]);
			if (self.options.multiple) li.firstChild.checked = (self.values.indexOf(k) > -1);
			li.addEventListener('click', function(ev) { ev.stopPropagation(); self.toggleItem(k); });
			ul.appendChild(li);
		});
		var preview = E('span', { 'class': 'preview' });
		box.appendChild(preview);
		box.appendChild(ul);
		box.appendChild(E('span', { 'class': 'open' }, '▾'));
		box.addEventListener('click', function() { self.setOpen(!box.hasAttribute('open')); });
		document.addEventListener('click', function(ev) {
			if (!box.contains(ev.target)) self.setOpen(false);
		});
		this.node = box;
		this.ul = ul;
		this.preview = preview;
		this.updatePreview();
		this.setOpen(false);
		return box;
	},

	setOpen: function(open) {
		var rows = this.options.dropdown_items;
		if (open) {
			this.node.setAttribute('open', '');
			this.ul.style.display = '';
			if (rows > 0 && this.ul.firstChild)
				this.ul.style.maxHeight = (rows * (this.ul.firstChild.offsetHeight || 24)) + 'px';
			this.ul.style.overflowY = 'auto';
		} else {
			this.node.removeAttribute('open');
			this.ul.style.display = 'none';
		}
	},

	toggleItem: function(k) {
		var i = this.values.indexOf(k);
		if (this.options.multiple) {
			if (i > -1) this.values.splice(i, 1); else this.values.push(k);
		} else {
			this.values = [ k ];
			this.setOpen(false);
		}
		var items = this.ul.children;
		for (var j = 0; j < items.length; j++) {
			var on = this.values.indexOf(items[j].getAttribute('data-value')) > -1;
			items[j].toggleAttribute('selected', on);
			if (items[j].firstChild && items[j].firstChild.type == 'checkbox') items[j].firstChild.checked = on;
		}
		this.updatePreview();
		this.node.dispatchEvent(new CustomEvent('cbi-dropdown-change', { bubbles: true, detail: { instance: this, value: this.getValue() } }));
		this.node.dispatchEvent(new CustomEvent('widget-change', { bubbles: true }));
	},

	/* The closed box: the chosen items in list order, up to display_items. */
	updatePreview: function() {
		var keys = this.options.order || Object.keys(this.choices), shown = [], self = this;
		keys.forEach(function(k) { if (self.values.indexOf(k) > -1) shown.push(self.choices[k]); });
		var max = this.options.display_items, text;
		if (max > 0 && shown.length > max)
			text = shown.slice(0, max).join(', ') + ', …';
		else
			text = shown.join(', ');
		dom_content(this.preview, text || (this.options.placeholder || '-- Please choose --'));
	},

	getValue: function() {
		var keys = this.options.order || Object.keys(this.choices), self = this;
		var v = keys.filter(function(k) { return self.values.indexOf(k) > -1; });
		return this.options.multiple ? v : (v[0] != null ? v[0] : '');
	},

	setValue: function(values) {
		this.values = (Array.isArray(values) ? values : [ values ]).map(String);
		if (this.node) { this.toggleItem(null); }
	},

	/* Takes over a native select: the select stays in the form (hidden) and follows the widget. */
	bind: function(select) {
		var self = this;
		var node = this.render();
		select.style.display = 'none';
		select.parentNode.insertBefore(node, select);
		node.addEventListener('cbi-dropdown-change', function() {
			var want = self.options.multiple ? self.getValue() : [ self.getValue() ];
			for (var i = 0; i < select.options.length; i++)
				select.options[i].selected = want.indexOf(select.options[i].value) > -1;
			select.dispatchEvent(new Event('change', { bubbles: true }));
		});
		return node;
	}
});

function dom_content(node, children) { return L.dom.content(node, children); }

/*
 * FileUpload: a path on the device, chosen in a browser of its folders
 * (from root_directory), where a file can be uploaded into the shown folder,
 * deleted, or picked. The value is the picked file's absolute path.
 */
var UIFileUpload = UIElement.extend({
	__init__: function(value, options) {
		this.super('__init__', [ value, Object.assign({ root_directory: '/', browser: true, show_hidden: false,
			enable_upload: true, enable_remove: true }, options) ]);
	},

	bind: function(input) {
		this.input = input;
		input.type = 'hidden';
		var node = this.render();
		input.parentNode.insertBefore(node, input);
		return node;
	},

	render: function() {
		var self = this;
		this.label = E('span', { 'class': 'cbi-filebrowser-value' });
		this.browser = E('div', { 'class': 'cbi-filebrowser' });
		this.node = E('div', { 'class': 'cbi-filebrowser-widget' }, [
			this.label, ' ',
			E('button', { 'class': 'btn cbi-button', 'type': 'button', 'click': function(ev) {
				ev.preventDefault();
				self.browse(self.currentDir());
			} }, _('Select file…')),
			this.browser
		]);
		this.showValue();
		return this.node;
	},

	getValue: function() { return this.input ? this.input.value : this.value; },

	setValue: function(v) {
		this.value = v;
		if (this.input) {
			this.input.value = v;
			this.input.dispatchEvent(new Event('change', { bubbles: true }));
		}
		this.showValue();
	},

	showValue: function() {
		var v = this.getValue();
		dom_content(this.label, v ? v : E('em', {}, _('none')));
	},

	currentDir: function() {
		var v = this.getValue(), root = this.options.root_directory.replace(/\/+$/, '') || '/';
		if (v && v.indexOf(root) == 0)
			return v.replace(/\/[^\/]*$/, '') || '/';
		return root;
	},

	browse: function(dir) {
		var self = this;
		dom_content(this.browser, E('em', {}, _('Loading directory contents…')));
		return L.resolveDefault(fs.list(dir), []).then(function(entries) {
			entries.sort(function(a, b) {
				var da = a.type == 'directory', db = b.type == 'directory';
				return (da != db) ? (db - da) : (a.name > b.name) - (a.name < b.name);
			});
			var rows = [];
			var root = self.options.root_directory.replace(/\/+$/, '') || '/';
			if (dir != root)
				rows.push(E('li', {}, E('a', { 'href': '#', 'click': function(ev) { ev.preventDefault(); self.browse(dir.replace(/\/[^\/]+$/, '') || '/'); } }, '..')));
			entries.forEach(function(e) {
				if (!self.options.show_hidden && e.name.charAt(0) == '.')
					return;
				var path = (dir == '/' ? '' : dir) + '/' + e.name;
				if (e.type == 'directory') {
					rows.push(E('li', { 'class': 'directory' }, E('a', { 'href': '#', 'click': function(ev) { ev.preventDefault(); self.browse(path); } }, e.name + '/')));
				} else {
					rows.push(E('li', { 'class': 'file' }, [
						E('a', { 'href': '#', 'click': function(ev) { ev.preventDefault(); self.setValue(path); dom_content(self.browser, ''); } }, e.name),
						self.options.enable_remove ? E('button', { 'class': 'btn cbi-button cbi-button-negative', 'type': 'button', 'click': function(ev) {
							ev.preventDefault();
							if (!window.confirm(_('Do you really want to delete "%s" ?').format(e.name))) return;
							fs.remove(path).then(function() {
								if (self.getValue() == path) self.setValue('');
								self.browse(dir);
							}).catch(function(err) { window.alert(err.message); });
						} }, _('Delete')) : ''
					]));
				}
			});
			var upload = '';
			if (self.options.enable_upload) {
				var file = E('input', { 'type': 'file', 'style': 'display:none' });
				file.addEventListener('change', function() {
					if (!file.files.length) return;
					var f = file.files[0], path = (dir == '/' ? '' : dir) + '/' + f.name, data = new FormData();
					data.append('sessionid', rpc.getSessionID());
					data.append('filename', path);
					data.append('filedata', f);
					L.Request.post('/cgi-bin/cgi-upload', data).then(function(res) {
						if (!res.ok) throw new Error(_('Upload request failed: %d %s').format(res.status, res.statusText));
						self.setValue(path);
						self.browse(dir);
					}).catch(function(err) { window.alert(err.message); });
				});
				upload = E('div', { 'class': 'cbi-filebrowser-upload' }, [ file,
					E('button', { 'class': 'btn cbi-button cbi-button-positive', 'type': 'button', 'click': function(ev) { ev.preventDefault(); file.click(); } }, _('Upload file…')) ]);
			}
			dom_content(self.browser, [
				E('div', { 'class': 'cbi-filebrowser-path' }, dir),
				E('ul', {}, rows),
				upload
			]);
		});
	}
});

/* The pending-changes indicator and the apply with roll-back. */
var UIChanges = baseclass.extend({
	init: function() {
		if (!L.env.sessionid)
			return;
		return uci.changes().then(L.bind(this.renderChangeIndicator, this));
	},

	setIndicator: function(n) {
		if (n > 0)
			L.indicator(true, 'uci-changes', _('Unsaved Changes') + ': ' + n, 'active', L.bind(this.displayChanges, this));
		else
			L.indicator(false, 'uci-changes');
	},

	renderChangeIndicator: function(changes) {
		var n = 0;
		for (var config in (changes || {}))
			if (Array.isArray(changes[config]))
				n += changes[config].length;
		this.changes = changes;
		this.setIndicator(n);
	},

	displayChanges: function() {
		var list = E('div', { 'class': 'uci-change-list' }), self = this;
		for (var config in (this.changes || {})) {
			list.appendChild(E('h5', {}, '# /etc/config/%s'.format(config)));
			(this.changes[config] || []).forEach(function(c) {
				list.appendChild(E('div', {}, (c[0] || '') + ' ' + config + '.' + c.slice(1).filter(function(x) { return x != null; }).join('.')));
			});
		}
		showModal(_('Configuration') + ' / ' + _('Changes'), [
			list,
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'btn cbi-button', 'click': hideModal }, _('Dismiss')), ' ',
				E('button', { 'class': 'btn cbi-button cbi-button-positive important', 'click': function() { self.apply(true); } }, _('Save & Apply')), ' ',
				E('button', { 'class': 'btn cbi-button cbi-button-reset', 'click': function() { self.revert(); } }, _('Revert'))
			])
		]);
	},

	displayStatus: function(type, content) {
		var msg = document.getElementById('applyreboot-status');
		if (!msg) {
			msg = E('div', { 'id': 'applyreboot-status', 'class': 'alert-message notice' });
			var main = document.getElementById('maincontent') || document.body;
			main.insertBefore(msg, main.firstChild);
		}
		if (type === false) {
			msg.parentNode.removeChild(msg);
			return;
		}
		msg.className = 'alert-message ' + (type || 'notice');
		dom_content(msg, content);
	},

	/*
	 * apply(checked): with checked, rpcd undoes the changes unless the page
	 * can still reach the device and confirm them before the roll-back time
	 * runs out; without, they are applied for good.
	 */
	apply: function(checked) {
		var self = this, deadline = Date.now() + L.env.apply_rollback * 1000;
		hideModal();
		this.displayStatus('notice spinning', E('p', _('Starting configuration apply…')));
		return uci.apply(checked ? L.env.apply_rollback : 0).then(function() {
			if (!checked) {
				self.displayStatus('notice', E('p', _('Configuration changes applied.')));
				self.setIndicator(0);
				window.setTimeout(function() { location.href = location.href.split('#')[0]; }, L.env.apply_display * 1000);
				return;
			}
			return new Promise(function(resolveFn) {
				var tryConfirm = function() {
					var left = Math.max(Math.floor((deadline - Date.now()) / 1000), 0);
					self.displayStatus('notice spinning', E('p', _('Applying configuration changes… %ds').format(left)));
					uci.confirm().then(function() {
						self.displayStatus('notice', E('p', _('Configuration changes applied.')));
						self.setIndicator(0);
						resolveFn();
						window.setTimeout(function() { location.href = location.href.split('#')[0]; }, L.env.apply_display * 1000);
					}).catch(function() {
						if (Date.now() < deadline)
							window.setTimeout(tryConfirm, 1000);
						else {
							self.displayStatus('warning', E('p', _('Configuration changes have been rolled back!')));
							resolveFn();
						}
					});
				};
				window.setTimeout(tryConfirm, L.env.apply_holdoff * 1000);
			});
		}).catch(function(err) {
			self.displayStatus('warning', E('p', _('Apply request failed: %s').format(err.message)));
		});
	},

	revert: function() {
		var self = this, revert = rpc.declare({ object: 'uci', method: 'revert', params: [ 'config' ] });
		hideModal();
		return Promise.all(Object.keys(this.changes || {}).map(function(c) { return revert(c); })).then(function() {
			self.displayStatus('notice', E('p', _('Changes have been reverted.')));
			self.setIndicator(0);
			window.setTimeout(function() { location.href = location.href.split('#')[0]; }, L.env.apply_display * 1000);
		});
	}
});

function showModal(title, children /*, classes... */) {
	if (!modalDiv) {
		modalDiv = document.body.appendChild(E('div', { 'id': 'modal_overlay' }, E('div', { 'class': 'modal', 'role': 'dialog', 'aria-modal': true })));
	}
	var dlg = modalDiv.firstElementChild;
	dlg.setAttribute('class', 'modal ' + Array.prototype.slice.call(arguments, 2).join(' '));
	dom_content(dlg, [ title ? E('h4', {}, title) : '', children ]);
	document.body.classList.add('modal-overlay-active');
	modalDiv.scrollTop = 0;
	return dlg;
}

function hideModal() {
	document.body.classList.remove('modal-overlay-active');
}

var ui = baseclass.extend({
	__init__: function() {
		this.changes = new UIChanges();
		var self = this;
		document.addEventListener('luci-loaded', function() { self.changes.init(); });
	},

	AbstractElement: UIElement,
	Textfield: UITextfield,
	Checkbox: UICheckbox,
	Select: UISelect,
	Dropdown: UIDropdown,
	FileUpload: UIFileUpload,

	showModal: showModal,
	hideModal: hideModal,

	addNotification: function(title, children /*, classes... */) {
		var main = document.getElementById('maincontent') || document.body;
		var msg = E('div', { 'class': 'alert-message fade-in', 'style': 'display:flex' }, [
			E('div', { 'style': 'flex:10' }, [ title ? E('h4', {}, title) : '', children ]),
			E('div', { 'style': 'flex:1 1 auto; display:flex' }, E('button', { 'class': 'btn', 'style': 'margin-left:auto', 'click': function(ev) {
				var n = L.dom.parent(ev.target, '.alert-message');
				n.parentNode.removeChild(n);
			} }, _('Dismiss')))
		]);
		if (arguments.length > 2) msg.classList.add.apply(msg.classList, Array.prototype.slice.call(arguments, 2));
		main.insertBefore(msg, main.firstElementChild);
		return msg;
	},

	/* instantiateView(path): the browser-side view of the page */
	instantiateView: function(path) {
		return L.require('view.' + path).catch(function(err) {
			var vp = document.getElementById('view');
			L.dom.content(vp, E('div', { 'class': 'alert-message error' }, [
				E('h4', {}, _('Failed to load view')), E('pre', {}, err.message) ]));
		});
	},

	createHandlerFn: function(ctx, fn /*, ... */) {
		if (typeof(fn) == 'string')
			fn = ctx[fn];
		if (typeof(fn) != 'function')
			return null;
		var args = this.varargs(arguments, 2);
		return function(ev) {
			var node = ev.currentTarget;
			node.classList.add('spinning');
			node.disabled = true;
			Promise.resolve(fn.apply(ctx, args.concat([ ev ]))).finally(function() {
				node.classList.remove('spinning');
				node.disabled = false;
			});
		};
	},

	/*
	 * awaitReconnect(host...): after a reboot, wait 5 s, then at every poll
	 * tick probe each host (the page's own when none is given) by loading a
	 * small image over http and https, 1 s each; after the first tick in
	 * which one answers, open that host's root page.
	 */
	awaitReconnect: function(/* ... */) {
		var hosts = Array.prototype.slice.call(arguments);
		if (!hosts.length)
			hosts = [ window.location.host ];
		var probe = function(proto, host) {
			return new Promise(function(resolveFn, rejectFn) {
				var img = new Image(), timer = window.setTimeout(function() { img.src = ''; rejectFn(); }, 1000);
				img.onload = function() { window.clearTimeout(timer); resolveFn(proto + '//' + host); };
				img.onerror = function() { window.clearTimeout(timer); rejectFn(); };
				img.src = proto + '//' + host + L.resource('icons/loading.gif') + '?' + Math.random();
			});
		};
		var tick = function() {
			var tries = [];
			hosts.forEach(function(h) {
				[ 'http:', 'https:' ].forEach(function(proto) {
					tries.push(probe(proto, h).then(function(url) { return url; }, function() { return null; }));
				});
			});
			return Promise.all(tries).then(function(found) {
				for (var i = 0; i < found.length; i++)
					if (found[i]) {
						window.location = found[i] + '/';
						return true;
					}
				window.setTimeout(tick, L.env.pollinterval * 1000);
				return false;
			});
		};
		window.setTimeout(tick, 5000);
	},

	/* Upgrades the server-side forms' widgets marked data-ui-widget. */
	bindWidgets: function(root) {
		var nodes = (root || document).querySelectorAll('[data-ui-widget]'), self = this;
		for (var i = 0; i < nodes.length; i++) {
			var node = nodes[i], spec;
			if (node.getAttribute('data-ui-widget-bound')) continue;
			try { spec = JSON.parse(node.getAttribute('data-ui-widget')); } catch (e) { continue; }
			node.setAttribute('data-ui-widget-bound', '1');
			var cls = self[spec[0]], opts = spec[1] || {};
			if (spec[0] == 'Dropdown' && node.tagName == 'SELECT') {
				var choices = {}, order = [], values = [];
				for (var j = 0; j < node.options.length; j++) {
					choices[node.options[j].value] = node.options[j].text;
					order.push(node.options[j].value);
					if (node.options[j].selected) values.push(node.options[j].value);
				}
				new UIDropdown(values, choices, Object.assign({ order: order, id: node.id + '.dropdown', name: node.name }, opts)).bind(node);
			} else if (spec[0] == 'FileUpload') {
				new UIFileUpload(node.value, Object.assign({ id: node.id }, opts)).bind(node);
			}
		}
	}
});

return ui;
