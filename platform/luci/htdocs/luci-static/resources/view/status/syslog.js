'use strict';
'require view';
'require fs';

return view.extend({
	load: function() {
		return fs.output('/sbin/logread').then(function(text) {
			return text.trim() || _('No entries available');
		}).catch(function(err) { return _('Unable to load log data: %s').format(err.message); });
	},

	render: function(text) {
		return E([
			E('h2', {}, [ _('System Log') ]),
			E('div', { 'id': 'content_syslog' }, E('textarea', {
				'id': 'syslog', 'style': 'width:100%; font-family:monospace', 'readonly': 'readonly', 'wrap': 'off',
				'rows': Math.min(text.split('\n').length + 1, 30)
			}, [ text ]))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
