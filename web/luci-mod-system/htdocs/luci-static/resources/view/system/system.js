'use strict';
'require view';
'require form';
'require uci';
'require rpc';

var callGetLocaltime = rpc.declare({ object: 'luci', method: 'getLocaltime', expect: { result: 0 } });
var callSetLocaltime = rpc.declare({ object: 'luci', method: 'setLocaltime', params: [ 'localtime' ], expect: { result: 0 } });

// The advanced menu: the interface's language and design are offered only while it is on.
var callIsAdvancedMenuEnabled = rpc.declare({ object: 'luci', method: 'isAdvancedMenuEnabled' });

/*
 * System settings: host name and time zone, logging, time synchronisation,
 * and the interface's language and design (package luci).
 */
return view.extend({
	load: function() {
		return Promise.all([ L.resolveDefault(callGetLocaltime(), 0), uci.load('luci'), callIsAdvancedMenuEnabled() ]);
	},

	render: function(data) {
		var localtime = data[0], advanced = !!(data[2] && data[2].result === true), m, s, o;

		m = new form.Map('system', _('System'), _('Here you can configure the basic aspects of your device like its hostname or the timezone.'));
		m.chain('luci');

		s = m.section(form.TypedSection, 'system', _('System Properties'));
		s.anonymous = true;
		s.addremove = false;

		s.tab('general', _('General Settings'));
		s.tab('logging', _('Logging'));
		s.tab('timesync', _('Time Synchronization'));
		if (advanced)
			s.tab('language', _('Language and Style'));

		o = s.taboption('general', form.DummyValue, '_systime', _('Local Time'));
		o.cfgvalue = function() {
			if (!localtime) return '?';
			var d = new Date(localtime * 1000);
			return '%04d-%02d-%02d %02d:%02d:%02d'.format(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(),
				d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds());
		};

		o = s.taboption('general', form.Value, 'hostname', _('Hostname'));
		o.datatype = 'hostname';

		o = s.taboption('general', form.Value, 'description', _('Description'));
		o = s.taboption('general', form.Value, 'zonename', _('Timezone'));
		o.placeholder = 'UTC';

		o = s.taboption('logging', form.Value, 'log_size', _('System log buffer size'), 'kiB');
		o.optional = true;
		o.placeholder = 16;
		o.datatype = 'uinteger';

		o = s.taboption('logging', form.Value, 'log_ip', _('External system log server'));
		o.optional = true;
		o.placeholder = '0.0.0.0';
		o.datatype = 'host';

		o = s.taboption('timesync', form.DummyValue, '_ntp', _('NTP servers'));
		o.cfgvalue = function() { return L.toArray(uci.get('system', 'ntp', 'server')).join(', ') || '-'; };

		// The interface's own settings live in package luci, section main.
		if (advanced) {
			o = s.taboption('language', form.ListValue, '_lang', _('Language'));
			o.uciconfig = 'luci';
			o.ucisection = 'main';
			o.ucioption = 'lang';
			o.value('auto', _('auto'));
			var langs = uci.get('luci', 'languages') || {};
			Object.keys(langs).sort().forEach(function(k) {
				if (k.charAt(0) != '.') o.value(k, langs[k]);
			});

			o = s.taboption('language', form.ListValue, '_mediaurlbase', _('Design'));
			o.uciconfig = 'luci';
			o.ucisection = 'main';
			o.ucioption = 'mediaurlbase';
			var themes = uci.get('luci', 'themes') || {};
			Object.keys(themes).sort().forEach(function(k) {
				if (k.charAt(0) != '.') o.value(themes[k], k);
			});
		}

		return m.render();
	},

	handleSyncTime: function() {
		return callSetLocaltime(Math.floor(Date.now() / 1000));
	}
});
