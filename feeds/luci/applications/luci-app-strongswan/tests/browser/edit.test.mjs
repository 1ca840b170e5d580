// The edit page of one IPsec instance: its fields, tabs and dependencies,
// what a save stores, and what the server refuses.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../../../../tests/browser/lib/browser.mjs';
import {
	changes, exec, fileMode, login, open, readFile, save, saveApply, screenshot, submit, uciAdd, uciGet, uciSet,
} from '../../../../../../tests/browser/lib/luci.mjs';

const LIST = 'admin/services/vpn/ipsec';
const EDIT = `${LIST}/site`;
const field = (section, option) => `[id="cbid.ipsec.${section}.${option}"]`;
const tab = (section, name) => `[id="tab.ipsec.${section}.${name}"] a`;

let s;
before(async () => {
	s = await openPage();
	const { page } = s;
	await login(page, LIST);
	await uciAdd(page, 'network', 'interface', 'gre1', { proto: 'gre' });
	await page.fill('input.cbi-section-create-name', 'site');
	await submit(page, '.cbi-section-create input.cbi-button-add');
});
after(async () => { await s.close(); });

function options(section) {
	return Object.fromEntries(Object.entries(section).filter(([k]) => !k.startsWith('.')));
}

async function instance(page) {
	const v = await uciGet(page, 'ipsec');
	return { r: options(v.site), c: options(v.site_c), p1: options(v.site_ph1), p2: options(v.site_ph2) };
}

async function addEntries(page, id, entries) {
	for (const e of entries) {
		await page.fill(`[id="${id}"] .add-item input`, e);
		await page.press(`[id="${id}"] .add-item input`, 'Enter');
	}
}

test('an instance name that names no section leads back to the list', async () => {
	const { page } = s;
	for (const name of ['nosuch', 'site_c_x']) {
		await open(page, `${LIST}/${name}`);
		assert.match(page.url(), /\/admin\/services\/vpn\/ipsec$/, name);
		assert.ok(await page.$('.cbi-section-create-name'));
	}
});

test('the first save stores the first choices, the defaults and the always-stored boxes', async () => {
	const { page } = s;
	const res = await open(page, EDIT);
	await screenshot(page, 'ipsec-edit');
	await save(page);
	assert.deepEqual(await instance(page), {
		r: { enabled: '0', crypto_proposal: 'site_ph1', authentication_method: 'psk', force_crypto_proposal: '0', tunnel: ['site_c'] },
		c: { crypto_proposal: 'site_ph2', mode: 'start', type: 'tunnel', keyexchange: 'ikev1', defaultroute: '0',
			forceencaps: 'no', local_firewall: 'yes', remote_firewall: 'no', force_crypto_proposal: '0' },
		p1: { encryption_algorithm: 'aes128', hash_algorithm: 'sha1', dh_group: 'modp1536' },
		p2: { encryption_algorithm: 'aes128', hash_algorithm: 'sha1', dh_group: 'modp1536' },
	});
});

test('the page carries the blocks, tabs and titles, and is never cached', async () => {
	const { page } = s;
	const res = await page.goto(page.url());
	assert.match(res.headers()['cache-control'], /no-store/);
	const legends = await page.$$eval('fieldset.cbi-section > legend', (l) => l.map((x) => x.innerText));
	assert.deepEqual(legends, ['IPsec instance: site', 'Connection settings', 'Proposal settings']);
	const tabs = await page.$$eval('.cbi-tabmenu li', (l) => l.map((x) => x.innerText.trim()));
	assert.deepEqual(tabs, ['General Settings', 'Advanced Settings', 'General Settings', 'Advanced Settings', 'Phase 1', 'Phase 2']);
	assert.deepEqual(await page.$$eval(`${field('site_ph1', 'dh_group2')} option`, (o) => o.slice(-2).map((x) => x.value)),
		['ecp521', 'no_pfs']);
	assert.equal(await page.getAttribute(field('site', 'pre_shared_key'), 'type'), 'password');
	assert.ok(await page.$('.cbi-page-actions input[value="Back to Overview"]'));
});

