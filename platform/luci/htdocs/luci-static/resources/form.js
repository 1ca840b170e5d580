'use strict';
'require ui';
'require uci';
'require dom';
'require baseclass';

/*
 * Browser-side forms over the session's configuration: a Map of sections of
 * fields, loaded through uci.js, drawn with the ui widgets, saved as staged
 * changes (ui.changes applies them).
 */

var CBINode = baseclass.extend({
	__init__: function(title, description) {
		this.title = title || '';
		this.description = description || '';
		this.children = [];
	},
	append: function(obj) { this.children.push(obj); },
	parse: function() {
		var args = arguments;
		return Promise.all(this.children.map(function(child) { return child.parse.apply(child, args); }));
	},
	renderChildren: function(tab_name /*, ... */) {
		var tasks = [], index = 0, args = this.varargs(arguments, 1);
		for (var i = 0, child; (child = this.children[i]) != null; i++)
			if (tab_name === null || child.tab === tab_name)
				tasks.push(child.render.apply(child, args));
		return Promise.all(tasks);
	},
	titleFn: function(attr /*, ... */) {
		var s = null;
		if (typeof(this[attr]) == 'function') s = this[attr].apply(this, this.varargs(arguments, 1));
		else if (this[attr] != null) s = this[attr];
		return (s != null) ? String(s) : '';
	}
});

var CBIMap = CBINode.extend({
	__init__: function(config /*, ... */) {
		this.super('__init__', this.varargs(arguments, 1));
		this.config = config;
		this.parsechain = [ config ];
		this.data = uci;
	},

	section: function(cbiClass /*, ... */) {
		if (!CBIAbstractSection.isSubclass(cbiClass))
			throw new TypeError('Class must be a descendant of CBIAbstractSection');
		var obj = cbiClass.instantiate(this.varargs(arguments, 1, this));
		this.append(obj);
		return obj;
	},

	chain: function(config) { if (this.parsechain.indexOf(config) == -1) this.parsechain.push(config); },

	load: function() {
		return this.data.load(this.parsechain).then(L.bind(function() {
			return Promise.all(this.children.map(function(s) { return s.load(); }));
		}, this));
	},

	parse: function() {
		var tasks = [];
		for (var i = 0; i < this.children.length; i++)
			tasks.push(this.children[i].parse());
		return Promise.all(tasks);
	},

	/* save(): takes the fields' values into uci and stages them in rpcd */
	save: function(cb, silent) {
		this.checkDepends();
		return this.parse()
			.then(cb)
			.then(this.data.save.bind(this.data))
			.then(this.load.bind(this))
			.then(L.bind(function() { return this.reset(); }, this))
			.then(function() { return ui.changes.init(); })
			.catch(function(e) {
				if (!silent)
					ui.showModal(_('Save error'), [
						E('p', {}, [ _('An error occurred while saving the form:') ]),
						E('p', {}, [ E('em', { 'style': 'white-space:pre' }, [ e.message ]) ]),
						E('div', { 'class': 'right' }, [ E('button', { 'class': 'btn', 'click': ui.hideModal }, [ _('Dismiss') ]) ])
					]);
				return Promise.reject(e);
			});
	},

	reset: function() {
		var node = this.root;
		return this.render().then(function(newnode) {
			if (node && node.parentNode) node.parentNode.replaceChild(newnode, node);
			return newnode;
		});
	},

	render: function() {
		return this.load().then(L.bind(function() {
			return this.renderChildren(null);
		}, this)).then(L.bind(function(nodes) {
			var map = E('div', { 'class': 'cbi-map', 'id': 'cbi-' + this.config }, [
				this.title ? E('h2', { 'name': 'content' }, this.title) : '',
				this.description ? E('div', { 'class': 'cbi-map-descr' }, this.description) : '',
				nodes
			]);
			dom.bindClassInstance(map, this);
			this.root = map;
			var self = this;
			map.addEventListener('widget-change', function() { self.checkDepends(); });
			window.setTimeout(function() { self.checkDepends(); }, 0);
			return map;
		}, this));
	},

	/* Shows the fields whose conditions hold, with the values now in the widgets. */
	checkDepends: function() {
		for (var i = 0; i < this.children.length; i++)
			this.children[i].checkDepends();
	},

	lookupOption: function(name, section_id) {
		for (var i = 0; i < this.children.length; i++) {
			var s = this.children[i];
			for (var j = 0; j < s.children.length; j++)
				if (s.children[j].option == name)
					return [ s.children[j], section_id ];
		}
		return null;
	}
});

