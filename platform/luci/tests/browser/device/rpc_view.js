'use strict';
'require view';
'require rpc';

var callBoard = rpc.declare({ object: 'system', method: 'board' });
var callHostname = rpc.declare({ object: 'system', method: 'board', expect: { hostname: '' } });
var callDenied = rpc.declare({ object: 'webtest-none', method: 'anything' });
var callMissing = rpc.declare({ object: 'uci', method: 'get', params: [ 'config' ] });

function outcome(p) {
	return p.then(function(v) { return 'resolved ' + JSON.stringify(v); },
		function(e) { return 'rejected ' + e.name; });
}

return view.extend({
	load: function() {
		return Promise.all([ callBoard(), callHostname(), outcome(callDenied()), outcome(callMissing('nosuchpackage')),
			L.resolveDefault(callDenied(), 'default') ]);
	},

	render: function(d) {
		return E('div', {}, [
			E('p', { 'id': 'board' }, d[0].hostname),
			E('p', { 'id': 'expect' }, d[1]),
			E('p', { 'id': 'denied' }, d[2]),
			E('p', { 'id': 'missing' }, d[3]),
			E('p', { 'id': 'default' }, d[4])
		]);
	}
});
