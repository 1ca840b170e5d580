'use strict';
'require view';
'require form';
'require uci';
'require rpc';
'require ui';

var callInterfaceDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

// The advanced menu: interfaces can be added and deleted only while it is on.
var callIsAdvancedMenuEnabled = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled' });

function ifaceCall(name, method) {
	return rpc.declare({ object: 'network.interface.' + name, method: method })();
}

/*
 * The logical interfaces: one row each with its devices and state, and the
 * actions Restart, Stop, Edit and Delete; "Add new interface..." below.
 * An interface the state reports without a section of its own can only be
 * stopped.
 */
return view.extend({
	load: function() {
		return Promise.all([ L.resolveDefault(callInterfaceDump(), []), uci.load('network'), callIsAdvancedMenuEnabled() ]);
	},

	render: function(data) {
		var status = {}, self = this, advanced = !!(data[2] && data[2].result === true);
		(data[0] || []).forEach(function(i) { status[i['interface']] = i; });
		this.status = status;

		var m = new form.Map('network', _('Interfaces'));
		var s = m.section(form.GridSection, 'interface');
		s.addremove = advanced;
		s.anonymous = true;
		s.addbtntitle = _('Add new interface...');

		// Sections of the package, then interfaces only the state knows.
		s.cfgsections = function() {
			var names = uci.sections('network', 'interface').map(function(x) { return x['.name']; })
				.filter(function(n) { return n != 'loopback'; });
			Object.keys(status).forEach(function(n) {
				if (n != 'loopback' && names.indexOf(n) == -1) names.push(n);
			});
			return names;
		};

		var o = s.option(form.DummyValue, '_ifacebox', _('Network'));
		o.render = function(section_id) {
			var st = status[section_id] || {}, dev = uci.get('network', section_id, 'device') || uci.get('network', section_id, 'ifname') || st.device;
			return Promise.resolve(E('td', { 'class': 'td cbi-value-field', 'id': 'cbi-network-%s-_ifacebox'.format(section_id) },
				E('div', { 'class': 'ifacebox' }, [
					E('div', { 'class': 'ifacebox-head' + (st.up ? ' active' : '') }, E('strong', {}, section_id.toUpperCase())),
					E('div', { 'class': 'ifacebox-body' }, E('span', { 'class': 'ifacebadge' }, L.toArray(dev).join(', ') || '-'))
				])));
		};

		o = s.option(form.DummyValue, '_ifacestat', _('Status'));
		o.render = function(section_id) {
			var st = status[section_id] || {};
			var addrs = (st['ipv4-address'] || []).map(function(a) { return a.address + '/' + a.mask; });
			return Promise.resolve(E('td', { 'class': 'td cbi-value-field', 'id': 'cbi-network-%s-_ifacestat'.format(section_id) },
				L.itemlist(E('div'), [
					_('Protocol'), uci.get('network', section_id, 'proto') || st.proto || null,
					_('Uptime'), st.up ? '%t'.format(st.uptime || 0) : null,
					_('IPv4'), addrs.length ? addrs.join(', ') : null,
					_('State'), st.up ? _('up') : _('down')
				])));
		};

		s.renderRowActions = function(section_id) {
			var own = !!uci.get('network', section_id);
			var btn = function(label, cls, fn, disabled) {
				return E('button', { 'class': 'cbi-button ' + cls, 'disabled': disabled ? '' : null,
					'click': ui.createHandlerFn(self, fn, section_id) }, label);
			};
			return E('td', { 'class': 'td cbi-section-table-cell nowrap cbi-section-actions' }, E('div', {}, [
				btn(_('Restart'), 'cbi-button-neutral', 'handleRestart', !own), ' ',
				btn(_('Stop'), 'cbi-button-neutral', 'handleStop', false), ' ',
				btn(_('Edit'), 'cbi-button-edit', 'handleEdit', !own),
				advanced ? ' ' : '',
				advanced ? btn(_('Delete'), 'cbi-button-remove', 'handleDelete', !own) : ''
			]));
		};

		s.handleAdd = function(ev) { return self.handleAddInterface(m); };
		this.map = m;
		return m.render();
	},

	handleRestart: function(name) {
		return ifaceCall(name, 'up').then(function() { location.reload(); });
	},

	handleStop: function(name) {
		return ifaceCall(name, 'down').then(function() { location.reload(); });
	},

	handleDelete: function(name) {
		uci.remove('network', name);
		return this.map.save(null, true);
	},

	/* A modal with the interface's protocol, device and address. */
	handleEdit: function(name) {
		var map = this.map;
		var fields = [
			[ 'proto', _('Protocol'), uci.get('network', name, 'proto') || 'none' ],
			[ 'device', _('Device'), uci.get('network', name, 'device') || '' ],
			[ 'ipaddr', _('IPv4 address'), uci.get('network', name, 'ipaddr') || '' ],
			[ 'netmask', _('IPv4 netmask'), uci.get('network', name, 'netmask') || '' ]
		];
		var inputs = fields.map(function(f) { return E('input', { 'type': 'text', 'class': 'cbi-input-text', 'id': 'edit.' + f[0], 'value': L.toArray(f[2]).join(' ') }); });
		ui.showModal(_('Interfaces') + ' » ' + name.toUpperCase(), [
			E('div', {}, fields.map(function(f, i) {
				return E('div', { 'class': 'cbi-value' }, [ E('label', { 'class': 'cbi-value-title', 'for': 'edit.' + f[0] }, f[1]),
					E('div', { 'class': 'cbi-value-field' }, inputs[i]) ]);
			})),
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'btn cbi-button', 'click': ui.hideModal }, _('Dismiss')), ' ',
				E('button', { 'class': 'btn cbi-button cbi-button-positive', 'click': function() {
					fields.forEach(function(f, i) { uci.set('network', name, f[0], inputs[i].value.trim() || null); });
					ui.hideModal();
					return map.save(null, true);
				} }, _('Save'))
			])
		]);
	},

	handleAddInterface: function(map) {
		var nameEl = E('input', { 'type': 'text', 'class': 'cbi-input-text', 'id': 'new.name' }),
		    protoEl = E('select', { 'id': 'new.proto', 'class': 'cbi-input-select' }, [ 'static', 'dhcp', 'none' ].map(function(p) {
			return E('option', { 'value': p }, p);
		    }));
		ui.showModal(_('Add new interface...'), [
			E('div', { 'class': 'cbi-value' }, [ E('label', { 'class': 'cbi-value-title' }, _('Name')), E('div', { 'class': 'cbi-value-field' }, nameEl) ]),
			E('div', { 'class': 'cbi-value' }, [ E('label', { 'class': 'cbi-value-title' }, _('Protocol')), E('div', { 'class': 'cbi-value-field' }, protoEl) ]),
			E('div', { 'class': 'right' }, [
				E('button', { 'class': 'btn cbi-button', 'click': ui.hideModal }, _('Cancel')), ' ',
				E('button', { 'class': 'btn cbi-button cbi-button-positive', 'click': function() {
					var name = nameEl.value.trim();
					if (!/^[a-zA-Z0-9_]+$/.test(name) || uci.get('network', name)) {
						nameEl.classList.add('cbi-input-invalid');
						return;
					}
					uci.add('network', 'interface', name);
					uci.set('network', name, 'proto', protoEl.value);
					ui.hideModal();
					return map.save(null, true);
				} }, _('Create interface'))
			])
		]);
	}
});
