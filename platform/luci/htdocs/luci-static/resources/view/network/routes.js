'use strict';
'require view';
'require form';

/* Static IPv4 routes, package network sections route. */
return view.extend({
	render: function() {
		var m = new form.Map('network', _('Routes'), _('Routes specify over which interface and gateway a certain host or network can be reached.'));
		var s = m.section(form.GridSection, 'route', _('Static IPv4 Routes'));
		s.anonymous = true;
		s.addremove = true;
		var o = s.option(form.Value, 'interface', _('Interface'));
		o = s.option(form.Value, 'target', _('Target'));
		o.datatype = 'ip4addr';
		o = s.option(form.Value, 'netmask', _('IPv4-Netmask'));
		o.datatype = 'ip4addr';
		o.placeholder = '255.255.255.255';
		o = s.option(form.Value, 'gateway', _('IPv4-Gateway'));
		o.datatype = 'ip4addr';
		o = s.option(form.Value, 'metric', _('Metric'));
		o.datatype = 'range(0,255)';
		return m.render();
	}
});
