'use strict';
'require rpc';
'require baseclass';

/*
 * Files on the device through rpcd's file object, with the session's grants.
 * Every call rejects with the bus status's name when rpcd refuses it.
 */
var callFileList = rpc.declare({ object: 'file', method: 'list', params: [ 'path' ] });
var callFileStat = rpc.declare({ object: 'file', method: 'stat', params: [ 'path' ] });
var callFileRead = rpc.declare({ object: 'file', method: 'read', params: [ 'path' ] });
var callFileWrite = rpc.declare({ object: 'file', method: 'write', params: [ 'path', 'data', 'mode' ] });
var callFileRemove = rpc.declare({ object: 'file', method: 'remove', params: [ 'path' ] });
var callFileExec = rpc.declare({ object: 'file', method: 'exec', params: [ 'command', 'params', 'env' ] });

var rpcErrors = [ null, 'InvalidCommandError', 'InvalidArgumentError', 'MethodNotFoundError',
	'NotFoundError', 'NoDataError', 'PermissionError', 'TimeoutError', 'UnsupportedError' ];

function handleRpcReply(expect, rc) {
	if (typeof(rc) == 'number' && rc != 0) {
		var e = new Error(rpc.getStatusText(rc));
		e.name = rpcErrors[rc] || 'Error';
		throw e;
	}
	if (expect) {
		var type = Object.prototype.toString;
		for (var key in expect) {
			if (rc != null && key != '')
				rc = rc[key];
			if (rc == null || type.call(rc) != type.call(expect[key])) {
				var e = new Error('Unexpected reply data format');
				e.name = 'TypeError';
				throw e;
			}
			break;
		}
	}
	return rc;
}

return baseclass.extend({
	list: function(path) {
		return callFileList(path).then(handleRpcReply.bind(this, { entries: [] }));
	},

	stat: function(path) {
		return callFileStat(path).then(handleRpcReply.bind(this, { '': {} }));
	},

	read: function(path) {
		return callFileRead(path).then(handleRpcReply.bind(this, { data: '' }));
	},

	write: function(path, data, mode) {
		data = (data != null) ? String(data) : '';
		mode = (mode != null) ? mode : 420; // 0644
		return callFileWrite(path, data, mode).then(handleRpcReply.bind(this, { '': 0 }));
	},

	remove: function(path) {
		return callFileRemove(path).then(handleRpcReply.bind(this, { '': 0 }));
	},

	/* exec(command, [argument...], { env }) -> { code, stdout, stderr }; no shell is involved */
	exec: function(command, params, env) {
		if (!Array.isArray(params))
			params = null;
		if (!L.isObject(env))
			env = null;
		return callFileExec(command, params, env).then(handleRpcReply.bind(this, { '': {} }));
	},

	/*
	 * output(command, [argument...]) -> its standard output; rejects with its
	 * error text when it ends with a status other than 0, so that a page
	 * shows why it has nothing rather than an empty list
	 */
	output: function(command, params) {
		return this.exec(command, params).then(function(res) {
			if (res.code != 0)
				throw new Error((res.stderr || '').trim() || _('Command failed with status %d').format(res.code));
			return res.stdout || '';
		});
	},

	/* trimmed(path): the text with the blanks around it removed, '' when unreadable */
	trimmed: function(path) {
		return L.resolveDefault(this.read(path), '').then(function(s) { return s.trim(); });
	},

	/* lines(path): the trimmed text split at line feeds, each line trimmed; [] when unreadable or empty */
	lines: function(path) {
		return L.resolveDefault(this.read(path), '').then(function(s) {
			var lines = [];
			s = s.trim();
			if (s != '') {
				var l = s.split(/\n/);
				for (var i = 0; i < l.length; i++)
					lines.push(l[i].trim());
			}
			return lines;
		});
	}
});
