'use strict';
'require baseclass';

return baseclass.extend({
	title: 'Empty 99',
	load: function() { return Promise.resolve(null); },
	render: function() { return null; }
});
