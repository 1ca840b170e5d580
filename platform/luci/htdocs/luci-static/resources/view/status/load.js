'use strict';
'require view';
'require rpc';
'require poll';

var callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

/* The load averages, refreshed at every poll step. */
return view.extend({
	render: function() {
		var cells = [ E('td', { 'class': 'td' }, '?'), E('td', { 'class': 'td' }, '?'), E('td', { 'class': 'td' }, '?') ];
		poll.add(function() {
			return L.resolveDefault(callSystemInfo(), {}).then(function(info) {
				if (!Array.isArray(info.load)) return;
				for (var i = 0; i < 3; i++)
					L.dom.content(cells[i], '%.2f'.format(info.load[i] / 65535.0));
			});
		});
		return E([
			E('h2', {}, _('Realtime Load')),
			E('table', { 'class': 'table', 'id': 'load' }, [
				E('tr', { 'class': 'tr' }, [ E('th', { 'class': 'th' }, _('1 Minute Load:')), E('th', { 'class': 'th' }, _('5 Minute Load:')), E('th', { 'class': 'th' }, _('15 Minute Load:')) ]),
				E('tr', { 'class': 'tr' }, cells)
			])
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
