'use strict';
'require view';
'require fs';

return view.extend({
	load: function() {
		return fs.exec('/usr/sbin/iptables', [ '-w', '-L', '-n', '-v', '-x' ]).then(function(res) {
			return res.stdout || res.stderr || '';
		}).catch(function(err) { return _('Unable to list the firewall rules: %s').format(err.message); });
	},

	render: function(text) {
		return E([ E('h2', {}, _('Firewall Status')), E('pre', { 'id': 'iptables' }, text) ]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
