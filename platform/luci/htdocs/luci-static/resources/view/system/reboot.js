'use strict';
'require view';
'require rpc';
'require ui';

var callReboot = rpc.declare({ object: 'system', method: 'reboot', expect: { result: 0 } });

/* Reboot, then wait for the device under the address the page was loaded from. */
return view.extend({
	render: function() {
		return E([
			E('h2', {}, _('Reboot')),
			E('p', {}, _('Reboots the operating system of your device')),
			E('hr'),
			E('button', { 'class': 'btn cbi-button cbi-button-action important', 'click': ui.createHandlerFn(this, 'handleReboot') }, _('Perform reboot'))
		]);
	},

	handleReboot: function() {
		return callReboot().then(function(res) {
			if (res != 0) {
				ui.addNotification(null, E('p', _('The reboot command failed with code %d').format(res)));
				return;
			}
			ui.showModal(_('Rebooting…'), [ E('p', { 'class': 'spinning' }, _('Waiting for device...')) ]);
			ui.awaitReconnect();
		}).catch(function(e) { ui.addNotification(null, E('p', e.message)); });
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
