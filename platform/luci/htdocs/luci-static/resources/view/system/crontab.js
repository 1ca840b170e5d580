'use strict';
'require view';
'require fs';
'require ui';

/* The scheduled tasks: root's crontab as text. */
return view.extend({
	load: function() { return L.resolveDefault(fs.read('/etc/crontabs/root'), ''); },

	handleSave: function() {
		var text = (document.querySelector('#crontab').value || '').trim().replace(/\r\n/g, '\n') + '\n';
		return fs.write('/etc/crontabs/root', text).then(function() {
			ui.addNotification(null, E('p', {}, _('Contents have been saved.')), 'info');
		}).catch(function(e) {
			ui.addNotification(null, E('p', {}, _('Unable to save contents: %s').format(e.message)));
		});
	},

	render: function(crontab) {
		return E([
			E('h2', {}, _('Scheduled Tasks')),
			E('p', { 'class': 'cbi-section-descr' }, _('This is the system crontab in which scheduled tasks can be defined.')),
			E('p', {}, E('textarea', { 'id': 'crontab', 'style': 'width:100%', 'rows': 25 }, [ crontab ]))
		]);
	},

	handleSaveApply: null,
	handleReset: null
});
