'use strict';
'require baseclass';
'require rpc';

var callInterfaceDump = rpc.declare({ object: 'network.interface', method: 'dump', expect: { 'interface': [] } });

return baseclass.extend({
	title: _('Network'),

	load: function() { return L.resolveDefault(callInterfaceDump(), []); },

	render: function(ifaces) {
		var boxes = E('div', { 'class': 'network-status-table' });
		(ifaces || []).forEach(function(i) {
			if (i['interface'] == 'loopback')
				return;
			var addrs = (i['ipv4-address'] || []).map(function(a) { return a.address + '/' + a.mask; });
			boxes.appendChild(E('div', { 'class': 'ifacebox' }, [
				E('div', { 'class': 'ifacebox-head center ' + (i.up ? 'active' : '') }, E('strong', {}, i['interface'])),
				E('div', { 'class': 'ifacebox-body left' }, L.itemlist(E('span'), [
					_('Protocol'), i.proto,
					_('Device'), i.l3_device || i.device,
					_('Address'), addrs.length ? addrs.join(', ') : null,
					_('Connected'), i.up ? (i.uptime ? '%t'.format(i.uptime) : _('yes')) : _('no')
				]))
			]));
		});
		return boxes.firstChild ? boxes : null;
	}
});
