'use strict';
'require view';
'require form';
'require fs';

/* The LEDs of package system: which LED, its trigger and default state. */
return view.extend({
	load: function() {
		return L.resolveDefault(fs.list('/sys/class/leds'), []).then(function(leds) {
			return leds.map(function(l) { return l.name; }).sort();
		});
	},

	render: function(leds) {
		var m = new form.Map('system', _('LED Configuration'), _('Customizes the behaviour of the device LEDs if possible.'));
		var s = m.section(form.GridSection, 'led');
		s.anonymous = true;
		s.addremove = true;
		var o = s.option(form.Value, 'name', _('Name'));
		o = s.option(form.ListValue, 'sysfs', _('LED Name'));
		leds.forEach(function(l) { o.value(l); });
		o = s.option(form.ListValue, 'trigger', _('Trigger'));
		[ 'none', 'default-on', 'timer', 'netdev' ].forEach(function(t) { o.value(t); });
		o = s.option(form.Flag, 'default', _('Default state'));
		o.rmempty = false;
		return m.render();
	}
});
