'use strict';
'require view';
'require fs';
'require ui';

/* Ping a host from the device; the host is one argument of the command, never shell text. */
return view.extend({
	handlePing: function(ev) {
		var host = document.getElementById('ping_host').value.trim(), out = document.getElementById('diag-output');
		if (!/^[a-zA-Z0-9_.:-]+$/.test(host)) {
			L.dom.content(out, _('Invalid host name or address'));
			return Promise.resolve();
		}
		L.dom.content(out, E('span', { 'class': 'spinning' }, _('Waiting for command to complete...')));
		return fs.exec('/bin/ping', [ '-c', '5', '-W', '1', host ]).then(function(res) {
			L.dom.content(out, [ res.stdout || '', res.stderr || '' ].join('\n').trim());
		}).catch(function(err) { L.dom.content(out, err.message); });
	},

	render: function() {
		return E([
			E('h2', {}, _('Network Utilities')),
			E('div', { 'class': 'cbi-section' }, [
				E('input', { 'type': 'text', 'id': 'ping_host', 'class': 'cbi-input-text', 'value': 'localhost' }), ' ',
				E('button', { 'class': 'btn cbi-button cbi-button-action', 'click': ui.createHandlerFn(this, 'handlePing') }, _('Ping'))
			]),
			E('pre', { 'id': 'diag-output' })
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
