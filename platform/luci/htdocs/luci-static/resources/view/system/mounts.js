'use strict';
'require view';
'require rpc';

var callMountPoints = rpc.declare({ object: 'luci', method: 'getMountPoints', expect: { result: [] } });

/* The mounted file systems with their use. */
return view.extend({
	load: function() { return L.resolveDefault(callMountPoints(), []); },

	render: function(mounts) {
		var table = E('table', { 'class': 'table', 'id': 'mounts' }, E('tr', { 'class': 'tr table-titles' }, [
			E('th', { 'class': 'th' }, _('Filesystem')), E('th', { 'class': 'th' }, _('Mount Point')),
			E('th', { 'class': 'th' }, _('Available')), E('th', { 'class': 'th' }, _('Used'))
		]));
		mounts.forEach(function(m) {
			var used = (m.size || 0) - (m.free || 0);
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td' }, m.device), E('td', { 'class': 'td' }, m.mount),
				E('td', { 'class': 'td' }, '%1024.2mB / %1024.2mB'.format(m.avail || 0, m.size || 0)),
				E('td', { 'class': 'td' }, m.size ? '%.2f%%'.format(100 * used / m.size) : '-')
			]));
		});
		return E([ E('h2', {}, _('Mount Points')), E('h3', {}, _('Mounted file systems')), table ]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