var CBIAbstractSection = CBINode.extend({
	__init__: function(map, sectionType /*, ... */) {
		this.super('__init__', this.varargs(arguments, 2));
		this.sectiontype = sectionType;
		this.map = map;
		this.config = map.config;
		this.tabs = null;
		this.tab_names = null;
		this.optional = true;
		this.addremove = false;
		this.dynamic = false;
	},

	cfgsections: function() { throw new Error('Not implemented'); },
	filter: function(section_id) { return true; },

	load: function() {
		var sections = this.cfgsections(), tasks = [];
		for (var i = 0; i < sections.length; i++)
			for (var j = 0; j < this.children.length; j++)
				tasks.push(this.children[j].load(sections[i]));
		return Promise.all(tasks);
	},

	parse: function() {
		var sections = this.cfgsections(), tasks = [];
		for (var i = 0; i < sections.length; i++)
			for (var j = 0; j < this.children.length; j++)
				tasks.push(this.children[j].parse(sections[i]));
		return Promise.all(tasks);
	},

	tab: function(name, title, description) {
		if (this.tabs && this.tabs[name])
			throw new Error('Tab already declared');
		this.tabs = this.tabs || {};
		this.tab_names = this.tab_names || [];
		this.tab_names.push(name);
		this.tabs[name] = { index: this.tab_names.length - 1, title: title, description: description, children: [] };
	},

	option: function(cbiClass /*, ... */) {
		if (!CBIAbstractValue.isSubclass(cbiClass))
			throw new TypeError('Class must be a descendant of CBIAbstractValue');
		var obj = cbiClass.instantiate(this.varargs(arguments, 1, this.map, this));
		this.append(obj);
		return obj;
	},

	taboption: function(tabName /*, ... */) {
		if (!this.tabs || !this.tabs[tabName])
			throw new Error('Associated tab not declared');
		var obj = this.option.apply(this, this.varargs(arguments, 1));
		obj.tab = tabName;
		this.tabs[tabName].children.push(obj);
		return obj;
	},

	cfgvalue: function(section_id, option) {
		var rv = (arguments.length == 1) ? {} : null;
		for (var i = 0, o; (o = this.children[i]) != null; i++)
			if (rv) rv[o.option] = o.cfgvalue(section_id);
			else if (o.option == option) return o.cfgvalue(section_id);
		return rv;
	},

	formvalue: function(section_id, option) {
		for (var i = 0, o; (o = this.children[i]) != null; i++)
			if (o.option == option) return o.formvalue(section_id);
		return null;
	},

	checkDepends: function() {
		var sections = this.cfgsections();
		for (var i = 0; i < sections.length; i++)
			for (var j = 0; j < this.children.length; j++)
				this.children[j].checkDepends(sections[i]);
	},

	renderUCISection: function(section_id) {
		var renderTasks = [];
		if (!this.tabs)
			return this.renderOptions(null, section_id);
		for (var i = 0; i < this.tab_names.length; i++)
			renderTasks.push(this.renderOptions(this.tab_names[i], section_id));
		return Promise.all(renderTasks).then(L.bind(this.renderTabContainers, this, section_id));
	},

	renderTabContainers: function(section_id, nodes) {
		var config_name = this.uciconfig || this.map.config, containerEls = E([]), menu = E('ul', { 'class': 'cbi-tabmenu' }), first = true;
		for (var i = 0; i < nodes.length; i++) {
			var tab_name = this.tab_names[i], tab_data = this.tabs[tab_name];
			if (!tab_data.children.length)
				continue;
			var id = '%s.%s.%s'.format(config_name, section_id, tab_name);
			var li = E('li', { 'class': first ? 'cbi-tab' : 'cbi-tab-disabled', 'id': 'tab.' + id, 'data-tab': tab_name }, [
				E('a', { 'href': '#', 'click': function(ev) { ev.preventDefault(); window.cbi_show_tab(ev.currentTarget.parentNode); } }, tab_data.title) ]);
			menu.appendChild(li);
			containerEls.appendChild(E('div', {
				'id': 'container.' + id, 'data-tab': tab_name, 'data-tab-title': tab_data.title,
				'class': 'cbi-tabcontainer', 'style': first ? null : 'display:none'
			}, [ tab_data.description ? E('div', { 'class': 'cbi-tab-descr' }, tab_data.description) : '', nodes[i] ]));
			first = false;
		}
		return E([ menu, containerEls ]);
	},

	renderOptions: function(tab_name, section_id) {
		var in_table = (this instanceof CBITableSection);
		return this.renderChildren(tab_name, section_id, in_table).then(function(nodes) {
			var optionEls = E([]);
			for (var i = 0; i < nodes.length; i++)
				optionEls.appendChild(nodes[i]);
			return optionEls;
		});
	}
});

