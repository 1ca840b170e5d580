'use strict';
'require view';
'require rpc';
'require ui';

var callSetPassword = rpc.declare({ object: 'luci', method: 'setPassword', params: [ 'username', 'password' ], expect: { result: false } });

/* The router password of root. */
return view.extend({
	render: function() {
		var pw1 = E('input', { 'type': 'password', 'id': 'pw1', 'class': 'cbi-input-password', 'autocomplete': 'new-password' }),
		    pw2 = E('input', { 'type': 'password', 'id': 'pw2', 'class': 'cbi-input-password', 'autocomplete': 'new-password' });
		this.fields = [ pw1, pw2 ];
		var row = function(label, input) {
			return E('div', { 'class': 'cbi-value' }, [ E('label', { 'class': 'cbi-value-title', 'for': input.id }, label),
				E('div', { 'class': 'cbi-value-field' }, input) ]);
		};
		return E('div', { 'class': 'cbi-map' }, [
			E('h2', {}, _('Router Password')),
			E('div', { 'class': 'cbi-map-descr' }, _('Changes the administrator password for accessing the device')),
			E('div', { 'class': 'cbi-section' }, [ row(_('Password'), pw1), row(_('Confirmation'), pw2) ])
		]);
	},

	handleSave: function() {
		var pw1 = this.fields[0].value, pw2 = this.fields[1].value;
		if (pw1 === '' || pw1 !== pw2) {
			ui.addNotification(null, E('p', {}, _('Given password confirmation did not match, password not changed!')), 'danger');
			return Promise.resolve();
		}
		return callSetPassword('root', pw1).then(function(ok) {
			ui.addNotification(null, E('p', {}, ok ? _('The system password has been successfully changed.') : _('Failed to change the system password.')), ok ? 'info' : 'danger');
		});
	},

	handleSaveApply: null,
	handleReset: null
});
