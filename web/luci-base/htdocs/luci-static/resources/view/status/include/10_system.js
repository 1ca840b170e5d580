'use strict';
'require baseclass';
'require rpc';
'require fs';

var callSystemBoard = rpc.declare({
	object: 'system',
	method: 'board'
});

var callSystemInfo = rpc.declare({
	object: 'system',
	method: 'info'
});

var boardInfoFile = '/var/vamo_board_info.json';

// The board data of the last readable file: a file that cannot be parsed
// leaves the serial number and addresses as the last refresh showed them.
var lastBoard = null;

function boardData(lines) {
	if (!Array.isArray(lines) || !lines.length)
		return (lastBoard = null);
	try {
		var data = JSON.parse(lines.join('\n'));
		if (data && typeof data == 'object' && !Array.isArray(data))
			lastBoard = data;
	}
	catch (e) {}
	return lastBoard;
}

function pad(n, width) {
	var s = String(n);
	while (s.length < width)
		s = '0' + s;
	return s;
}

// The device's wall-clock time: procd's localtime read as UTC.
function formatLocaltime(t) {
	var d = new Date(t * 1000);
	return '%s-%s-%s %s:%s:%s'.format(pad(d.getUTCFullYear(), 4), pad(d.getUTCMonth() + 1, 2),
		pad(d.getUTCDate(), 2), pad(d.getUTCHours(), 2), pad(d.getUTCMinutes(), 2), pad(d.getUTCSeconds(), 2));
}

function member(obj, name) {
	return (obj && typeof obj == 'object' && obj[name] != null) ? obj[name] : null;
}

return baseclass.extend({
	title: _('System'),

	load: function() {
		return Promise.all([
			L.resolveDefault(callSystemBoard(), {}),
			L.resolveDefault(callSystemInfo(), {}),
			L.resolveDefault(fs.lines(boardInfoFile), [])
		]);
	},

	render: function(data) {
		var board = (data[0] && typeof data[0] == 'object') ? data[0] : {},
		    info = (data[1] && typeof data[1] == 'object') ? data[1] : {},
		    boardinfo = boardData(data[2]),
		    release = board.release,
		    localtime = member(info, 'localtime'),
		    uptime = member(info, 'uptime'),
		    load = info.load;

		var fields = [
			_('Hostname'), member(board, 'hostname'),
			_('Model'), member(board, 'model'),
			_('Serial Number'), member(boardinfo, 'serial_number'),
			_('Hardware MAC'), 'Internal: %s, LAN: %s, WAN: %s'.format(
				member(boardinfo, 'mac_internal') != null ? member(boardinfo, 'mac_internal') : '?',
				member(boardinfo, 'mac_lan') != null ? member(boardinfo, 'mac_lan') : '?',
				member(boardinfo, 'mac_wan') != null ? member(boardinfo, 'mac_wan') : '?'),
			_('Architecture'), member(board, 'system'),
			_('Firmware Version'), (release && typeof release == 'object' && release.description != null) ? release.description : '',
			_('Kernel Version'), member(board, 'kernel'),
			_('Local Time'), localtime ? formatLocaltime(localtime) : null,
			_('Uptime'), uptime ? '%t'.format(uptime) : null,
			_('Load Average'), Array.isArray(load) ? '%.2f, %.2f, %.2f'.format(
				load[0] / 65535.0, load[1] / 65535.0, load[2] / 65535.0) : null
		];

		var table = E('table', { 'class': 'table' });

		// Values from the device and the file are outside text: text nodes only.
		for (var i = 0; i < fields.length; i += 2) {
			table.appendChild(E('tr', { 'class': 'tr' }, [
				E('td', { 'class': 'td left', 'width': '33%' }, [ document.createTextNode(fields[i]) ]),
				E('td', { 'class': 'td left' }, [ document.createTextNode(fields[i + 1] != null ? String(fields[i + 1]) : '?') ])
			]));
		}

		return table;
	}
});