var CBINamedSection = CBIAbstractSection.extend({
	__init__: function(map, section_id /*, ... */) {
		this.super('__init__', this.varargs(arguments, 2, map));
		this.section = section_id;
	},

	cfgsections: function() { return [ this.section ]; },

	render: function() {
		var section_id = this.section, config_name = this.uciconfig || this.map.config;
		if (!this.map.data.get(config_name, section_id))
			return Promise.resolve(E([]));
		return this.renderUCISection(section_id).then(L.bind(function(nodes) {
			return E('div', { 'class': 'cbi-section', 'id': 'cbi-%s-%s'.format(config_name, section_id) }, [
				this.title ? E('h3', {}, this.title) : '',
				this.description ? E('div', { 'class': 'cbi-section-descr' }, this.description) : '',
				E('div', { 'class': 'cbi-section-node' + (this.tabs ? ' cbi-section-node-tabbed' : ''), 'id': 'cbi-%s-%s'.format(config_name, section_id) }, nodes)
			]);
		}, this));
	}
});

var CBITypedSection = CBIAbstractSection.extend({
	cfgsections: function() {
		return this.map.data.sections(this.uciconfig || this.map.config, this.sectiontype)
			.map(function(s) { return s['.name']; })
			.filter(L.bind(this.filter, this));
	},

	handleAdd: function(ev, name) {
		var config_name = this.uciconfig || this.map.config;
		this.map.data.add(config_name, this.sectiontype, name);
		return this.map.save(null, true);
	},

	handleRemove: function(section_id, ev) {
		var config_name = this.uciconfig || this.map.config;
		this.map.data.remove(config_name, section_id);
		return this.map.save(null, true);
	},

	renderSectionAdd: function(extra_class) {
		if (!this.addremove)
			return E([]);
		var self = this, createEl = E('div', { 'class': 'cbi-section-create' }),
		    btn_title = this.titleFn('addbtntitle');
		if (this.anonymous) {
			createEl.appendChild(E('button', { 'class': 'cbi-button cbi-button-add', 'title': btn_title || _('Add'),
				'click': ui.createHandlerFn(this, 'handleAdd') }, [ btn_title || _('Add') ]));
		} else {
			var nameEl = E('input', { 'type': 'text', 'class': 'cbi-section-create-name' });
			createEl.appendChild(nameEl);
			createEl.appendChild(E('button', { 'class': 'cbi-button cbi-button-add', 'title': btn_title || _('Add'),
				'click': ui.createHandlerFn(this, function(ev) {
					if (!/^[a-zA-Z0-9_]+$/.test(nameEl.value)) { nameEl.classList.add('cbi-input-invalid'); return; }
					return self.handleAdd(ev, nameEl.value);
				}) }, [ btn_title || _('Add') ]));
		}
		return createEl;
	},

	render: function() {
		var cfgsections = this.cfgsections(), renderTasks = [];
		for (var i = 0; i < cfgsections.length; i++)
			renderTasks.push(this.renderUCISection(cfgsections[i]));
		return Promise.all(renderTasks).then(L.bind(this.renderContents, this, cfgsections));
	},

	renderContents: function(cfgsections, nodes) {
		var config_name = this.uciconfig || this.map.config,
		    sectionEl = E('div', { 'id': 'cbi-%s-%s'.format(config_name, this.sectiontype), 'class': 'cbi-section' });
		if (this.title) sectionEl.appendChild(E('h3', {}, this.title));
		if (this.description) sectionEl.appendChild(E('div', { 'class': 'cbi-section-descr' }, this.description));
		for (var i = 0; i < nodes.length; i++) {
			if (this.addremove)
				sectionEl.appendChild(E('div', { 'class': 'cbi-section-remove right' },
					E('button', { 'class': 'cbi-button', 'click': ui.createHandlerFn(this, 'handleRemove', cfgsections[i]) }, [ _('Delete') ])));
			if (!this.anonymous)
				sectionEl.appendChild(E('h3', cfgsections[i].toUpperCase()));
			sectionEl.appendChild(E('div', { 'class': 'cbi-section-node', 'id': 'cbi-%s-%s'.format(config_name, cfgsections[i]) }, nodes[i]));
		}
		if (nodes.length == 0)
			sectionEl.appendChild(E('em', _('This section contains no values yet')));
		sectionEl.appendChild(this.renderSectionAdd());
		return sectionEl;
	}
});

