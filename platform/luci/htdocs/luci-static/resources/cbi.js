/*
 * The browser side of the server-side forms (CBI): fields shown or hidden by
 * their conditions (data-depends), browser checks of datatypes (data-type),
 * dynamic lists, tabs, the widgets marked data-ui-widget, and XHR with its
 * poll for the pages' status boxes.
 */
(function(window, document) {
	'use strict';

	var cbi_d = [];          // the conditional fields: { node, parent, next, deps }
	var cbi_validators = []; // the checked inputs: { node, fn, optional }
	var cbi_ui = null;       // the widget library, once loaded

	/*
	 * Widgets are bound in the document only: a field hidden by its
	 * condition gets its widget when it is shown again.
	 */
	function cbi_bind_widgets(root) {
		if (cbi_ui)
			cbi_ui.bindWidgets(root);
	}

	/* The value a condition sees: '' for an absent or unticked field. */
	function cbi_d_value(id) {
		var t = document.getElementById(id);
		if (t && t.tagName == 'INPUT' && (t.type == 'checkbox' || t.type == 'radio'))
			return t.checked ? t.value : '';
		if (t && t.tagName == 'SELECT' && t.multiple)
			return Array.prototype.filter.call(t.options, function(o) { return o.selected; })
				.map(function(o) { return o.value; }).join(' ');
		if (t && (t.tagName == 'INPUT' || t.tagName == 'SELECT' || t.tagName == 'TEXTAREA'))
			return t.value;
		// radio groups and checkbox lists carry the field id on their container
		if (t) {
			var vals = [];
			t.querySelectorAll('input').forEach(function(i) { if (i.checked) vals.push(i.value); });
			return vals.join(' ');
		}
		return '';
	}

	function cbi_d_check(deps) {
		for (var i = 0; i < deps.length; i++) {
			var ok = true;
			for (var id in deps[i])
				if (String(cbi_d_value(id)) !== String(deps[i][id])) { ok = false; break; }
			if (ok)
				return true;
		}
		return false;
	}

	/*
	 * Fields whose conditions fail leave the document (so the form does not
	 * send them) and come back at their place when they hold again; repeated
	 * until nothing changes, as one field may depend on another.
	 */
	function cbi_d_update() {
		var changed;
		do {
			changed = false;
			for (var i = 0; i < cbi_d.length; i++) {
				var e = cbi_d[i], show = cbi_d_check(e.deps), shown = e.node.parentNode != null;
				if (show && !shown) {
					e.parent.insertBefore(e.node, e.marker);
					cbi_bind_widgets(e.node);
					changed = true;
				} else if (!show && shown) {
					e.node.parentNode.removeChild(e.node);
					changed = true;
				}
			}
		} while (changed);
		// tabs without a shown field are greyed out
		document.querySelectorAll('.cbi-tabcontainer').forEach(function(c) {
			var tab = document.getElementById(c.id.replace(/^container\./, 'tab.'));
			if (tab) tab.classList.toggle('cbi-tab-empty', !c.querySelector('.cbi-value'));
		});
	}

	function cbi_validate_field(v) {
		var val = v.node.value;
		var ok = (val === '' && v.optional) || (val === '' && !v.required) || v.fn(val);
		v.node.classList.toggle('cbi-input-invalid', !ok);
		return ok;
	}

	function cbi_init_validation(node) {
		if (!window.L) return;
		L.require('validation').then(function(validation) {
			var fn = validation.compile(node.getAttribute('data-type'));
			if (!fn) return; // a type only the server knows
			var v = { node: node, fn: fn, optional: node.hasAttribute('data-optional') };
			cbi_validators.push(v);
			[ 'keyup', 'blur', 'change' ].forEach(function(ev) {
				node.addEventListener(ev, function() { cbi_validate_field(v); });
			});
		});
	}

	/* Dynamic lists: one input per entry, "+" adds one, "×" removes one. */
	function cbi_dynlist_init(list) {
		var name = list.getAttribute('data-prefix');
		function decorate(item, last) {
			var input = item.querySelector('input');
			if (item.querySelector('.cbi-button')) return;
			var btn = document.createElement('input');
			btn.type = 'button';
			btn.className = 'cbi-button ' + (last ? 'cbi-button-add' : 'cbi-button-remove');
			btn.value = last ? '+' : '×';
			btn.addEventListener('click', function() {
				if (item.classList.contains('add-item')) {
					if (input.value === '') return;
					item.classList.remove('add-item');
					item.classList.add('item');
					btn.className = 'cbi-button cbi-button-remove';
					btn.value = '×';
					var fresh = document.createElement('div');
					fresh.className = 'add-item';
					var ni = document.createElement('input');
					ni.type = 'text';
					ni.className = 'cbi-input-text';
					ni.name = name;
					if (list.getAttribute('data-placeholder')) ni.placeholder = list.getAttribute('data-placeholder');
					if (list.getAttribute('data-type')) { ni.setAttribute('data-type', list.getAttribute('data-type')); ni.setAttribute('data-optional', 'true'); cbi_init_validation(ni); }
					fresh.appendChild(ni);
					list.appendChild(fresh);
					decorate(fresh, true);
					ni.focus();
				} else {
					list.removeChild(item);
				}
				cbi_d_update();
			});
			input.addEventListener('keydown', function(ev) {
				if (ev.key == 'Enter' && item.classList.contains('add-item')) { ev.preventDefault(); btn.click(); }
			});
			item.appendChild(btn);
		}
		var items = list.querySelectorAll('.item, .add-item');
		for (var i = 0; i < items.length; i++)
			decorate(items[i], items[i].classList.contains('add-item'));
	}

	window.cbi_show_tab = function(li) {
		var ul = li.parentNode, tabs = ul.querySelectorAll('li');
		for (var i = 0; i < tabs.length; i++) {
			var active = (tabs[i] === li);
			tabs[i].className = active ? 'cbi-tab' : 'cbi-tab-disabled';
			var c = document.getElementById(tabs[i].id.replace(/^tab\./, 'container.'));
			if (c) c.style.display = active ? '' : 'none';
		}
		return false;
	};

	window.cbi_init = function() {
		var nodes = document.querySelectorAll('[data-depends]');
		for (var i = 0; i < nodes.length; i++) {
			var deps;
			try { deps = JSON.parse(nodes[i].getAttribute('data-depends')); } catch (e) { continue; }
			var marker = document.createComment('cbi-depends');
			nodes[i].parentNode.insertBefore(marker, nodes[i].nextSibling);
			cbi_d.push({ node: nodes[i], parent: nodes[i].parentNode, marker: marker, deps: deps });
		}
		document.querySelectorAll('input[data-type], select[data-type], textarea[data-type]').forEach(cbi_init_validation);
		document.querySelectorAll('.cbi-dynlist').forEach(cbi_dynlist_init);
		document.querySelectorAll('[data-choices]').forEach(function(input) {
			var choices;
			try { choices = JSON.parse(input.getAttribute('data-choices')); } catch (e) { return; }
			var dl = document.createElement('datalist');
			dl.id = input.id + '.choices';
			for (var i = 0; i < choices[0].length; i++) {
				var o = document.createElement('option');
				o.value = choices[0][i];
				o.label = choices[1][i];
				dl.appendChild(o);
			}
			input.parentNode.appendChild(dl);
			input.setAttribute('list', dl.id);
		});
		document.addEventListener('change', cbi_d_update, true);
		document.addEventListener('keyup', cbi_d_update, true);
		cbi_d_update();
		if (window.L)
			L.require('ui').then(function(ui) { cbi_ui = ui; cbi_bind_widgets(document); });
	};

	window.cbi_d_update = cbi_d_update;

	/* Submitting: shown fields that the browser can check must be valid. */
	window.cbi_validate_form = function(form, errmsg) {
		var bad = cbi_validators.filter(function(v) {
			return form.contains(v.node) && !v.node.classList.contains('cbi-section-create-name') && !cbi_validate_field(v);
		});
		if (bad.length) {
			if (errmsg) window.alert(errmsg);
			return false;
		}
		return true;
	};

	/* XHR: requests of the legacy pages, and their poll through the framework's queue. */
	function XHR() {
		this.busy = false;
	}

	XHR.prototype.abort = function() {};

	XHR.prototype.get = function(url, data, callback, timeout) {
		var self = this;
		this.busy = true;
		return L.Request.get(url, { query: data || null, timeout: timeout || 0 }).then(function(res) {
			self.busy = false;
			var json = null;
			try { json = res.json(); } catch (e) { }
			if (callback) callback(res.xhr, json, res.duration);
		}, function() { self.busy = false; if (callback) callback(null, null); });
	};

	XHR.prototype.post = function(url, data, callback, timeout) {
		var self = this, body = new URLSearchParams(data || {}).toString();
		this.busy = true;
		return L.Request.post(url, body, { headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, timeout: timeout || 0 }).then(function(res) {
			self.busy = false;
			var json = null;
			try { json = res.json(); } catch (e) { }
			if (callback) callback(res.xhr, json, res.duration);
		}, function() { self.busy = false; if (callback) callback(null, null); });
	};

	XHR.get = function(url, data, callback) { return new XHR().get(url, data, callback); };
	XHR.post = function(url, data, callback) { return new XHR().post(url, data, callback); };

	/* XHR.poll(interval, url, data, callback(xhr, json), post): the next request only after the last reply */
	XHR.poll = function(interval, url, data, callback, post) {
		if (isNaN(interval) || interval <= 0)
			interval = L.env.pollinterval;
		var opts = post ? { method: 'POST', content: new URLSearchParams(data || {}).toString(),
			headers: { 'Content-Type': 'application/x-www-form-urlencoded' } } : { method: 'GET', query: data || null };
		return L.Request.poll.add(interval, url, opts, function(res, json) {
			callback(res.xhr, json, res.duration);
		});
	};

	XHR.stop = function(entry) { return L.Request.poll.remove(entry); };
	XHR.halt = function() { return L.Request.poll.stop(); };
	XHR.run = function() { return L.Request.poll.start(); };
	XHR.running = function() { return L.Request.poll.active(); };

	window.XHR = XHR;
})(window, document);
