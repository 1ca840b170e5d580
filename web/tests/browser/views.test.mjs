// The three platform pages that follow the advanced menu, and the flash
// page's reconnect targets, in Debian's Chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../tests/browser/lib/browser.mjs';
import { device, logIn, pageUrl, routeCalls } from '../../../tests/browser/lib/device.mjs';

const FLAG = '/var/advanced_menu';
const MTD = 'dev:    size   erasesize  name\nmtd0: 00030000 00010000 "u-boot"\nmtd1: 00010000 00010000 "u-boot-env"\n' +
	'mtd2: 00010000 00010000 "hard_config"\nmtd3: 00f80000 00010000 "firmware"\nmtd4: 00800000 00010000 "rootfs_data"\n';

let session;
before(async () => {
	session = await openPage();
	await logIn(session.page);
	session.page.on('dialog', (d) => d.accept());
});
after(async () => {
	device(`rm -rf ${FLAG}`);
	await session.close();
});

function advanced(on) {
	device(on ? `touch ${FLAG}` : `rm -f ${FLAG}`);
}

async function view(path) {
	const { page } = session;
	await page.goto(pageUrl(page, path));
	await page.waitForSelector('#view .cbi-map, #view h2', { timeout: 15000 });
	return page;
}

// Each interface row's buttons: label and whether it can be pressed.
async function interfaceRows(page) {
	await page.waitForSelector('tr.cbi-section-table-row');
	return page.$$eval('tr.cbi-section-table-row', (rows) => Object.fromEntries(rows.map((r) => [r.dataset.sid,
		Array.from(r.querySelectorAll('.cbi-section-actions button'), (b) => `${b.textContent}${b.disabled ? ' (disabled)' : ''}`)])));
}

test('Interfaces: add and delete only with the advanced menu; a row without its section keeps Stop only', async () => {
	// wan6 leaves the package but not the running state (no commit, no reload)
	const saved = device('cat /etc/config/network');
	device("sed -i '/^config interface .wan6./,/^$/d' /etc/config/network");
	try {
		for (const on of [false, true]) {
			advanced(on);
			const page = await view('admin/network/network');
			const rows = await interfaceRows(page);
			const own = on ? ['Restart', 'Stop', 'Edit', 'Delete'] : ['Restart', 'Stop', 'Edit'];
			const orphan = on ? ['Restart (disabled)', 'Stop', 'Edit (disabled)', 'Delete (disabled)']
				: ['Restart (disabled)', 'Stop', 'Edit (disabled)'];
			assert.deepEqual(rows.lan, own, `advanced ${on}`);
			assert.deepEqual(rows.wan6, orphan, `advanced ${on}`);
			assert.equal(await page.locator('.cbi-section-create .cbi-button-add', { hasText: 'Add new interface...' }).count(),
				on ? 1 : 0);
			if (on)
				await page.screenshot({ path: `${process.env.SCREENSHOTS}/interfaces-advanced.png`, fullPage: true });
		}
	} finally {
		device(`printf '%s' '${saved.replace(/'/g, "'\\''")}' > /etc/config/network`);
		advanced(false);
	}
});

test('System: "Language and Style" only with the advanced menu; Design offers both themes and switches the look', async () => {
	advanced(false);
	let page = await view('admin/system/system');
	assert.equal(await page.locator('.cbi-tabmenu li', { hasText: 'Language and Style' }).count(), 0);
	assert.equal(await page.locator('select[id$="._mediaurlbase"]').count(), 0);

	advanced(true);
	page = await view('admin/system/system');
	await page.locator('.cbi-tabmenu li', { hasText: 'Language and Style' }).click();
	const design = page.locator('select[id$="._mediaurlbase"]');
	assert.deepEqual(await design.locator('option').evaluateAll((o) => o.map((x) => [x.textContent, x.value])),
		[['Bootstrap', '/luci-static/bootstrap'], ['Material', '/luci-static/material']]);
	assert.equal(await design.inputValue(), '/luci-static/material');
	assert.deepEqual(await page.locator('select[id$="._lang"] option').evaluateAll((o) => o.map((x) => x.value)), ['auto']);
	await page.screenshot({ path: `${process.env.SCREENSHOTS}/system-advanced.png`, fullPage: true });

	try {
		await chooseBootstrap(page, design);
	} finally {
		device('uci set luci.main.mediaurlbase=/luci-static/material && uci commit luci');
		advanced(false);
	}
});

