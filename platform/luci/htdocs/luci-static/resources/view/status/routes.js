'use strict';
'require view';
'require fs';

/* The kernel's IPv4 and IPv6 routing tables, as ip(8) lists them. */
function routes(family) {
	return fs.exec('/sbin/ip', [ family, 'route', 'show', 'table', 'all' ]).then(function(res) {
		return (res.stdout || '').trim().split(/\n/).filter(function(l) { return l != ''; });
	}).catch(function() { return []; });
}

return view.extend({
	load: function() { return Promise.all([ routes('-4'), routes('-6') ]); },

	render: function(data) {
		var table = function(title, lines) {
			return E('div', { 'class': 'cbi-section' }, [
				E('h3', {}, title),
				E('table', { 'class': 'table' }, lines.length ? lines.map(function(l) {
					var m = /^(\S+)\s*(.*)$/.exec(l);
					return E('tr', { 'class': 'tr' }, [ E('td', { 'class': 'td' }, m[1]), E('td', { 'class': 'td' }, m[2]) ]);
				}) : E('tr', { 'class': 'tr placeholder' }, E('td', { 'class': 'td' }, E('em', {}, _('No entries available')))))
			]);
		};
		return E([ E('h2', {}, _('Routes')), table(_('IPv4 Routes'), data[0]), table(_('IPv6 Routes'), data[1]) ]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
