'use strict';
'require baseclass';
'require rpc';

var callCellularStatus = rpc.declare({
	object: 'cellular',
	method: 'status'
});

// First matching row: the upper bound (exclusive unless noted) and the icon.
var signalIcons = [
	{ atMost: -90, icon: 'signal-0' },
	{ below: -70, icon: 'signal-0-25' },
	{ below: -60, icon: 'signal-25-50' },
	{ below: -50, icon: 'signal-50-75' }
];

function signalIcon(rssi) {
	for (var i = 0; i < signalIcons.length; i++) {
		var row = signalIcons[i];
		if (typeof rssi == 'number' && (row.atMost != null ? rssi <= row.atMost : rssi < row.below))
			return row.icon;
	}
	return 'signal-75-100';
}

// The tooltip's figure only for a reading: without one, "0 dBm" would claim
// a signal that nobody measured.
function signalTooltip(rssi) {
	return typeof rssi == 'number' && isFinite(rssi)
		? '%s: %d dBm'.format(_('Signal'), rssi) : '%s: -'.format(_('Signal'));
}

// The daemon's values are outside text: they enter the page as text nodes
// only. An absent value stays absent, so the item list leaves its pair out.
function text(value) {
	return value == null ? value : document.createTextNode(String(value));
}

function renderModem(m) {
	var operator = (m.plmn_description != null ? m.plmn_description : '') + '-' +
		(m.plmn_code != null ? m.plmn_code : '');

	return E('div', { 'class': 'ifacebox' }, [
		E('div', { 'class': 'ifacebox-head center active' }, [
			E('strong', {}, [ text(m.device != null ? m.device : '') ])
		]),
		E('div', { 'class': 'ifacebox-body left' }, [
			L.itemlist(E('span'), [
				_('Operator'), text(operator),
				_('Registration'), text(m.registration),
				_('ROAMING'), text(m.roaming === 'true' ? 'ROAMING' : 'HOME'),
				_('Type'), text(m.net_type)
			]),
			E('div', {}, [
				renderBadge(L.resource('icons/%s.png'.format(signalIcon(m.rssi))),
					signalTooltip(m.rssi),
					_('Signal Strength'), text(m.rssi != null ? m.rssi + ' rssi' : null),
					_('Data'), text(m.data_connectivity),
					_('IMEI'), text(m.imei),
					_('SIM'), text(m.sim_status))
			])
		])
	]);
}

return baseclass.extend({
	title: _('Cellular Networks'),

	load: function() {
		return Promise.all([
			L.resolveDefault(callCellularStatus(), {})
		]);
	},

	render: function(data) {
		var reply = data && data[0],
		    message = reply && typeof reply == 'object' ? reply.message : null,
		    modems;

		if (typeof message != 'string')
			return;

		// A text that is no JSON array gives nothing, which leaves the
		// section as the last good refresh drew it.
		try {
			modems = JSON.parse(message);
		}
		catch (e) {
			return;
		}
		if (!Array.isArray(modems))
			return;

		var table = E('div', { 'class': 'network-status-table' });
		modems.forEach(function(m) {
			if (m && typeof m == 'object')
				table.appendChild(renderModem(m));
		});

		return table.childNodes.length ? table : null;
	}
});