test('the fields follow their conditions as they change', async () => {
	const { page } = s;
	await open(page, EDIT);
	const shown = async (sec, opt) => (await page.$(field(sec, opt))) !== null;
	const cases = [
		// [what to do, [section, option, shown]...]
		[async () => {}, [['site', 'pre_shared_key', true], ['site', 'key', false], ['site', 'rightcert', false],
			['site_c', 'local_subnet', true], ['site_c', 'bind_to', false], ['site_c', 'aggressive', true],
			['site_c', 'dpdaction', false], ['site_c', 'passthrough', true]]],
		[() => page.selectOption(field('site', 'authentication_method'), 'x509'),
			[['site', 'pre_shared_key', false], ['site', 'key', true], ['site', 'leftcert', true], ['site', 'cacert', true], ['site', 'rightcert', true]]],
		[() => page.check(field('site_c', 'defaultroute')),
			[['site_c', 'local_subnet', false], ['site_c', 'remote_subnet', false], ['site_c', 'passthrough', false], ['site_c', 'local_sourceip', true]]],
		[() => page.selectOption(field('site_c', 'type'), 'transport'),
			[['site_c', 'bind_to', true], ['site_c', 'defaultroute', false], ['site_c', 'remote_sourceip', false], ['site_c', 'rightdns', false]]],
		[() => page.selectOption(field('site_c', 'keyexchange'), 'ikev2'), [['site_c', 'aggressive', false]]],
		[async () => { await page.click(tab('site_c', 'advanced')); await page.check(field('site_c', '_dpd')); },
			[['site_c', 'dpdaction', true], ['site_c', 'dpddelay', true]]],
	];
	for (const [act, want] of cases) {
		await act();
		for (const [sec, opt, vis] of want)
			assert.equal(await shown(sec, opt), vis, `${sec}.${opt}`);
	}
	await screenshot(page, 'ipsec-edit-changed');
});

test('tunnel to transport swaps the list and cleans the tunnel-only options', async () => {
	const { page } = s;
	await open(page, EDIT);
	await addEntries(page, 'cbid.ipsec.site_c.local_subnet', ['192.168.1.0/24', '192.168.3.0/24']);
	await addEntries(page, 'cbid.ipsec.site_c.remote_subnet', ['192.168.2.0/24']);
	await page.click(tab('site_c', 'advanced'));
	await page.fill(field('site_c', 'local_sourceip'), '%config');
	await page.check(field('site_c', 'passthrough.lan'));
	await page.check(field('site_c', 'passthrough.wan'));
	await save(page);
	let { r, c } = await instance(page);
	assert.deepEqual([c.local_subnet, c.remote_subnet, c.local_sourceip, c.passthrough],
		[['192.168.1.0/24', '192.168.3.0/24'], ['192.168.2.0/24'], '%config', 'lan wan']);

	await page.selectOption(field('site_c', 'type'), 'transport');
	await save(page);
	({ r, c } = await instance(page));
	assert.deepEqual([r.transport, r.tunnel, c.type], [['site_c'], undefined, 'transport']);
	for (const o of ['local_subnet', 'remote_subnet', 'defaultroute', 'remote_sourceip', 'local_sourceip', 'rightdns', 'passthrough'])
		assert.equal(c[o], undefined, o);
	const staged = (await changes(page, 'ipsec')).length;
	await save(page);
	assert.equal((await changes(page, 'ipsec')).length, staged);
	assert.deepEqual((await instance(page)).r.transport, ['site_c']);
});

