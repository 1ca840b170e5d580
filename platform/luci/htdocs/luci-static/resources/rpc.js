'use strict';
'require baseclass';

/*
 * Calls on the bus through the /ubus JSON-RPC endpoint, in the page's
 * session. rpc.declare({ object, method, params, expect, filter, reject })
 * gives a function whose arguments fill the named params and which returns
 * a promise of the reply: a bus error status arrives as its number unless
 * `reject` is set; a refused call (no grant, no session) always rejects.
 */
var rpcRequestID = 1,
    rpcSessionID = L.env.sessionid || '00000000000000000000000000000000',
    rpcBaseURL = L.env.ubuspath || '/ubus/';

var statusNames = [
	'Command OK', 'Invalid command', 'Invalid argument', 'Method not found',
	'Resource not found', 'No data received', 'Permission denied', 'Request timeout',
	'Operation not supported', 'Unspecified error', 'Connection lost'
];

return baseclass.extend({
	call: function(req, cb) {
		return L.Request.post(rpcBaseURL, req, {
			timeout: (L.env.rpctimeout || 20) * 1000,
			credentials: false
		}).then(cb, cb);
	},

	/* list(object...) -> signatures, or the object names without arguments */
	list: function() {
		var msg = { jsonrpc: '2.0', id: rpcRequestID++, method: 'list', params: arguments.length ? Array.prototype.slice.call(arguments) : undefined };
		return new Promise(L.bind(function(resolveFn, rejectFn) {
			this.call(msg, function(res) {
				var body = null;
				try { body = res.json(); } catch (e) { }
				if (body && Array.isArray(body.result)) resolveFn(body.result);
				else if (body && body.result) resolveFn(body.result);
				else rejectFn(new Error('Failed to list objects'));
			});
		}, this));
	},

	handleCallReply: function(req, res) {
		var type = Object.prototype.toString, msg = null;

		if (!res || !res.ok)
			return req.reject(new Error('RPC call to %s/%s failed with HTTP error %d: %s'.format(
				req.object, req.method, res ? res.status : 0, res ? (res.statusText || '') : 'no response')));

		try { msg = res.json(); } catch (e) { }

		if (!msg || typeof(msg) != 'object')
			return req.reject(new Error('RPC call to %s/%s returned invalid JSON'.format(req.object, req.method)));

		if (msg.error) {
			var err = new Error('RPC call to %s/%s failed with error %d: %s'.format(
				req.object, req.method, msg.error.code || 0, msg.error.message || 'Unknown error'));
			err.name = (msg.error.code == -32002) ? 'PermissionError' : 'RPCError';
			return req.reject(err);
		}

		var ret;
		if (Array.isArray(msg.result)) {
			if (msg.result[0] !== 0) {
				if (req.raise) {
					var e = new Error('RPC call to %s/%s failed with ubus code %d: %s'.format(
						req.object, req.method, msg.result[0], statusNames[msg.result[0]] || 'Unknown error'));
					e.name = 'RPCError';
					return req.reject(e);
				}
				return req.resolve(msg.result[0]);
			}
			ret = (msg.result.length > 1) ? msg.result[1] : msg.result[0];
		} else {
			ret = msg.result;
		}

		if (req.expect) {
			for (var key in req.expect) {
				if (ret != null && key != '')
					ret = ret[key];
				if (ret == null || type.call(ret) != type.call(req.expect[key]))
					ret = req.expect[key];
				break;
			}
		}

		if (typeof(req.filter) == 'function') {
			req.priv[0] = ret;
			req.priv[1] = req.params;
			ret = req.filter.apply(this, req.priv);
		}

		req.resolve(ret);
	},

	declare: function(options) {
		return Function.prototype.bind.call(function(rpc, options) {
			var args = this.varargs(arguments, 2);
			return new Promise(function(resolveFn, rejectFn) {
				var params = {};
				// An argument given as null or left out is not sent: the
				// bus refuses a null where it wants a value of some type.
				if (Array.isArray(options.params))
					for (var i = 0; i < options.params.length; i++)
						if (args[i] != null)
							params[options.params[i]] = args[i];
				if (options.params != null && !Array.isArray(options.params) && typeof(options.params) == 'object')
					Object.assign(params, options.params);
				var req = {
					expect: options.expect,
					filter: options.filter,
					resolve: resolveFn,
					reject: rejectFn,
					params: params,
					priv: args.slice(options.params ? options.params.length : 0),
					raise: options.reject,
					object: options.object,
					method: options.method
				};
				var msg = {
					jsonrpc: '2.0',
					id: rpcRequestID++,
					method: 'call',
					params: [ rpcSessionID, options.object, options.method, params ]
				};
				rpc.call(msg, L.bind(rpc.handleCallReply, rpc, req));
			});
		}, this, this, options);
	},

	getSessionID: function() { return rpcSessionID; },
	setSessionID: function(sid) { if (sid) rpcSessionID = sid; },
	getBaseURL: function() { return rpcBaseURL; },
	setBaseURL: function(url) { if (url) rpcBaseURL = url; },
	getStatusText: function(statusCode) { return statusNames[statusCode] || 'Unknown error'; }
});
