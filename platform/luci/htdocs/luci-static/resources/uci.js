'use strict';
'require rpc';
'require baseclass';

/*
 * The session's configuration in the browser: packages loaded through rpcd's
 * uci object, changed locally, then saved (staged in rpcd) and applied with
 * roll-back by ui.changes.
 */
var callLoad = rpc.declare({ object: 'uci', method: 'get', params: [ 'config' ], expect: { values: { } } });
var callAdd = rpc.declare({ object: 'uci', method: 'add', params: [ 'config', 'type', 'name', 'values' ], expect: { section: '' }, reject: true });
var callSet = rpc.declare({ object: 'uci', method: 'set', params: [ 'config', 'section', 'values' ], reject: true });
var callDelete = rpc.declare({ object: 'uci', method: 'delete', params: [ 'config', 'section', 'options' ], reject: true });
var callApply = rpc.declare({ object: 'uci', method: 'apply', params: [ 'timeout', 'rollback' ], reject: true });
var callConfirm = rpc.declare({ object: 'uci', method: 'confirm', reject: true });
var callChanges = rpc.declare({ object: 'uci', method: 'changes', expect: { changes: { } } });

function isEmpty(obj) { for (var k in obj) if (obj.hasOwnProperty(k)) return false; return true; }

return baseclass.extend({
	__init__: function() {
		this.state = { newidx: 0, values: { }, creates: { }, changes: { }, deletes: { }, reorder: { } };
		this.loaded = { };
	},

	createSID: function(conf) {
		var v = this.state.values, n = this.state.creates, sid;
		do {
			sid = 'new%06x'.format(Math.random() * 0xFFFFFF);
		} while ((n[conf] && n[conf][sid]) || (v[conf] && v[conf][sid]));
		return sid;
	},

	resolveSID: function(conf, sid) {
		if (typeof(sid) != 'string')
			return sid;
		var m = /^@([a-zA-Z0-9_-]+)\[(-?[0-9]+)\]$/.exec(sid);
		if (m) {
			var sections = this.sections(conf, m[1]), pos = +m[2];
			var section = sections[pos >= 0 ? pos : sections.length + pos];
			return section ? section['.name'] : null;
		}
		return sid;
	},

	load: function(packages) {
		var self = this, pkgs = [ ], tasks = [];
		if (!Array.isArray(packages))
			packages = [ packages ];
		for (var i = 0; i < packages.length; i++)
			if (!this.state.values[packages[i]]) {
				pkgs.push(packages[i]);
				tasks.push(callLoad(packages[i]).then(L.bind(function(name, res) {
					// A package the device lacks loads as an empty one.
					self.state.values[name] = (typeof(res) == 'number') ? {} : res;
					self.loaded[name] = true;
				}, this, packages[i])));
			}
		return Promise.all(tasks).then(function() { return pkgs; });
	},

	unload: function(packages) {
		if (!Array.isArray(packages))
			packages = [ packages ];
		for (var i = 0; i < packages.length; i++) {
			delete this.state.values[packages[i]];
			delete this.state.creates[packages[i]];
			delete this.state.changes[packages[i]];
			delete this.state.deletes[packages[i]];
			delete this.loaded[packages[i]];
		}
	},

	add: function(conf, type, name) {
		var n = this.state.creates, sid = name || this.createSID(conf);
		n[conf] = n[conf] || { };
		n[conf][sid] = { '.type': type, '.name': sid, '.create': name, '.anonymous': !name, '.index': 1000 + this.state.newidx++ };
		return sid;
	},

	remove: function(conf, sid) {
		var n = this.state.creates, c = this.state.changes, d = this.state.deletes;
		if (n[conf] && n[conf][sid]) {
			delete n[conf][sid];
		} else {
			if (c[conf]) delete c[conf][sid];
			d[conf] = d[conf] || { };
			d[conf][sid] = true;
		}
	},

	sections: function(conf, type, cb) {
		var sa = [ ], v = this.state.values[conf], n = this.state.creates[conf],
		    c = this.state.changes[conf], d = this.state.deletes[conf];
		if (!v)
			return sa;
		for (var s in v)
			if (!d || d[s] !== true)
				if (!type || v[s]['.type'] == type)
					sa.push(Object.assign({ }, v[s], c ? c[s] : null));
		if (n)
			for (var s in n)
				if (!type || n[s]['.type'] == type)
					sa.push(Object.assign({ }, n[s]));
		sa.sort(function(a, b) { return a['.index'] - b['.index']; });
		for (var i = 0; i < sa.length; i++)
			sa[i]['.index'] = i;
		if (typeof(cb) == 'function')
			for (var i = 0; i < sa.length; i++)
				cb.call(this, sa[i], sa[i]['.name']);
		return sa;
	},

	get: function(conf, sid, opt) {
		var v = this.state.values, n = this.state.creates, c = this.state.changes, d = this.state.deletes;
		sid = this.resolveSID(conf, sid);
		if (sid == null)
			return null;
		if (n[conf] && n[conf][sid]) {
			if (opt == null) return n[conf][sid];
			return n[conf][sid][opt];
		}
		if (opt != null) {
			if (d[conf] && d[conf][sid]) {
				if (d[conf][sid] === true || d[conf][sid][opt]) return null;
			}
			if (c[conf] && c[conf][sid] && c[conf][sid][opt] != null)
				return c[conf][sid][opt];
			if (v[conf] && v[conf][sid])
				return v[conf][sid][opt];
			return undefined;
		}
		if (v[conf]) {
			if (d[conf] && d[conf][sid] === true)
				return null;
			var s = v[conf][sid] || null;
			if (s) {
				s = Object.assign({ }, s, c[conf] ? c[conf][sid] : null);
				if (d[conf] && d[conf][sid])
					for (var o in d[conf][sid]) delete s[o];
			}
			return s;
		}
		return undefined;
	},

	set: function(conf, sid, opt, val) {
		var v = this.state.values, n = this.state.creates, c = this.state.changes, d = this.state.deletes;
		sid = this.resolveSID(conf, sid);
		if (sid == null || opt == null || opt.charAt(0) == '.')
			return;
		if (n[conf] && n[conf][sid]) {
			if (val != null) n[conf][sid][opt] = val;
			else delete n[conf][sid][opt];
		} else if (val != null && val !== '') {
			if (d[conf] && d[conf][sid] === true)
				return;
			if (!v[conf] || !v[conf][sid])
				return;
			c[conf] = c[conf] || { };
			c[conf][sid] = c[conf][sid] || { };
			if (d[conf] && d[conf][sid]) {
				delete d[conf][sid][opt];
				if (isEmpty(d[conf][sid])) delete d[conf][sid];
			}
			c[conf][sid][opt] = val;
		} else {
			if (c[conf] && c[conf][sid]) delete c[conf][sid][opt];
			if (v[conf] && v[conf][sid] && v[conf][sid].hasOwnProperty(opt)) {
				d[conf] = d[conf] || { };
				d[conf][sid] = d[conf][sid] || { };
				if (d[conf][sid] !== true) d[conf][sid][opt] = true;
			}
		}
	},

	unset: function(conf, sid, opt) { return this.set(conf, sid, opt, null); },

	get_first: function(conf, type, opt) {
		var sid = null;
		this.sections(conf, type, function(s) { if (sid == null) sid = s['.name']; });
		return this.get(conf, sid, opt);
	},

	set_first: function(conf, type, opt, val) {
		var sid = null;
		this.sections(conf, type, function(s) { if (sid == null) sid = s['.name']; });
		return this.set(conf, sid, opt, val);
	},

	/* save(): stages the local changes in rpcd and reloads the packages */
	save: function() {
		var v = this.state.values, n = this.state.creates, c = this.state.changes, d = this.state.deletes,
		    tasks = [], pkgs = { }, self = this;
		for (var conf in n) {
			for (var sid in n[conf]) {
				var p = { config: conf, values: { } };
				for (var k in n[conf][sid]) {
					if (k == '.type') p.type = n[conf][sid][k];
					else if (k == '.create') p.name = n[conf][sid][k];
					else if (k.charAt(0) != '.') p.values[k] = n[conf][sid][k];
				}
				tasks.push(callAdd(p.config, p.type, p.name, p.values));
				pkgs[conf] = true;
			}
		}
		for (var conf in c) {
			for (var sid in c[conf])
				tasks.push(callSet(conf, sid, c[conf][sid]));
			pkgs[conf] = true;
		}
		for (var conf in d) {
			for (var sid in d[conf]) {
				var o = d[conf][sid];
				tasks.push(callDelete(conf, sid, (o === true) ? null : Object.keys(o)));
			}
			pkgs[conf] = true;
		}
		return Promise.all(tasks).then(function() {
			var names = Object.keys(pkgs);
			self.unload(names);
			return self.load(names);
		});
	},

	/* apply(timeout): with a timeout, undone unless confirmed in time; apply(0) keeps the changes at once */
	apply: function(timeout) {
		var self = this, rollback = (timeout !== 0);
		if (typeof(timeout) != 'number' || timeout < 1)
			timeout = 10;
		return self.save().then(function() {
			return callApply(timeout, rollback);
		});
	},

	confirm: function() { return callConfirm(); },

	changes: function() { return callChanges(); }
});
