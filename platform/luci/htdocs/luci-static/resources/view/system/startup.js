'use strict';
'require view';
'require rpc';
'require ui';

var callInitList = rpc.declare({ object: 'luci', method: 'getInitList', expect: { '': {} } });
var callInitAction = rpc.declare({ object: 'luci', method: 'setInitAction', params: [ 'name', 'action' ], expect: { result: false } });

/* The init scripts: start order, enabled or not, and their actions. */
return view.extend({
	load: function() { return L.resolveDefault(callInitList(), {}); },

	handleAction: function(name, action, ev) {
		return callInitAction(name, action).then(L.bind(function(ok) {
			if (!ok) throw new Error(_('Command failed'));
			return this.load().then(L.bind(this.render, this)).then(function(n) { L.dom.content(document.getElementById('view'), n); });
		}, this)).catch(function(e) {
			ui.addNotification(null, E('p', {}, _('Failed to execute "/etc/init.d/%s %s" action: %s').format(name, action, e.message)));
		});
	},

	render: function(list) {
		var self = this, names = Object.keys(list).sort(function(a, b) {
			return ((list[a].start || 999) - (list[b].start || 999)) || (a > b) - (a < b);
		});
		var table = E('table', { 'class': 'table', 'id': 'initscripts' }, E('tr', { 'class': 'tr table-titles' }, [
			E('th', { 'class': 'th' }, _('Start priority')), E('th', { 'class': 'th' }, _('Initscript')), E('th', { 'class': 'th' })
		]));
		names.forEach(function(name) {
			var en = list[name].enabled;
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td' }, list[name].start != null ? String(list[name].start) : '-'),
				E('td', { 'class': 'td' }, name),
				E('td', { 'class': 'td cbi-section-actions' }, [
					E('button', { 'class': 'btn cbi-button ' + (en ? 'cbi-button-positive' : 'cbi-button-negative'),
						'click': ui.createHandlerFn(self, 'handleAction', name, en ? 'disable' : 'enable') }, en ? _('Enabled') : _('Disabled')), ' ',
					E('button', { 'class': 'btn cbi-button', 'click': ui.createHandlerFn(self, 'handleAction', name, 'start') }, _('Start')), ' ',
					E('button', { 'class': 'btn cbi-button', 'click': ui.createHandlerFn(self, 'handleAction', name, 'restart') }, _('Restart')), ' ',
					E('button', { 'class': 'btn cbi-button', 'click': ui.createHandlerFn(self, 'handleAction', name, 'stop') }, _('Stop'))
				])
			]));
		});
		return E([ E('h2', {}, _('Startup')), table ]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
