'use strict';
'require view';
'require form';

/* The DNS forwarder and the DHCP pools of package dhcp. */
return view.extend({
	render: function() {
		var m = new form.Map('dhcp', _('DHCP and DNS'), _('Dnsmasq is a combined DHCP-Server and DNS-Forwarder for NAT firewalls'));
		var s = m.section(form.TypedSection, 'dnsmasq', _('Server Settings'));
		s.anonymous = true;
		var o = s.option(form.Flag, 'domainneeded', _('Domain required'));
		o = s.option(form.Flag, 'authoritative', _('Authoritative'));
		o = s.option(form.Value, 'local', _('Local server'));
		o = s.option(form.Value, 'domain', _('Local domain'));

		s = m.section(form.GridSection, 'dhcp', _('DHCP Server'));
		s.anonymous = false;
		o = s.option(form.Value, 'interface', _('Interface'));
		o = s.option(form.Value, 'start', _('Start'));
		o.datatype = 'uinteger';
		o = s.option(form.Value, 'limit', _('Limit'));
		o.datatype = 'uinteger';
		o = s.option(form.Value, 'leasetime', _('Lease time'));
		o = s.option(form.Flag, 'ignore', _('Ignore interface'));
		return m.render();
	}
});
