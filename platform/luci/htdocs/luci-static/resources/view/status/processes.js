'use strict';
'require view';
'require rpc';

var callProcessList = rpc.declare({ object: 'luci', method: 'getProcessList', expect: { result: [] } });
var callSignal = rpc.declare({ object: 'file', method: 'exec', params: [ 'command', 'params' ] });

return view.extend({
	load: function() { return L.resolveDefault(callProcessList(), []); },

	handleSignal: function(signum, pid, ev) {
		return callSignal('/bin/kill', [ '-' + signum, String(pid) ]).then(L.bind(function() {
			return this.load().then(L.bind(this.render, this)).then(function(n) { L.dom.content(document.getElementById('view'), n); });
		}, this));
	},

	render: function(processes) {
		var table = E('table', { 'class': 'table', 'id': 'processes' }, E('tr', { 'class': 'tr table-titles' }, [
			E('th', { 'class': 'th' }, _('PID')), E('th', { 'class': 'th' }, _('Owner')),
			E('th', { 'class': 'th' }, _('Command')), E('th', { 'class': 'th' }, _('CPU usage (%)')),
			E('th', { 'class': 'th' }, _('Memory usage (%)')), E('th', { 'class': 'th' })
		]));
		(processes || []).sort(function(a, b) { return a.PID - b.PID; }).forEach(L.bind(function(p) {
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td' }, String(p.PID)), E('td', { 'class': 'td' }, p.USER),
				E('td', { 'class': 'td' }, p.COMMAND), E('td', { 'class': 'td' }, p['%CPU']),
				E('td', { 'class': 'td' }, p['%MEM']),
				E('td', { 'class': 'td cbi-section-actions' }, [
					E('button', { 'class': 'btn cbi-button', 'click': ui_handler(this, 15, p.PID) }, _('Hang Up')), ' ',
					E('button', { 'class': 'btn cbi-button cbi-button-remove', 'click': ui_handler(this, 9, p.PID) }, _('Kill'))
				])
			]));
		}, this));
		return E([ E('h2', {}, _('Processes')), E('div', { 'class': 'cbi-map-descr' }, _('This list gives an overview over currently running system processes and their status.')), table ]);
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});

function ui_handler(view, signum, pid) {
	return function(ev) { return view.handleSignal(signum, pid, ev); };
}
