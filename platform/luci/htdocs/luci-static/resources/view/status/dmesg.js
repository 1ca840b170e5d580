'use strict';
'require view';
'require fs';

return view.extend({
	load: function() {
		return fs.output('/bin/dmesg', [ '-r' ]).then(function(text) {
			var lines = text.trim().split(/\n/).map(function(l) {
				return l.replace(/^<\d+>/, '');
			});
			return lines.join('\n') || _('No entries available');
		}).catch(function(err) { return _('Unable to load log data: %s').format(err.message); });
	},

	render: function(text) {
		return E([
			E('h2', {}, [ _('Kernel Log') ]),
			E('div', { 'id': 'content_dmesg' }, E('textarea', {
				'id': 'syslog', 'style': 'width:100%; font-family:monospace', 'readonly': 'readonly', 'wrap': 'off',
				'rows': Math.min(text.split('\n').length + 1, 30)
			}, [ text ]))
		]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
