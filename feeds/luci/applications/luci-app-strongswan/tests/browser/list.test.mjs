// The IPsec list page: the live status box, adding and deleting instances,
// and the firewall rules that Save & Apply keeps.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../../../../tests/browser/lib/browser.mjs';
import {
	changes, exec, fileMode, login, open, save, saveApply, screenshot, sections, submit, ubus, uciAdd, uciGet, uciSet,
} from '../../../../../../tests/browser/lib/luci.mjs';

const LIST = 'admin/services/vpn/ipsec';
let s;
before(async () => {
	s = await openPage();
	await login(s.page, LIST);
});
after(async () => { await s.close(); });

async function add(page, name) {
	await page.fill('input.cbi-section-create-name', name);
	await submit(page, '.cbi-section-create input.cbi-button-add');
}

async function names(page) {
	return Object.keys(await uciGet(page, 'ipsec')).sort();
}

async function rowCells(page, name) {
	return page.$$eval(`#cbi-ipsec-${name} td`, (tds) => tds.map((td) => td.innerText.trim()));
}

async function tagged(page) {
	const fw = await sections(page, 'firewall');
	return fw.filter((x) => x.vpn_type === 'IPsec').map((x) => `${x['.type']} ${x.name} ${x.enabled ?? '-'}`);
}

test('the status box says it is collecting, then shows the long status with its line breaks', async () => {
	const { page } = s;
	let release;
	const held = new Promise((r) => { release = r; });
	await page.route('**/admin/status/vpn/ipsec_statusall', async (route) => { await held; await route.continue().catch(() => {}); });
	await open(page, LIST);
	const box = page.locator('#interface_field');
	assert.equal(await box.locator('legend').innerText(), 'IPSec Status');
	assert.equal((await page.innerText('#json_string')).trim(), 'Collecting data...');
	assert.equal(await page.getAttribute('#json_string img', 'alt'), 'Loading');
	release();
	const [status, reply] = await ubus(page, 'ipsec-status', 'statusall');
	assert.equal(status, 0);
	await page.waitForFunction(() => !document.getElementById('json_string').innerText.includes('Collecting'));
	const html = await page.innerHTML('#json_string');
	const want = reply.message.split('\n');
	assert.equal(await page.$$eval('#json_string > div', (d) => d.length), 1);
	assert.equal((html.match(/<br>/g) || []).length, want.length - 1);
	assert.equal(await page.innerText('#json_string > div'), reply.message.replace(/\n$/, ''));
	await page.unroute('**/admin/status/vpn/ipsec_statusall');
	await screenshot(page, 'ipsec-list');
});

test('a reply is shown as text, and one that is no JSON string leaves the box as it was', async () => {
	const { page } = s;
	const replies = ['"<b>peer</b> & co\\nsecond line"', '{}', 'not json'];
	await page.route('**/admin/status/vpn/ipsec_statusall', (route) =>
		route.fulfill({ contentType: 'application/json', body: replies.length > 1 ? replies.shift() : replies[0] }));
	await open(page, LIST);
	await page.waitForFunction(() => document.getElementById('json_string').innerText.includes('second line'));
	assert.equal(await page.innerHTML('#json_string'), '<div>&lt;b&gt;peer&lt;/b&gt; &amp; co<br>second line</div>');
	// the next two polls (15 s apart) bring "{}" and no JSON at all
	await page.waitForTimeout(31000);
	assert.equal(await page.innerText('#json_string'), '<b>peer</b> & co\nsecond line');
	await page.unroute('**/admin/status/vpn/ipsec_statusall');
});

test('Add creates the four linked sections and shows the new row', async () => {
	const { page } = s;
	await open(page, LIST);
	await add(page, 'site_1');
	const v = await uciGet(page, 'ipsec');
	assert.deepEqual(
		[v.site_1['.type'], v.site_1.enabled, v.site_1.crypto_proposal, v.site_1_c['.type'], v.site_1_c.crypto_proposal,
			v.site_1_ph1['.type'], v.site_1_ph2['.type']],
		['remote', '0', 'site_1_ph1', 'connection', 'site_1_ph2', 'proposal', 'proposal']);
	assert.deepEqual(Object.keys(v.site_1_ph1).filter((k) => !k.startsWith('.')), []);
	assert.deepEqual((await rowCells(page, 'site_1')).slice(0, 6), ['site_1', 'any', '-', '-', '-', '-']);
	assert.equal(await page.isChecked('#cbid\\.ipsec\\.site_1\\.enabled'), false);
});

test('names that are taken or not plain create nothing', async () => {
	const { page } = s;
	await uciAdd(page, 'ipsec', 'connection', 'vpn_c');
	const cases = [
		// name, the page's error, the name field marked
		['my-vpn', true],
		['site_1', false],
		['site_1_c', false],
		['vpn', false],
	];
	for (const [name, failed] of cases) {
		await open(page, LIST);
		const before = await names(page);
		await add(page, name);
		assert.deepEqual(await names(page), before, name);
		const err = await page.$('.alert-message.error');
		assert.equal(err ? (await err.innerText()).trim() : null, failed ? 'Failed to create new IPsec instance' : null, name);
		if (failed)
			assert.equal((await page.innerText('.cbi-section-create .cbi-section-error')).trim(), 'Invalid');
	}
});