/* TableSection / GridSection: one row per section, one cell per field. */
var CBITableSection = CBITypedSection.extend({
	renderContents: function(cfgsections, nodes) {
		var config_name = this.uciconfig || this.map.config, self = this;
		var table = E('table', { 'class': 'table cbi-section-table' });
		var titles = E('tr', { 'class': 'tr cbi-section-table-titles' }),
		    descr = E('tr', { 'class': 'tr cbi-section-table-descr' });
		if (!this.anonymous) { titles.appendChild(E('th', { 'class': 'th' })); descr.appendChild(E('th', { 'class': 'th' })); }
		for (var i = 0; i < this.children.length; i++) {
			if (this.children[i].modalonly) continue;
			titles.appendChild(E('th', { 'class': 'th cbi-section-table-cell' }, this.children[i].title));
			descr.appendChild(E('th', { 'class': 'th cbi-section-table-cell' }, this.children[i].description));
		}
		titles.appendChild(E('th', { 'class': 'th cbi-section-table-cell cbi-section-actions' }));
		table.appendChild(titles);
		if (this.children.some(function(c) { return c.description; }))
			table.appendChild(descr);
		for (var i = 0; i < nodes.length; i++) {
			var sid = cfgsections[i], row = E('tr', { 'class': 'tr cbi-section-table-row', 'id': 'cbi-%s-%s'.format(config_name, sid), 'data-sid': sid });
			if (!this.anonymous) row.appendChild(E('td', { 'class': 'td' }, E('strong', {}, this.sectiontitle ? this.titleFn('sectiontitle', sid) : sid)));
			row.appendChild(nodes[i]);
			row.appendChild(this.renderRowActions(sid));
			table.appendChild(row);
		}
		if (nodes.length == 0)
			table.appendChild(E('tr', { 'class': 'tr placeholder' }, E('td', { 'class': 'td' }, E('em', {}, _('This section contains no values yet')))));
		return E('div', { 'class': 'cbi-section cbi-tblsection', 'id': 'cbi-%s-%s'.format(config_name, this.sectiontype) }, [
			this.title ? E('h3', {}, this.title) : '',
			this.description ? E('div', { 'class': 'cbi-section-descr' }, this.description) : '',
			table,
			this.renderSectionAdd('cbi-tblsection-create')
		]);
	},

	renderRowActions: function(section_id, more_label) {
		var tdEl = E('td', { 'class': 'td cbi-section-table-cell nowrap cbi-section-actions' }, E('div'));
		if (this.extedit) {
			var href = (typeof(this.extedit) == 'function') ? this.extedit(section_id) : this.extedit.format(section_id);
			tdEl.lastChild.appendChild(E('button', { 'class': 'cbi-button cbi-button-edit', 'click': function() { location.href = href; } }, [ _('Edit') ]));
		}
		if (this.addremove)
			tdEl.lastChild.appendChild(E('button', { 'class': 'cbi-button cbi-button-remove', 'click': ui.createHandlerFn(this, 'handleRemove', section_id) }, [ _('Delete') ]));
		return tdEl;
	}
});

var CBIGridSection = CBITableSection.extend({});

