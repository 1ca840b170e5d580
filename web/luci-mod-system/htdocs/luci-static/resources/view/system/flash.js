'use strict';
'require view';
'require fs';
'require ui';
'require rpc';

/*
 * Backup and firmware: download a backup, reset to defaults, restore a
 * backup, flash a new image, save an mtdblock's contents. After a reset, a
 * restore or an upgrade the page waits for the device to come back at the
 * addresses it will have.
 */

// Where the device answers after losing its settings: the LAN address of
// the defaults and the default host name in the LAN domain.
var DEFAULT_ADDRESSES = [ '192.168.1.1', '@VAMO_DEFAULT_HOST@.lan' ];

// The advanced menu: the mtdblock download exists only while it is on.
var callIsAdvancedMenuEnabled = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled' });

function download(path, filename) {
	var form = E('form', { 'method': 'post', 'action': '/cgi-bin/cgi-download', 'style': 'display:none' }, [
		E('input', { 'type': 'hidden', 'name': 'sessionid', 'value': rpc.getSessionID() }),
		E('input', { 'type': 'hidden', 'name': 'path', 'value': path }),
		E('input', { 'type': 'hidden', 'name': 'filename', 'value': filename })
	]);
	document.body.appendChild(form);
	form.submit();
	form.parentNode.removeChild(form);
}

/* A file chosen in the browser, uploaded to PATH on the device. */
function upload(path) {
	return new Promise(function(resolveFn, rejectFn) {
		var input = E('input', { 'type': 'file', 'style': 'display:none' });
		input.addEventListener('change', function() {
			if (!input.files.length) return rejectFn(new Error(_('No file selected')));
			var data = new FormData();
			data.append('sessionid', rpc.getSessionID());
			data.append('filename', path);
			data.append('filedata', input.files[0]);
			L.Request.post('/cgi-bin/cgi-upload', data).then(function(res) {
				if (!res.ok) throw new Error(_('Upload request failed: %d %s').format(res.status, res.statusText));
				resolveFn(input.files[0]);
			}).catch(rejectFn);
		});
		document.body.appendChild(input);
		input.click();
	});
}

function waitReconnect(addresses) {
	ui.showModal(_('Rebooting…'), [ E('p', { 'class': 'spinning' }, _('The system is rebooting now. Please wait...')) ]);
	ui.awaitReconnect.apply(ui, addresses);
}