test('the subnet columns join a list with a comma and a blank', async () => {
	const { page } = s;
	await uciSet(page, 'ipsec', 'site_1_c',
		{ local_subnet: ['192.168.1.0/24', '192.168.3.0/24'], remote_subnet: ['192.168.2.0/24'], type: 'tunnel', keyexchange: 'ikev2' });
	await open(page, LIST);
	assert.deepEqual((await rowCells(page, 'site_1')).slice(0, 6),
		['site_1', 'any', 'tunnel', 'ikev2', '192.168.1.0/24, 192.168.3.0/24', '192.168.2.0/24']);
});

test('Delete removes the instance, and the bound GRE interface\'s auto only when there is one', async () => {
	const { page } = s;
	await uciAdd(page, 'network', 'interface', 'gre1', { proto: 'gre', auto: '0' });
	await open(page, LIST);
	await add(page, 'bound');
	await add(page, 'loose');
	await uciSet(page, 'ipsec', 'bound_c', { bind_to: 'gre1' });
	const networkBefore = JSON.stringify(await changes(page, 'network'));
	await open(page, LIST);
	await submit(page, 'input[name="cbi.rts.ipsec.loose"]');
	assert.deepEqual((await names(page)).filter((n) => n.startsWith('loose')), []);
	assert.equal(JSON.stringify(await changes(page, 'network')), networkBefore);
	await submit(page, 'input[name="cbi.rts.ipsec.bound"]');
	assert.deepEqual((await names(page)).filter((n) => n.startsWith('bound')), []);
	assert.equal((await uciGet(page, 'network')).gre1.auto, undefined);
	assert.equal(await page.$('#cbi-ipsec-bound'), null);
});

test('a forged Delete naming an instance\'s connection or proposal deletes nothing', async () => {
	const { page } = s;
	await open(page, LIST);
	await add(page, 'kept');
	const before = await names(page);
	for (const target of ['kept_c', 'kept_ph1', 'kept_ph2']) {
		await open(page, LIST);
		// the page offers Delete on instance rows only; this posts one for another section
		const status = await page.evaluate(async (name) => {
			const form = document.forms.cbi;
			const fd = new FormData(form);
			fd.set(`cbi.rts.ipsec.${name}`, 'Delete');
			return (await fetch(form.action, { method: 'POST', body: fd })).status;
		}, target);
		assert.equal(status, 200);
		assert.deepEqual(await names(page), before, target);
	}
});

test('plain Save leaves the firewall alone; Save & Apply makes the rules once and switches them', async () => {
	const { page } = s;
	await open(page, LIST);
	await page.check('#cbid\\.ipsec\\.site_1\\.enabled');
	await save(page);
	assert.equal((await uciGet(page, 'ipsec')).site_1.enabled, '1');
	assert.deepEqual(await tagged(page), []);

	const on = ['rule Allow-IPsec-ESP -', 'rule Allow-IPsec-NAT-T -', 'rule Allow-IPsec-IKE -',
		'rule Allow-IPsec-Forward -', 'redirect Exclude-IPsec-from-NAT -'];
	await saveApply(page);
	assert.deepEqual(await tagged(page), on);
	const fw = await sections(page, 'firewall');
	const fwd = fw.find((x) => x.name === 'Allow-IPsec-Forward');
	assert.deepEqual([fwd.target, fwd.src, fwd.proto, fwd.dest, fwd.extra], ['ACCEPT', 'wan', 'all', '*', '-m policy --dir in --pol ipsec']);
	const nat = fw.find((x) => x.name === 'Exclude-IPsec-from-NAT');
	assert.deepEqual([nat.target, nat.proto, nat.dest, nat.extra, nat.src], ['ACCEPT', 'any', 'wan', '-m policy --dir out --pol ipsec', undefined]);
	assert.match(await exec(page, '/bin/cat', ['/etc/config/firewall']).then((r) => r.stdout), /Allow-IPsec-NAT-T/);
	assert.equal(await fileMode(page, '/etc/config/ipsec'), 0o600);

	// the second apply makes nothing new; the redirect it finds is switched on
	const onAgain = on.map((x) => x.startsWith('redirect') ? x.replace(/-$/, '1') : x);
	await open(page, LIST);
	await saveApply(page);
	assert.deepEqual(await tagged(page), onAgain);

	await open(page, LIST);
	await page.uncheck('#cbid\\.ipsec\\.site_1\\.enabled');
	await saveApply(page);
	assert.equal((await uciGet(page, 'ipsec')).site_1.enabled, undefined);
	assert.deepEqual(await tagged(page), on.map((x) => x.replace(/-$/, '0')));

	await open(page, LIST);
	await page.check('#cbid\\.ipsec\\.site_1\\.enabled');
	await saveApply(page);
	assert.deepEqual(await tagged(page), onAgain);
	assert.equal(await fileMode(page, '/etc/config/ipsec'), 0o600);
	await screenshot(page, 'ipsec-list-applied');
});

test('the status overview has the IPsec box only while the service is enabled', async () => {
	const { page } = s;
	for (const [action, shown] of [['enable', true], ['disable', false]]) {
		await exec(page, '/etc/init.d/ipsec', [action]);
		await open(page, 'admin/status/overview');
		assert.equal(await page.$('#interface_field') !== null, shown, action);
		if (shown) {
			await page.waitForFunction(() => !document.getElementById('json_string').innerText.includes('Collecting'), null, { timeout: 20000 });
			await screenshot(page, 'ipsec-overview');
		}
	}
});