var CBIAbstractValue = CBINode.extend({
	__init__: function(map, section, option /*, ... */) {
		this.super('__init__', this.varargs(arguments, 3));
		this.section = section;
		this.option = option;
		this.map = map;
		this.config = map.config;
		this.deps = [];
		this.data = {};
		this.rmempty = true;
		this.default = null;
		this.optional = false;
		this.retain = false;
	},

	depends: function(field, value) {
		var deps;
		if (typeof(field) === 'string') deps = {}, deps[field] = value;
		else deps = field;
		this.deps.push(deps);
	},

	cbid: function(section_id) {
		return 'cbid.%s.%s.%s'.format(this.uciconfig || this.section.uciconfig || this.map.config, section_id, this.option);
	},

	load: function(section_id) {
		if (this.cfgvalue_override == null)
			this.data[section_id] = this.map.data.get(this.uciconfig || this.section.uciconfig || this.map.config,
				this.ucisection || section_id, this.ucioption || this.option);
		return Promise.resolve(this.data[section_id]);
	},

	cfgvalue: function(section_id) { return this.data[section_id]; },

	textvalue: function(section_id) {
		var v = this.cfgvalue(section_id);
		if (v == null) v = this.default;
		return Array.isArray(v) ? v.join(' ') : v;
	},

	getUIElement: function(section_id) { return this.widgets ? this.widgets[section_id] : null; },

	formvalue: function(section_id) {
		var el = this.getUIElement(section_id);
		return el ? el.getValue() : null;
	},

	isActive: function(section_id) {
		var node = document.getElementById('cbi-%s-%s-%s'.format(this.config, section_id, this.option));
		return node ? !node.classList.contains('hidden') : false;
	},

	/* A field is shown while all pairs of one depends() call hold (or those of another). */
	checkDepends: function(section_id) {
		var node = document.getElementById('cbi-%s-%s-%s'.format(this.config, section_id, this.option));
		if (!node || !this.deps.length) return;
		var ok = false;
		for (var i = 0; i < this.deps.length && !ok; i++) {
			var all = true;
			for (var opt in this.deps[i]) {
				var other = this.section.children.filter(function(c) { return c.option == opt; })[0];
				var v = other ? (other.isActive(section_id) ? other.formvalue(section_id) : null) : null;
				if (Array.isArray(v)) v = v.join(' ');
				if (String(v == null ? '' : v) !== String(this.deps[i][opt])) { all = false; break; }
			}
			ok = all;
		}
		node.classList.toggle('hidden', !ok);
	},

	validate: function(section_id, value) { return true; },

	isValid: function(section_id) {
		var el = this.getUIElement(section_id);
		return el ? el.isValid() : true;
	},

	parse: function(section_id) {
		var active = this.isActive(section_id), cval = this.cfgvalue(section_id), fval = active ? this.formvalue(section_id) : null;
		if (active && !this.isValid(section_id))
			return Promise.reject(new TypeError(_('Option "%s" contains an invalid input value.').format(this.title || this.option)));
		if (fval != '' && fval != null && !(Array.isArray(fval) && !fval.length)) {
			if (this.forcewrite || String(cval) !== String(fval))
				return Promise.resolve(this.write(section_id, fval));
		} else if (!active || this.rmempty || this.optional) {
			return Promise.resolve(this.remove(section_id));
		} else {
			return Promise.reject(new TypeError(_('Option "%s" must not be empty.').format(this.title || this.option)));
		}
		return Promise.resolve();
	},

	write: function(section_id, formvalue) {
		return this.map.data.set(this.uciconfig || this.section.uciconfig || this.map.config,
			this.ucisection || section_id, this.ucioption || this.option, formvalue);
	},

	remove: function(section_id) {
		return this.map.data.unset(this.uciconfig || this.section.uciconfig || this.map.config,
			this.ucisection || section_id, this.ucioption || this.option);
	},

	render: function(section_id, in_table) {
		var self = this;
		return Promise.resolve(this.renderWidget(section_id, 0, this.cfgvalue(section_id))).then(function(widget) {
			var id = 'cbi-%s-%s-%s'.format(self.config, section_id, self.option);
			if (in_table)
				return E('td', { 'class': 'td cbi-value-field', 'data-title': self.title, 'id': id }, widget);
			return E('div', { 'class': 'cbi-value', 'id': id }, [
				self.title ? E('label', { 'class': 'cbi-value-title', 'for': self.cbid(section_id) }, self.title) : '',
				E('div', { 'class': 'cbi-value-field' }, [
					widget,
					self.description ? E('div', { 'class': 'cbi-value-description' }, self.description) : ''
				])
			]);
		});
	},

	setWidget: function(section_id, widget) {
		this.widgets = this.widgets || {};
		this.widgets[section_id] = widget;
		return widget;
	}
});

