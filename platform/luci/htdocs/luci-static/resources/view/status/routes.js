'use strict';
'require view';
'require fs';

/* The kernel's IPv4 and IPv6 routing tables, as ip(8) lists them; the error when it cannot. */
function routes(family) {
	return fs.output('/sbin/ip', [ family, 'route', 'show', 'table', 'all' ]).then(function(text) {
		return text.trim().split(/\n/).filter(function(l) { return l != ''; });
	}).catch(function(err) { return err; });
}

return view.extend({
	load: function() { return Promise.all([ routes('-4'), routes('-6') ]); },

	render: function(data) {
		var table = function(title, lines) {
			if (lines instanceof Error)
				return E('div', { 'class': 'cbi-section' }, [ E('h3', {}, title),
					E('div', { 'class': 'alert-message warning' }, _('Unable to load the routes: %s').format(lines.message)) ]);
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
