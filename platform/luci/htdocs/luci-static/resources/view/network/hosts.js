'use strict';
'require view';
'require form';

/* Host names the DNS forwarder answers for, package dhcp sections domain. */
return view.extend({
	render: function() {
		var m = new form.Map('dhcp', _('Hostnames'));
		var s = m.section(form.GridSection, 'domain', _('Host entries'));
		s.anonymous = true;
		s.addremove = true;
		var o = s.option(form.Value, 'name', _('Hostname'));
		o.datatype = 'hostname';
		o.rmempty = true;
		o = s.option(form.Value, 'ip', _('IP address'));
		o.datatype = 'ipaddr';
		o.rmempty = true;
		return m.render();
	}
});