test('binding to a GRE interface keeps it down until the tunnel, None gives it back', async () => {
	const { page } = s;
	await open(page, EDIT);
	assert.deepEqual(await page.$$eval(`${field('site_c', 'bind_to')} option`, (o) => o.map((x) => `${x.value}=${x.innerText}`)),
		['-=None', 'gre1=gre1 (GRE)']);
	await page.selectOption(field('site_c', 'bind_to'), 'gre1');
	await save(page);
	assert.equal((await uciGet(page, 'network')).gre1.auto, '0');
	assert.equal((await instance(page)).c.bind_to, 'gre1');
	await page.selectOption(field('site_c', 'bind_to'), '-');
	await save(page);
	assert.equal((await uciGet(page, 'network')).gre1.auto, undefined);
	await page.selectOption(field('site_c', 'type'), 'tunnel');
	await save(page);
	assert.equal((await instance(page)).c.bind_to, undefined);
});

test('X.509 drops the pre-shared key, a pre-shared key drops the files', async () => {
	const { page } = s;
	await uciSet(page, 'ipsec', 'site', { key: '/etc/hosts', leftcert: '/etc/hosts' });
	await open(page, EDIT);
	await page.fill(field('site', 'pre_shared_key'), 'Sekr1t-key');
	await save(page);
	let { r } = await instance(page);
	assert.deepEqual([r.pre_shared_key, r.key, r.leftcert], ['Sekr1t-key', undefined, undefined]);
	await page.selectOption(field('site', 'authentication_method'), 'x509');
	await save(page);
	({ r } = await instance(page));
	assert.deepEqual([r.authentication_method, r.pre_shared_key], ['x509', undefined]);
	await page.selectOption(field('site', 'authentication_method'), 'psk');
	await page.fill(field('site', 'pre_shared_key'), 'Sekr1t-key');
	await saveApply(page);
	const log = await exec(page, '/sbin/logread');
	assert.doesNotMatch(log.stdout, /Sekr1t-key/);
});

test('dead peer detection, aggressive mode, custom options and lifetimes store as they should', async () => {
	const { page } = s;
	await uciSet(page, 'ipsec', 'site_c', { aggressive: 'true', ikelifetime: '3h', lifetime: '2h' });
	await open(page, EDIT);
	await page.click(tab('site_c', 'advanced'));
	assert.equal(await page.isChecked(field('site_c', 'aggressive')), false);
	await page.check(field('site_c', '_dpd'));
	await page.selectOption(field('site_c', 'dpdaction'), 'hold');
	await page.fill(field('site_c', 'dpddelay'), '30s');
	await addEntries(page, 'cbid.ipsec.site_c.custom', ['reqid=1', '']);
	await page.fill(field('site_ph1', 'ikelifetime'), '');
	await save(page);
	let { c } = await instance(page);
	assert.deepEqual([c.aggressive, c._dpd, c.dpdaction, c.dpddelay, c.custom, c.ikelifetime, c.lifetime],
		[undefined, '1', 'hold', '30s', ['reqid=1'], undefined, '2h']);
	assert.equal(await page.inputValue(field('site_ph1', 'ikelifetime')), '');
	assert.equal(await page.getAttribute(field('site_ph1', 'ikelifetime'), 'placeholder'), '3h');

	await page.click(tab('site_c', 'advanced'));
	await page.uncheck(field('site_c', '_dpd'));
	await save(page);
	({ c } = await instance(page));
	assert.deepEqual([c._dpd, c.dpdaction, c.dpddelay], [undefined, undefined, undefined]);
});

