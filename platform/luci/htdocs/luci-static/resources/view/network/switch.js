'use strict';
'require view';
'require form';

/* The switches of package network and their VLANs. */
return view.extend({
	render: function() {
		var m = new form.Map('network', _('Switch'), _('The network ports on this device can be combined to several VLANs in which computers can communicate directly with each other.'));
		var s = m.section(form.TypedSection, 'switch', _('Switch'));
		s.anonymous = true;
		var o = s.option(form.DummyValue, 'name', _('Switch'));
		o = s.option(form.Flag, 'enable_vlan', _('Enable VLAN functionality'));
		o = s.option(form.Flag, 'reset', _('Reset switch during setup'));

		s = m.section(form.GridSection, 'switch_vlan', _('VLANs'));
		s.anonymous = true;
		s.addremove = true;
		o = s.option(form.Value, 'vlan', _('VLAN ID'));
		o.datatype = 'range(1,4094)';
		o = s.option(form.Value, 'ports', _('Ports'));
		return m.render();
	}
});
