// The status overview's System box and Cellular Networks panel, against the
// device's own daemon, procd and board file, in Debian's Chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../tests/browser/lib/browser.mjs';
import { device, logIn, pageUrl, rewriteCalls, section, shownSections } from '../../../tests/browser/lib/device.mjs';

const OVERVIEW = 'admin/status/overview';
const BOARD_FILE = '/var/vamo_board_info.json';
const POLL_MS = 5000;

let session;
before(async () => { session = await openPage(); });
after(async () => { await session.close(); });

async function overview(page) {
	await page.goto(pageUrl(page, OVERVIEW));
	await section(page, 'System').waitFor({ state: 'visible', timeout: 15000 });
	return page;
}

async function freshPage() {
	const { browser } = session;
	const context = await browser.newContext();
	const page = await context.newPage();
	await logIn(page);
	return page;
}

// The System box as [label, value] rows.
async function systemRows(page) {
	return section(page, 'System').locator('tr').evaluateAll((rows) =>
		rows.map((r) => Array.from(r.querySelectorAll('td'), (td) => td.textContent)));
}

// The Cellular Networks boxes: head text, the item list's pairs, the badge's icon.
async function modemBoxes(page) {
	return section(page, 'Cellular Networks').locator('.ifacebox').evaluateAll((boxes) => boxes.map((b) => ({
		head: b.querySelector('.ifacebox-head').textContent,
		headHasMarkup: b.querySelector('.ifacebox-head strong').children.length > 0,
		items: Array.from(b.querySelectorAll('.ifacebox-body .nowrap'), (s) => s.textContent),
		icon: (b.querySelector('.ifacebadge img').getAttribute('src') || '').replace(/.*\//, ''),
		tooltip: b.querySelector('.ifacebadge img').getAttribute('title'),
	})));
}

async function until(page, what, predicate, timeout = 3 * POLL_MS) {
	const end = Date.now() + timeout;
	let last;
	while (Date.now() < end) {
		last = await what(page);
		if (predicate(last))
			return last;
		await page.waitForTimeout(250);
	}
	assert.fail(`not reached in ${timeout} ms; last seen: ${JSON.stringify(last)}`);
}

test('the System box: rows in order with the factory data, the release and the kernel', async () => {
	const page = session.page;
	await logIn(page);
	await overview(page);
	const board = JSON.parse(device('ubus call system board'));
	const rows = await systemRows(page);
	assert.deepEqual(rows.map((r) => r[0]), ['Hostname', 'Model', 'Serial Number', 'Hardware MAC', 'Architecture',
		'Firmware Version', 'Kernel Version', 'Local Time', 'Uptime', 'Load Average']);
	const value = Object.fromEntries(rows);
	assert.equal(value['Hostname'], board.hostname);
	assert.equal(value['Model'], board.model);
	assert.equal(value['Serial Number'], 'S0001');
	assert.equal(value['Hardware MAC'], 'Internal: 001A2B3C4D5E, LAN: 001A2B3C4D5F, WAN: 001A2B3C4D60');
	assert.equal(value['Architecture'], board.system);
	assert.equal(value['Firmware Version'], board.release.description);
	assert.doesNotMatch(value['Firmware Version'], /LuCI/);
	assert.equal(value['Kernel Version'], board.kernel);
	assert.match(value['Local Time'], /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
	assert.match(value['Load Average'], /^\d+\.\d\d, \d+\.\d\d, \d+\.\d\d$/);
});

test('the System box formats procd\'s numbers, and shows "?" for what is missing', async () => {
	const page = session.page;
	const cases = [
		[{ localtime: 1601286300, uptime: 3725, load: [65535, 131070, 32768] },
			{ 'Local Time': '2020-09-28 09:45:00', 'Uptime': '1h 2m 5s', 'Load Average': '1.00, 2.00, 0.50' }],
		[{ localtime: 0, load: 'no array' }, { 'Local Time': '?', 'Uptime': '?', 'Load Average': '?' }],
	];
	for (const [info, want] of cases) {
		const stop = await rewriteCalls(page, 'system', 'info', () => [0, info]);
		await overview(page);
		const value = Object.fromEntries(await systemRows(page));
		for (const label of Object.keys(want))
			assert.equal(value[label], want[label], `${label} of ${JSON.stringify(info)}`);
		await stop();
	}
	const stop = await rewriteCalls(page, 'system', 'board', () => [6]);
	await overview(page);
	const value = Object.fromEntries(await systemRows(page));
	assert.deepEqual([value['Hostname'], value['Model'], value['Firmware Version'], value['Serial Number']],
		['?', '?', '', 'S0001']);
	await stop();
});

test('the board file followed at each poll: deleted, emptied, unparsable, restored, with markup in it', async () => {
	const page = await overview(session.page);
	const saved = device(`cat ${BOARD_FILE}`);
	const serial = async (p) => Object.fromEntries(await systemRows(p));
	try {
		device(`rm ${BOARD_FILE}`);
		let v = await until(page, serial, (x) => x['Serial Number'] == '?');
		assert.equal(v['Hardware MAC'], 'Internal: ?, LAN: ?, WAN: ?');

		device(`printf '{"serial_number":"","mac_internal":"A","mac_lan":"B"}' > ${BOARD_FILE}`);
		v = await until(page, serial, (x) => x['Serial Number'] == '');
		assert.equal(v['Hardware MAC'], 'Internal: A, LAN: B, WAN: ?');

		// a file that is no JSON leaves the rows as they were, and the box keeps refreshing
		device(`echo 'not json {' > ${BOARD_FILE}`);
		await page.waitForTimeout(2 * POLL_MS);
		v = await serial(page);
		assert.equal(v['Hardware MAC'], 'Internal: A, LAN: B, WAN: ?');

		device(`: > ${BOARD_FILE}`);
		await until(page, serial, (x) => x['Serial Number'] == '?');

		device(`printf '{"serial_number":"<b>S&amp;1</b>"}' > ${BOARD_FILE}`);
		await until(page, serial, (x) => x['Serial Number'] == '<b>S&amp;1</b>');
		assert.equal(await section(page, 'System').locator('td b').count(), 0);
	} finally {
		device(`printf '%s' '${saved.replace(/'/g, "'\\''")}' > ${BOARD_FILE}`);
	}
	await until(page, serial, (x) => x['Serial Number'] == 'S0001');
});

test('Cellular Networks: the daemon\'s modems, modem 1 first, between Memory and Network', async () => {
	const page = await overview(session.page);
	const boxes = await until(page, modemBoxes, (b) => b.length == 2);
	assert.deepEqual(await shownSections(page), ['System', 'Memory', 'Cellular Networks', 'Network']);
	const records = JSON.parse(JSON.parse(device('ubus call cellular status')).message);
	assert.deepEqual(boxes.map((b) => b.head), ['LTE1', 'LTE2']);
	records.forEach((m, i) => {
		assert.deepEqual(boxes[i].items, [
			`Operator: ${m.plmn_description}-${m.plmn_code}`,
			`Registration: ${m.registration}`,
			`ROAMING: ${m.roaming == 'true' ? 'ROAMING' : 'HOME'}`,
			`Type: ${m.net_type}`,
			`Signal Strength: ${m.rssi} rssi`,
			`Data: ${m.data_connectivity}`,
			`IMEI: ${m.imei}`,
			`SIM: ${m.sim_status}`,
		]);
	});
	// the simulated modems: home on modem 1, roaming on an operator named with markup on modem 2
	assert.equal(boxes[0].items[2], 'ROAMING: HOME');
	assert.equal(boxes[1].items[2], 'ROAMING: ROAMING');
	// the daemon keeps the modem's quotes
	assert.equal(boxes[1].items[0], 'Operator: "<i>Net & Co</i>"-"26202"');
	assert.equal(boxes[0].items[4], 'Signal Strength: -71 rssi');
	assert.equal(boxes[0].icon, 'signal-0-25.png');
	assert.equal(boxes[0].tooltip, 'Signal: -71 dBm');
	await page.screenshot({ path: `${process.env.SCREENSHOTS}/status.png`, fullPage: true });
});

test('Cellular Networks: icons by signal, operator and roaming texts, names shown literally', async () => {
	const page = session.page;
	const rssi = [-90, -89, -70, -61, -60, -50, 0];
	const icons = ['signal-0', 'signal-0-25', 'signal-25-50', 'signal-25-50', 'signal-50-75', 'signal-75-100', 'signal-75-100'];
	const modems = rssi.map((r, i) => ({
		device: i == 0 ? '<b>LTE</b> & co' : `M${i}`, rssi: r, plmn_description: '', plmn_code: '',
		roaming: ['true', 'false', 'TRUE', ''][i % 4], registration: 'registered home', net_type: 'LTE',
		data_connectivity: 'connected', imei: '1', sim_status: 'ready',
	}));
	delete modems[1].registration;
	delete modems[2].roaming;
	const stop = await rewriteCalls(page, 'cellular', 'status', () => [0, { message: JSON.stringify(modems) }]);
	await overview(page);
	const boxes = await until(page, modemBoxes, (b) => b.length == modems.length);
	assert.deepEqual(boxes.map((b) => b.icon), icons.map((i) => `${i}.png`));
	assert.equal(boxes[0].head, '<b>LTE</b> & co');
	assert.equal(boxes[0].headHasMarkup, false);
	assert.deepEqual(boxes.slice(0, 4).map((b) => b.items.find((t) => t.startsWith('ROAMING'))),
		['ROAMING: ROAMING', 'ROAMING: HOME', 'ROAMING: HOME', 'ROAMING: HOME']);
	assert.equal(boxes[0].items[0], 'Operator: -');
	assert.equal(boxes[1].items.some((t) => t.startsWith('Registration')), false);

	// a message that is no JSON leaves the boxes as they were, the other boxes go on
	await stop();
	const stop2 = await rewriteCalls(page, 'cellular', 'status', () => [0, { message: '[{"device": "broken' }]);
	await page.waitForTimeout(2 * POLL_MS);
	assert.equal((await modemBoxes(page)).length, modems.length);
	assert.ok((await shownSections(page)).includes('Network'));
	await stop2();
});

test('Cellular Networks: the tooltip gives a dBm figure only for a number', async () => {
	const page = session.page;
	const cases = [[-71, 'Signal: -71 dBm'], [0, 'Signal: 0 dBm'], [undefined, 'Signal: -'], [null, 'Signal: -'],
		['-71', 'Signal: -'], ['', 'Signal: -'], ['weak', 'Signal: -']];
	const modems = cases.map(([rssi], i) => ({ device: `M${i}`, rssi, plmn_description: 'Op', plmn_code: '1' }));
	const stop = await rewriteCalls(page, 'cellular', 'status', () => [0, { message: JSON.stringify(modems) }]);
	await overview(page);
	const boxes = await until(page, modemBoxes, (b) => b.length == modems.length);
	assert.deepEqual(boxes.map((b) => b.tooltip), cases.map(([, tip]) => tip));
	await stop();
});

test('Cellular Networks: names without blanks break inside their box, whole, at every screen width', async () => {
	const page = session.page;
	const long = (c) => c.repeat(400);
	const modems = [
		{ device: long('D'), plmn_description: long('O'), plmn_code: long('7'), rssi: -71, imei: long('1') },
		{ device: 'LTE2', plmn_description: 'Net', plmn_code: '26202', rssi: -60, imei: '35' },
	];
	const stop = await rewriteCalls(page, 'cellular', 'status', () => [0, { message: JSON.stringify(modems) }]);
	try {
		for (const width of [1920, 1152, 400]) {
			await page.setViewportSize({ width, height: 900 });
			await overview(page);
			const boxes = await until(page, modemBoxes, (b) => b.length == 2);
			assert.equal(boxes[0].head, long('D'));
			assert.equal(boxes[0].items[0], `Operator: ${long('O')}-${long('7')}`);
			assert.equal(boxes[0].items.find((t) => t.startsWith('IMEI')), `IMEI: ${long('1')}`);
			const seen = await section(page, 'Cellular Networks').evaluate((sec) => {
				const out = [];
				for (const box of sec.querySelectorAll('.ifacebox')) {
					const r = box.getBoundingClientRect();
					for (const t of box.querySelectorAll('strong, .nowrap, .ifacebadge')) {
						const e = t.getBoundingClientRect();
						if (e.left < r.left - 0.5 || e.right > r.right + 0.5)
							out.push(`${t.className || t.tagName} ${Math.round(e.right - r.right)} px out of its box`);
					}
				}
				const a = sec.querySelectorAll('.ifacebox');
				if (a[0].getBoundingClientRect().right > a[1].getBoundingClientRect().left &&
					a[0].getBoundingClientRect().top == a[1].getBoundingClientRect().top)
					out.push('the boxes overlap');
				return { out, pageWidth: document.documentElement.scrollWidth, view: window.innerWidth };
			});
			assert.deepEqual(seen.out, [], `at ${width}`);
			assert.ok(seen.pageWidth <= seen.view, `at ${width}: the page is ${seen.pageWidth} px wide`);
			await page.waitForSelector('.main > .loading', { state: 'hidden' });
			await section(page, 'Cellular Networks').screenshot({ path: `${process.env.SCREENSHOTS}/long-names-${width}.png` });
		}
	} finally {
		await stop();
		await page.setViewportSize({ width: 1280, height: 720 });
	}
});

test('without their grants the panel never shows and the board rows show "?"; without the daemon no panel', async () => {
	const acl = '/usr/share/rpcd/acl.d/luci-base.json';
	const saved = device(`cat ${acl}`);
	try {
		device(`sed -i -e '/"cellular": \\[ "status" \\]/d' -e '/"\\/var\\/vamo_board_info.json"/d' ${acl} && ` +
			'/etc/init.d/rpcd restart && sleep 1');
		const page = await freshPage();
		await overview(page);
		await page.waitForTimeout(2 * POLL_MS + 1000);
		assert.deepEqual((await shownSections(page)).filter((t) => t == 'Cellular Networks'), []);
		const value = Object.fromEntries(await systemRows(page));
		assert.equal(value['Serial Number'], '?');
		assert.equal(value['Hardware MAC'], 'Internal: ?, LAN: ?, WAN: ?');
		await page.context().close();
	} finally {
		device(`printf '%s' '${saved.replace(/'/g, "'\\''")}' > ${acl} && /etc/init.d/rpcd restart && sleep 1`);
	}
	device('/etc/init.d/cellulard stop');
	try {
		const page = await freshPage();
		await overview(page);
		await page.waitForTimeout(2 * POLL_MS + 1000);
		assert.ok(!(await shownSections(page)).includes('Cellular Networks'));
		assert.ok((await shownSections(page)).includes('System'));
		await page.context().close();
	} finally {
		device('/etc/init.d/cellulard start');
	}
});