test('values outside a field\'s characters are refused on the server, the rest of the form is staged', async () => {
	const { page } = s;
	const cases = [
		// [section, option, tab, value, is a list]
		['site', 'pre_shared_key', null, 'with blank', false],
		['site', 'pre_shared_key', null, 'a:b', false],
		['site_c', 'local_subnet', null, 'fd00::/64', true],
		['site_c', 'remote_subnet', null, '192.168.2.0/24 fd00::/64', true],
		['site_c', 'remote_sourceip', 'advanced', '%any', false],
		['site_c', 'local_sourceip', 'advanced', '%config4', false],
		['site_c', 'leftprotoport', 'advanced', 'tcp:80', false],
		['site_c', 'rightprotoport', 'advanced', '17/1701-1702', false],
		['site_c', 'custom', 'advanced', 'req-id=1', true],
		// starter reads each of these as no setting, and then no instance at all
		['site_c', 'custom', 'advanced', 'reqid1', true],
		['site_c', 'custom', 'advanced', 'a=b=c', true],
		['site_c', 'custom', 'advanced', '=', true],
		// what the service script would refuse, dropping the instance unseen
		['site', 'remote_identifier', null, 'a"b', false],
		['site_c', 'dpddelay', 'advanced', '30 seconds', false],
		['site_ph1', 'ikelifetime', null, '3hours', false],
		['site_ph1', 'lifetime', 'phase2', '12345678', false],
	];
	let n = 0;
	for (const [sec, opt, tabName, value, list] of cases) {
		n += 1;
		await open(page, EDIT);
		const before = await instance(page);
		await page.fill(field('site', 'local_identifier'), `id-${n}`);
		if (tabName)
			await page.click(tab(sec, tabName));
		if (opt === 'dpddelay')
			await page.check(field('site_c', '_dpd'));
		if (list)
			await addEntries(page, `cbid.ipsec.${sec}.${opt}`, [value]);
		else
			await page.fill(field(sec, opt), value);
		// no browser check stands in the way
		await save(page);
		const errors = await page.$$eval('.cbi-section-error', (e) => e.map((x) => x.innerText.trim()));
		assert.ok(errors.includes('One or more fields contain invalid values!'), `${opt} ${value}: ${errors}`);
		const after = await instance(page);
		assert.equal(after.r.local_identifier, `id-${n}`, opt);
		const stored = (x) => (sec === 'site_ph1' && opt !== 'encryption_algorithm' ? x.c : sec === 'site' ? x.r : x.c)[opt];
		assert.deepEqual(stored(after), stored(before), `${opt} ${value}`);
	}
});

test('a forged submission of a line break, or of what the service script would refuse, changes nothing', async () => {
	const { page } = s;
	await open(page, EDIT);
	const before = await instance(page);
	const evil = 'ok\nconn evil';
	const cases = [['site.local_identifier', evil], ['site.remote_identifier', evil], ['site.pre_shared_key', evil],
		['site_c.dpddelay', evil], ['site_c.passthrough', evil], ['site_c.local_subnet', evil], ['site_c.custom', evil],
		['site.gateway', evil],
		// the field's datatype takes them, the service script would not (the
		// browser stops the first one before it is sent)
		['site.gateway', 'h://evil'], ['site_c.rightdns', '10.0.0.1/32'], ['site_c.passthrough', 'lan;evil']];
	for (const [name, value] of cases) {
		await open(page, EDIT);
		const status = await page.evaluate(async ([cbid, v]) => {
			const form = document.forms.cbi;
			const fd = new FormData(form);
			fd.set(cbid, v);
			fd.set('cbid.ipsec.site_c._dpd', '1');
			fd.set('cbi.save', '1');
			const res = await fetch(form.action, { method: 'POST', body: fd });
			return res.status;
		}, [`cbid.ipsec.${name}`, value]);
		assert.equal(status, 200);
		const now = await instance(page);
		const [sec, opt] = name.split('.');
		const pick = (x) => (sec === 'site' ? x.r : x.c)[opt];
		assert.deepEqual(pick(now), pick(before), name);
	}
	const all = JSON.stringify(await uciGet(page, 'ipsec'));
	assert.doesNotMatch(all, /evil/);
});

// An upload as the page's file chooser makes it: into the shown folder,
// with the session, no file mode of its own.
async function upload(page, filename, text) {
	return page.evaluate(async ([name, data]) => {
		const fd = new FormData();
		fd.append('sessionid', L.env.sessionid);
		fd.append('filename', name);
		fd.append('filedata', new Blob([data]));
		return (await fetch('/cgi-bin/cgi-upload', { method: 'POST', body: fd })).status;
	}, [filename, text]);
}

