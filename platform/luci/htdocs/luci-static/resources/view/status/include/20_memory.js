'use strict';
'require baseclass';
'require rpc';

var callSystemInfo = rpc.declare({ object: 'system', method: 'info' });

function progressbar(value, max, byte) {
	var vn = parseInt(value) || 0, mn = parseInt(max) || 100, pc = Math.floor((100 / mn) * vn);
	return E('div', { 'class': 'cbi-progressbar', 'title': (byte ? '%1024mB / %1024mB (%d%%)' : '%d / %d (%d%%)').format(vn, mn, pc) },
		E('div', { 'style': 'width:%.2f%%'.format(pc) }));
}

return baseclass.extend({
	title: _('Memory'),

	load: function() { return L.resolveDefault(callSystemInfo(), {}); },

	render: function(systeminfo) {
		var mem = L.isObject(systeminfo.memory) ? systeminfo.memory : {};
		if (!mem.total)
			return null;
		var fields = [
			_('Total Available'), (mem.available) ? mem.available : (mem.free || 0) + (mem.buffered || 0),
			_('Used'), (mem.total || 0) - (mem.free || 0),
			_('Buffered'), mem.buffered || 0,
			_('Cached'), mem.cached || 0
		];
		var table = E('table', { 'class': 'table' });
		for (var i = 0; i < fields.length; i += 2)
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, [ fields[i] ]),
				E('td', { 'class': 'td left' }, [ progressbar(fields[i + 1], mem.total, true) ])
			]));
		return table;
	}
});