var CBIValue = CBIAbstractValue.extend({
	__init__: function() {
		this.super('__init__', arguments);
		this.keylist = [];
		this.vallist = [];
	},
	value: function(key, val) {
		this.keylist.push(String(key));
		this.vallist.push(val != null ? val : key);
	},
	renderWidget: function(section_id, option_index, cfgvalue) {
		var value = (cfgvalue != null) ? cfgvalue : this.default;
		var widget = new ui.Textfield(Array.isArray(value) ? value.join(' ') : value, {
			id: this.cbid(section_id), name: this.cbid(section_id), password: this.password,
			placeholder: this.placeholder, datatype: this.datatype, optional: this.optional || this.rmempty
		});
		this.setWidget(section_id, widget);
		return widget.render();
	}
});

var CBIListValue = CBIValue.extend({
	renderWidget: function(section_id, option_index, cfgvalue) {
		var choices = {};
		for (var i = 0; i < this.keylist.length; i++) choices[this.keylist[i]] = this.vallist[i];
		var value = (cfgvalue != null) ? cfgvalue : this.default;
		var widget = new ui.Select(value != null ? value : this.keylist[0], choices, {
			id: this.cbid(section_id), name: this.cbid(section_id), sort: this.keylist, optional: false
		});
		widget.choices = choices;
		this.setWidget(section_id, widget);
		var node = widget.render();
		// choices in the order they were added
		L.dom.content(node, this.keylist.map(L.bind(function(k, i) {
			return E('option', { 'value': k, 'selected': (k == (value != null ? value : this.keylist[0])) ? '' : null }, this.vallist[i]);
		}, this)));
		return node;
	}
});

var CBIFlag = CBIValue.extend({
	__init__: function() {
		this.super('__init__', arguments);
		this.enabled = '1';
		this.disabled = '0';
		this.default = this.disabled;
	},
	renderWidget: function(section_id, option_index, cfgvalue) {
		var widget = new ui.Checkbox((cfgvalue != null) ? cfgvalue : this.default, {
			id: this.cbid(section_id), name: this.cbid(section_id), value_enabled: this.enabled, value_disabled: this.disabled
		});
		this.setWidget(section_id, widget);
		return widget.render();
	},
	formvalue: function(section_id) {
		var el = this.getUIElement(section_id);
		return el ? el.getValue() : null;
	},
	parse: function(section_id) {
		if (this.isActive(section_id)) {
			var fval = this.formvalue(section_id);
			if (fval == this.default && (this.optional || this.rmempty))
				return Promise.resolve(this.remove(section_id));
			if (String(fval) !== String(this.cfgvalue(section_id)))
				return Promise.resolve(this.write(section_id, fval));
			return Promise.resolve();
		}
		return Promise.resolve(this.remove(section_id));
	}
});

var CBIDummyValue = CBIValue.extend({
	renderWidget: function(section_id, option_index, cfgvalue) {
		var value = (cfgvalue != null) ? cfgvalue : this.default;
		return E('div', { 'id': this.cbid(section_id) }, value != null ? String(value) : '');
	},
	parse: function() { return Promise.resolve(); },
	remove: function() {},
	write: function() {}
});

return baseclass.extend({
	Map: CBIMap,
	AbstractSection: CBIAbstractSection,
	NamedSection: CBINamedSection,
	TypedSection: CBITypedSection,
	TableSection: CBITableSection,
	GridSection: CBIGridSection,
	AbstractValue: CBIAbstractValue,
	Value: CBIValue,
	ListValue: CBIListValue,
	Flag: CBIFlag,
	DummyValue: CBIDummyValue
});