async function chooseBootstrap(page, design) {
	await design.selectOption('/luci-static/bootstrap');
	await page.click('.cbi-page-actions .cbi-button-apply');
	// the apply reloads the page, in the other theme
	await page.waitForFunction(() => {
		const sheet = document.querySelector('link[rel=stylesheet]');
		return sheet && sheet.getAttribute('href').startsWith('/luci-static/bootstrap/');
	}, null, { timeout: 15000 });
	await page.screenshot({ path: `${process.env.SCREENSHOTS}/system-bootstrap.png` });
	// and it stays, past the time an unconfirmed change would be undone in
	await page.waitForTimeout(12000);
	assert.equal(device('uci -q get luci.main.mediaurlbase').trim(), '/luci-static/bootstrap');
	advanced(false);
	page = await view('admin/system/system');
	assert.ok((await page.getAttribute('link[rel=stylesheet]', 'href')).startsWith('/luci-static/bootstrap/'));
}

// The flash page with the board's partitions, none of its commands reaching
// the device (they would end it); the probes of the reconnect wait answered
// here, so that no request leaves the machine.
async function flashPage(probes) {
	const { page } = session;
	const stop = await routeCalls(page, (object, method, args) => {
		if (object == 'file' && method == 'read' && args.path == '/proc/mtd')
			return { reply: [0, { data: MTD }] };
		if (object == 'file' && method == 'exec')
			return { reply: [0, { code: 0, stdout: '', stderr: '' }] };
		return null;
	});
	const own = new URL(page.url()).host;
	const probe = async (route) => {
		const url = new URL(route.request().url());
		// the wait's probes: a small image under a random query, from each address
		if (!/\/icons\/loading\.gif$/.test(url.pathname) || url.search == '')
			return url.host == own ? route.fallback() : route.abort();
		probes.push(`${url.protocol}//${url.host}`);
		// every probe fails: the list of one tick stays complete
		return route.abort();
	};
	await page.route(/.*/, probe);
	await view('admin/system/flash');
	return async () => { await page.unroute(/.*/, probe); await stop(); };
}

async function probedAfterOneTick(page, probes) {
	await page.waitForTimeout(6500);
	const seen = [];
	for (const p of probes)
		if (!seen.includes(p)) seen.push(p);
	return seen;
}

function targets(hosts) {
	return hosts.flatMap((h) => [`http://${h}`, `https://${h}`]);
}

test('Flash: the mtdblock section only with the advanced menu', async () => {
	for (const on of [false, true]) {
		advanced(on);
		const done = await flashPage([]);
		const page = session.page;
		assert.equal(await page.locator('h3', { hasText: 'Save mtdblock contents' }).count(), on ? 1 : 0);
		if (on) {
			assert.deepEqual(await page.locator('#mtdselect option').evaluateAll((o) => o.map((x) => [x.value, x.textContent])),
				[['0', 'u-boot'], ['1', 'u-boot-env'], ['2', 'hard_config'], ['3', 'firmware'], ['4', 'rootfs_data']]);
			await page.screenshot({ path: `${process.env.SCREENSHOTS}/flash-advanced.png`, fullPage: true });
		}
		await done();
	}
	advanced(false);
});

test('Flash: where the page waits for the device after a reset, a restore and an upgrade', async () => {
	const page = session.page;
	const own = new URL(page.url()).host;
	const defaults = ['192.168.1.1', 'vamo.lan'];

	const cases = [
		['Perform reset', null, defaults],
		['Upload archive...', { continue: true }, [own, ...defaults]],
		['Flash image...', { keep: true }, [own]],
		['Flash image...', { keep: false }, defaults],
	];
	for (const [button, how, hosts] of cases) {
		const probes = [];
		const done = await flashPage(probes);
		if (how) {
			const chooser = page.waitForEvent('filechooser');
			await page.click(`button:text-is("${button}")`);
			await (await chooser).setFiles({ name: 'file.bin', mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
			await page.waitForSelector('.modal button:text-is("Continue")');
			if ('keep' in how)
				await page.setChecked('#keep', how.keep);
			await page.click('.modal button:text-is("Continue")');
		} else {
			await page.click(`button:text-is("${button}")`);
		}
		assert.deepEqual(await probedAfterOneTick(page, probes), targets(hosts), `${button} ${JSON.stringify(how)}`);
		await done();
	}
});
