'use strict';
'require view';
'require form';

/* The radios of package wireless and their networks. */
return view.extend({
	render: function() {
		var m = new form.Map('wireless', _('Wireless Overview'));
		var s = m.section(form.GridSection, 'wifi-device', _('Radios'));
		var o = s.option(form.DummyValue, 'type', _('Type'));
		o = s.option(form.Value, 'channel', _('Channel'));
		o = s.option(form.Flag, 'disabled', _('Disabled'));
		s = m.section(form.GridSection, 'wifi-iface', _('Networks'));
		s.anonymous = true;
		o = s.option(form.Value, 'ssid', _('ESSID'));
		o = s.option(form.Value, 'device', _('Radio'));
		o = s.option(form.Value, 'network', _('Network'));
		return m.render();
	}
});
