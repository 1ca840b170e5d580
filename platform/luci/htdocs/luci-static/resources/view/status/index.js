'use strict';
'require view';
'require dom';
'require poll';

/*
 * The status overview: every include of view/status/include, in file-name
 * order, as a section with the include's title. At each poll step each
 * include's load() then render() runs; content replaces the section's,
 * nothing leaves it as it was (hidden until it has once had content).
 */

/* renderBadge(icon, title, label, value, ...): an image and an item list, for the includes */
window.renderBadge = function(icon, title /*, label, value, ... */) {
	var span = E('span', { 'class': 'ifacebadge' }, [ ' ', E('img', { 'src': icon, 'title': title || '' }) ]);
	var items = Array.prototype.slice.call(arguments, 2);
	span.appendChild(L.itemlist(E('span'), items));
	return span;
};

function startPolling(includes, containers) {
	var step = function() {
		return Promise.all(includes.map(function(inc) {
			return Promise.resolve(typeof(inc.load) == 'function' ? inc.load() : null).catch(function() { return null; });
		})).then(function(results) {
			for (var i = 0; i < includes.length; i++) {
				var content = null;
				try {
					content = (typeof(includes[i].render) == 'function') ? includes[i].render(results[i]) : null;
				} catch (e) {
					if (window.console) console.error(e);
				}
				if (content != null) {
					containers[i].parentNode.style.display = '';
					containers[i].parentNode.classList.add('fade-in');
					dom.content(containers[i], content);
				}
			}
			var legacy = document.querySelector('.includes');
			if (legacy) legacy.style.display = '';
		});
	};
	return step().then(function() { poll.add(step); });
}

return view.extend({
	load: function() {
		var names = L.env.status_includes || [];
		return Promise.all(names.map(function(n) {
			return L.require('view.status.include.' + n).catch(function(e) {
				if (window.console) console.error(e);
				return null;
			});
		}));
	},

	render: function(includes) {
		var rv = E([]), containers = [], used = [];
		for (var i = 0; i < includes.length; i++) {
			if (!includes[i]) continue;
			var title = includes[i].title ? E('h3', {}, includes[i].title) : '';
			var container = E('div');
			rv.appendChild(E('div', { 'class': 'cbi-section', 'style': 'display:none' }, [ title, container ]));
			containers.push(container);
			used.push(includes[i]);
		}
		startPolling(used, containers);
		return rv;
	},

	handleSaveApply: null,
	handleSave: null,
	handleReset: null
});
