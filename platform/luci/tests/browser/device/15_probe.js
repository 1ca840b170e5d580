'use strict';
'require baseclass';

// Draws its load() count as text with markup characters.
var loads = 0;

return baseclass.extend({
	title: 'Probe 15',
	load: function() { return Promise.resolve(++loads); },
	render: function(n) { return E('span', { 'id': 'probe15' }, '<b>load ' + n + '</b>'); }
});