test('uploaded keys are the owner\'s only, and never written through ".." or a link', async () => {
	const { page } = s;
	await open(page, EDIT);
	await exec(page, '/bin/mkdir', ['-p', '/etc/ipsec.d/private', '/etc/ipsec.d/certs']);
	assert.equal(await upload(page, '/etc/ipsec.d/private/peer.key', 'KEY'), 200);
	assert.equal(await fileMode(page, '/etc/ipsec.d/private/peer.key'), 0o600);
	await exec(page, '/bin/sh', ['-c', 'echo original > /etc/ipsec.d/certs/ca.pem && ln -sf /etc/ipsec.d/certs/ca.pem /etc/ipsec.d/private/link.pem']);
	for (const name of ['/etc/ipsec.d/private/link.pem', '/etc/ipsec.d/private/../certs/ca.pem', '/etc/ipsec.d/../shadow'])
		assert.equal(await upload(page, name, 'EVIL'), 403, name);
	assert.equal(await readFile(page, '/etc/ipsec.d/certs/ca.pem'), 'original\n');
	// outside the certificates' folder nothing is granted
	assert.equal(await upload(page, '/etc/peer.key', 'KEY'), 403);

	// stored as a pre-shared key instance, switched in the page: the
	// chooser is there all the same
	assert.equal((await instance(page)).r.authentication_method, 'psk');
	await open(page, EDIT);
	await page.selectOption(field('site', 'authentication_method'), 'x509');
	for (const opt of ['key', 'leftcert', 'cacert'])
		assert.ok(await page.$(`#cbi-ipsec-site-${opt} .cbi-filebrowser-widget`), opt);
	const widget = '#cbi-ipsec-site-key .cbi-filebrowser-widget';
	await page.click(`${widget} button:text("Select file…")`);
	for (const dir of ['etc/', 'ipsec.d/', 'private/'])
		await page.click(`${widget} li.directory a:text-is("${dir}")`);
	await page.click(`${widget} li.file a:text-is("peer.key")`);
	assert.equal(await page.textContent(`${widget} .cbi-filebrowser-value`), '/etc/ipsec.d/private/peer.key');
	await screenshot(page, 'ipsec-edit-x509');
	await save(page);
	assert.equal((await instance(page)).r.key, '/etc/ipsec.d/private/peer.key');
	await page.click(tab('site', 'advanced'));
	assert.ok(await page.$('#cbi-ipsec-site-rightcert .cbi-filebrowser-widget'));
});

test('identifiers of any quotable text, distinguished names too, reach the generated files', async () => {
	const { page } = s;
	await open(page, EDIT);
	await page.check(field('site', 'enabled'));
	await page.selectOption(field('site', 'authentication_method'), 'psk');
	await page.fill(field('site', 'pre_shared_key'), 'Sekr1t-key');
	await page.fill(field('site', 'local_identifier'), 'CN=Router 1, O=Vamo');
	await page.fill(field('site', 'remote_identifier'), "ünïcode 'x' #1");
	await saveApply(page);
	const { r } = await instance(page);
	assert.deepEqual([r.local_identifier, r.remote_identifier], ['CN=Router 1, O=Vamo', "ünïcode 'x' #1"]);
	const generated = async () => (await exec(page, '/bin/cat', ['/var/ipsec/ipsec.conf'])).stdout || '';
	for (let i = 0; i < 100 && !(await generated()).includes('conn site-site_c'); i++)
		await new Promise((done) => setTimeout(done, 200));
	const conf = await generated();
	assert.match(conf, /\n {2}leftid="CN=Router 1, O=Vamo"\n {2}rightid="ünïcode 'x' #1"\n/);
	assert.doesNotMatch((await exec(page, '/sbin/logread')).stdout, /refused/);
});