return view.extend({
	load: function() {
		return Promise.all([
			L.resolveDefault(fs.lines('/proc/mtd'), []),
			L.resolveDefault(fs.trimmed('/proc/sys/kernel/hostname'), ''),
			callIsAdvancedMenuEnabled()
		]);
	},

	handleBackup: function() {
		return fs.exec('/sbin/sysupgrade', [ '--create-backup', '/tmp/backup.tar.gz' ]).then(L.bind(function(res) {
			if (res.code != 0) throw new Error(res.stderr || _('The backup archive could not be made'));
			download('/tmp/backup.tar.gz', 'backup-%s.tar.gz'.format(this.hostname || 'device'));
		}, this)).catch(function(e) { ui.addNotification(null, E('p', e.message)); });
	},

	handleFactoryReset: function() {
		if (!window.confirm(_('Do you really want to erase all settings?')))
			return Promise.resolve();
		return fs.exec('/sbin/firstboot', [ '-r', '-y' ]).then(function(res) {
			if (res.code != 0) throw new Error(res.stderr || _('The reset command failed with code %d').format(res.code));
			waitReconnect(DEFAULT_ADDRESSES);
		}).catch(function(e) { ui.addNotification(null, E('p', e.message)); });
	},

	handleRestore: function() {
		return upload('/tmp/backup.tar.gz').then(function() {
			ui.showModal(_('Apply backup?'), [
				E('p', _('The uploaded backup archive appears to be valid. Press "Continue" to restore the backup and reboot, or "Cancel" to abort the operation.')),
				E('div', { 'class': 'right' }, [
					E('button', { 'class': 'btn', 'click': ui.hideModal }, _('Cancel')), ' ',
					E('button', { 'class': 'btn cbi-button-action important', 'click': function() {
						return fs.exec('/sbin/sysupgrade', [ '--restore-backup', '/tmp/backup.tar.gz' ]).then(function() {
							return fs.exec('/sbin/reboot');
						}).then(function() {
							waitReconnect([ window.location.host ].concat(DEFAULT_ADDRESSES));
						}).catch(function(e) { ui.addNotification(null, E('p', e.message)); });
					} }, _('Continue'))
				])
			]);
		}).catch(function(e) { ui.addNotification(null, E('p', e.message)); });
	},

	handleSysupgrade: function() {
		return upload('/tmp/firmware.bin').then(function(file) {
			return fs.exec('/sbin/sysupgrade', [ '--test', '/tmp/firmware.bin' ]).then(function(res) {
				var keep = E('input', { 'type': 'checkbox', 'id': 'keep', 'checked': '' });
				ui.showModal(_('Flash image?'), [
					E('p', _('The flash image was uploaded: %s, %1024mB.').format(file.name, file.size)),
					res.code != 0 ? E('div', { 'class': 'alert-message warning' }, res.stderr || _('The uploaded image file does not contain a supported format.')) : '',
					E('p', {}, [ keep, ' ', E('label', { 'for': 'keep' }, _('Keep settings and retain the current configuration')) ]),
					E('div', { 'class': 'right' }, [
						E('button', { 'class': 'btn', 'click': ui.hideModal }, _('Cancel')), ' ',
						res.code == 0 ? E('button', { 'class': 'btn cbi-button-action important', 'click': function() {
							var args = keep.checked ? [ '/tmp/firmware.bin' ] : [ '-n', '/tmp/firmware.bin' ];
							fs.exec('/sbin/sysupgrade', args);
							waitReconnect(keep.checked ? [ window.location.host ] : DEFAULT_ADDRESSES);
						} }, _('Continue')) : ''
					])
				]);
			});
		}).catch(function(e) { ui.addNotification(null, E('p', e.message)); });
	},

	handleMtdblock: function() {
		var sel = document.getElementById('mtdselect');
		download('/dev/mtdblock' + sel.value, '%s.mtd%s.bin'.format(this.hostname, sel.value));
		return Promise.resolve();
	},

	render: function(data) {
		var mtd = data[0], writable = mtd.some(function(l) { return /"rootfs_data"/.test(l); }), partitions = [];
		this.hostname = data[1];
		mtd.forEach(function(l) {
			var m = /^mtd(\d+):\s+\S+\s+\S+\s+"([^"]+)"/.exec(l);
			if (m) partitions.push([ m[1], m[2] ]);
		});
		var section = function(title, descr, children) {
			return E('div', { 'class': 'cbi-section' }, [ E('h3', {}, title), descr ? E('div', { 'class': 'cbi-section-descr' }, descr) : '' ].concat(children));
		};
		var button = function(label, handler, self) {
			return E('button', { 'class': 'btn cbi-button cbi-button-action important', 'click': ui.createHandlerFn(self, handler) }, label);
		};
		var sections = [
			section(_('Backup'), _('Click "Generate archive" to download a tar archive of the current configuration files.'),
				[ button(_('Generate archive'), 'handleBackup', this) ]),
			writable ? section(_('Reset to defaults'), _('To reset the firmware to its initial state, click "Perform reset".'),
				[ button(_('Perform reset'), 'handleFactoryReset', this) ]) : '',
			section(_('Restore'), _('To restore configuration files, you can upload a previously generated backup archive here.'),
				[ button(_('Upload archive...'), 'handleRestore', this) ]),
			section(_('Flash new firmware image'), _('Upload a sysupgrade-compatible image here to replace the running firmware.'),
				[ button(_('Flash image...'), 'handleSysupgrade', this) ])
		];
		if (partitions.length && data[2] && data[2].result === true)
			sections.push(section(_('Save mtdblock contents'), _('Click "Save mtdblock" to download specified mtdblock file.'), [
				E('div', { 'class': 'cbi-value' }, [
					E('label', { 'class': 'cbi-value-title', 'for': 'mtdselect' }, _('Choose mtdblock')),
					E('div', { 'class': 'cbi-value-field' }, E('select', { 'id': 'mtdselect', 'class': 'cbi-input-select' },
						partitions.map(function(p) { return E('option', { 'value': p[0] }, p[1]); })))
				]),
				E('div', { 'class': 'cbi-value' }, [
					E('label', { 'class': 'cbi-value-title' }, _('Download mtdblock')),
					E('div', { 'class': 'cbi-value-field' }, button(_('Save mtdblock'), 'handleMtdblock', this))
				])
			]));
		return E([ E('h2', {}, _('Flash operations')) ].concat(sections));
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
