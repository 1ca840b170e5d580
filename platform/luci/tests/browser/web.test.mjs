// The web interface as an administrator meets it, in Debian's Chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { openPage, webUrl } from '../../../../tests/browser/lib/browser.mjs';

let session;
before(async () => { session = await openPage(); });
after(async () => { await session.close(); });

function onDevice(cmd) {
	return execFileSync(process.env.VAMO_VDEV, ['--name', process.env.VAMO_VDEV_NAME, 'exec', cmd], { encoding: 'utf8' });
}

async function waitFor(fn, what, timeout = 20000) {
	const end = Date.now() + timeout;
	for (;;) {
		if (fn()) return;
		if (Date.now() > end) throw new Error(`${what}: not met in ${timeout} ms`);
		await new Promise((r) => setTimeout(r, 250));
	}
}

async function logIn(password = process.env.ROOT_PASSWORD) {
	const { page } = session;
	await page.goto(webUrl('/cgi-bin/luci/'));
	await page.fill('#luci_username', 'root');
	await page.fill('#luci_password', password);
	await Promise.all([page.waitForNavigation(), page.click('input[type=submit][value=Login]')]);
	return page;
}

async function open(page, ...path) {
	const url = await page.evaluate((p) => L.url(...p), path);
	await page.goto(webUrl(url));
	await page.waitForFunction(() => window.L && document.readyState === 'complete');
}

// [status, data?] of a call in the page's session.
async function ubusCall(page, object, method, args) {
	return page.evaluate(async (p) => {
		const r = await fetch(L.env.ubuspath, { method: 'POST', body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'call',
			params: [L.env.sessionid, ...p] }) });
		return (await r.json()).result;
	}, [object, method, args]);
}

// The session's staged changes of a package, asked of rpcd from the page.
async function staged(page, config) {
	return (await ubusCall(page, 'uci', 'changes', { config }))[1].changes || [];
}

test('a wrong password gives the login form again with the error', async () => {
	const page = await logIn('not-the-password');
	assert.match(await page.textContent('body'), /Invalid username and\/or password! Please try again\./);
	assert.equal(await page.inputValue('#luci_username'), 'root');
	assert.equal(await page.$('#topmenu a'), null);
});

test('the overview draws its includes in file-name order, polls them, then shows the legacy ones', async () => {
	const page = await logIn();
	assert.match(page.url(), /\/cgi-bin\/luci\/;stok=[0-9a-f]{32}\/$/);
	await page.waitForSelector('#probe15');
	const titles = await page.$$eval('#view .cbi-section', (s) => s.filter((x) => x.style.display !== 'none')
		.map((x) => x.querySelector('h3').textContent));
	assert.deepEqual(titles, ['System', 'Probe 15', 'Memory', 'Network']);
	// markup characters of an include's text stay text
	const first = +(await page.textContent('#probe15')).match(/^<b>load (\d+)<\/b>$/)[1];
	assert.equal(await page.$eval('#legacy-probe', (e) => e.closest('.includes').style.display), '');
	assert.equal(await page.textContent('#legacy-probe'), '<legacy & include>');
	// the next poll step loads and draws again
	await page.waitForFunction((n) => document.getElementById('probe15').textContent === `<b>load ${n + 1}</b>`, first, { timeout: 15000 });
	const cookies = await page.context().cookies();
	const sysauth = cookies.find((c) => c.name === 'sysauth');
	assert.ok(sysauth && sysauth.httpOnly && sysauth.sameSite === 'Strict');
});

test('a POST without the session token is refused and stages nothing', async () => {
	const { page } = session;
	await open(page, 'admin', 'webtest');
	for (const token of [null, 'f'.repeat(32)]) {
		const res = await page.evaluate(async (t) => {
			const body = new URLSearchParams({ 'cbi.submit': '1', 'cbid.webtest.main.value': 'forged' });
			if (t) body.set('token', t);
			const r = await fetch(location.href, { method: 'POST', body });
			return [r.status, await r.text()];
		}, token);
		assert.deepEqual(res, [403, 'Invalid token']);
	}
	assert.deepEqual(await staged(page, 'webtest'), []);
	// an address holding a form's fields (a link, a preloaded page) submits nothing
	for (const query of ['cbi.submit=1&cbid.webtest.main.value=forged&cbi.apply=1', 'cbi.submit=1&cbi.cts.webtest.rule.=Add']) {
		for (const where of [['admin', 'webtest'], ['admin', 'webtest', 'sections']]) {
			await page.goto(webUrl(await page.evaluate((p) => L.url(...p), where) + '?' + query));
			assert.ok(await page.$('form[name="cbi"]'), where.join('/'));
		}
	}
	assert.deepEqual(await staged(page, 'webtest'), []);
});

test('the form: conditions, a dynamic list, Save stages, Save & Apply commits and reloads the service', async () => {
	const { page } = session;
	await open(page, 'admin', 'webtest');
	assert.equal(await page.inputValue('#cbid\\.webtest\\.main\\.value'), 'original');
	assert.equal(await page.$('#cbid\\.webtest\\.main\\.extra'), null);
	await page.selectOption('#cbid\\.webtest\\.main\\.mode', 'b');
	await page.waitForSelector('#cbid\\.webtest\\.main\\.extra');
	await page.selectOption('#cbid\\.webtest\\.main\\.mode', 'a');
	await page.waitForSelector('#cbid\\.webtest\\.main\\.extra', { state: 'detached' });
	await page.selectOption('#cbid\\.webtest\\.main\\.mode', 'b');
	await page.fill('#cbid\\.webtest\\.main\\.extra', 'e1');
	await page.fill('#cbid\\.webtest\\.main\\.value', 'changed');
	// two entries of the list: "+" and Enter each add one
	await page.fill('#cbid\\.webtest\\.main\\.dns .add-item input[type=text]', '1.1.1.1');
	await page.click('#cbid\\.webtest\\.main\\.dns .add-item .cbi-button-add');
	await page.fill('#cbid\\.webtest\\.main\\.dns .add-item input[type=text]', '8.8.8.8');
	await page.press('#cbid\\.webtest\\.main\\.dns .add-item input[type=text]', 'Enter');
	// several choices of a drop-down, stored in list order
	await page.click('.cbi-dropdown[data-name="cbid.webtest.main.days"]');
	await page.click('.cbi-dropdown li[data-value="fri"]');
	await page.click('.cbi-dropdown li[data-value="mon"]');
	assert.equal(await page.textContent('.cbi-dropdown .preview'), 'MON, FRI');
	await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.save"]')]);

	assert.deepEqual(await page.$$eval('#cbid\\.webtest\\.main\\.dns .item input[type=text]', (l) => l.map((i) => i.value)), ['1.1.1.1', '8.8.8.8']);
	assert.match(onDevice('cat /etc/config/webtest'), /option value 'original'/);
	const changes = await staged(page, 'webtest');
	assert.deepEqual(changes.map((c) => c.slice(0, 3).join(' ')).sort(),
		['list-add main dns', 'list-add main dns', 'set main days', 'set main extra', 'set main mode', 'set main value'].sort());
	await page.waitForSelector('span[data-indicator="uci-changes"]');
	assert.equal(onDevice('cat /tmp/webtest.hook 2>/dev/null; true'), '');

	await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.apply"]')]);
	await waitFor(() => /option value 'changed'/.test(onDevice('cat /etc/config/webtest')), 'commit');
	const conf = onDevice('cat /etc/config/webtest');
	assert.match(conf, /option extra 'e1'/);
	assert.match(conf, /option days 'mon,fri'/);
	assert.match(conf, /list dns '1\.1\.1\.1'\s+list dns '8\.8\.8\.8'/);
	assert.equal(onDevice('cat /tmp/webtest.hook'), 'changed\n');
	await waitFor(() => /reloaded/.test(onDevice('cat /tmp/webtest.reloads 2>/dev/null; true')), 'reload trigger');
	await page.waitForFunction(() => /Configuration changes applied/.test(document.body.textContent), null, { timeout: 20000 });
	await page.screenshot({ path: `${process.env.SCREENSHOT_DIR || '/tmp'}/form.png` });
});

test('an invalid value is flagged in the browser and refused by the server, the others staged', async () => {
	const { page } = session;
	await open(page, 'admin', 'webtest');
	await page.fill('#cbid\\.webtest\\.main\\.port', '99999');
	await page.fill('#cbid\\.webtest\\.main\\.value', 'again');
	let alerted = null;
	page.once('dialog', (d) => { alerted = d.message(); d.dismiss(); });
	await page.click('input[name="cbi.save"]');
	await waitFor(() => alerted !== null, 'browser check');
	assert.equal(alerted, 'Some fields are invalid, cannot save values!');
	// past the browser's check, as a page without scripts would send it
	await Promise.all([page.waitForNavigation(), page.evaluate(() => document.forms.cbi.submit())]);
	assert.match(await page.textContent('.cbi-section-error'), /One or more fields contain invalid values!/);
	assert.equal(await page.inputValue('#cbid\\.webtest\\.main\\.port'), '99999');
	assert.ok(await page.$eval('#cbid\\.webtest\\.main\\.port', (e) => e.classList.contains('cbi-input-invalid')));
	assert.deepEqual((await staged(page, 'webtest')).map((c) => c.slice(0, 4).join(' ')), ['set main value again']);
	assert.doesNotMatch(onDevice('cat /etc/config/webtest'), /port/);
});

test('the file widget browses its folder, uploads into it and picks a file', async () => {
	const { page } = session;
	await open(page, 'admin', 'webtest');
	const widget = '#cbi-webtest-main-key .cbi-filebrowser-widget';
	await page.click(`${widget} button:text("Select file…")`);
	await page.waitForSelector(`${widget} li.file a:text("ca.pem")`);
	await page.setInputFiles(`${widget} input[type=file]`, { name: 'up.key', mimeType: 'text/plain', buffer: Buffer.from('uploaded key\n') });
	await page.waitForSelector(`${widget} li.file a:text("up.key")`);
	assert.equal(await page.textContent(`${widget} .cbi-filebrowser-value`), '/etc/webtest/up.key');
	assert.equal(onDevice('cat /etc/webtest/up.key'), 'uploaded key\n');
	await page.click(`${widget} li.file a:text("ca.pem")`);
	assert.equal(await page.inputValue('#cbid\\.webtest\\.main\\.key'), '/etc/webtest/ca.pem');
	await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.save"]')]);
	assert.ok((await staged(page, 'webtest')).some((c) => c.join(' ') === 'set main key /etc/webtest/ca.pem'));
	// a stored path whose file is gone shows as empty
	onDevice('rm /etc/webtest/ca.pem');
	await open(page, 'admin', 'webtest');
	assert.equal(await page.inputValue('#cbid\\.webtest\\.main\\.key'), '');
});

test('a controller\'s list page adds a row; its Edit button opens the edit page by argument', async () => {
	const { page } = session;
	await open(page, 'admin', 'webtest', 'sections');
	assert.match(await page.textContent('.cbi-section-descr'), /Each rule on its own row\./);
	assert.deepEqual(await page.$$eval('.cbi-section-table-titles th', (t) => t.map((x) => x.textContent.trim())), ['Host', 'On', '']);
	assert.deepEqual(await page.$$eval('.cbi-section-table-descr th', (t) => t.map((x) => x.textContent.trim())), ['Where the rule points', '', '']);
	assert.ok(await page.$('tr.placeholder'));
	await Promise.all([page.waitForNavigation(), page.click('input.cbi-button-add[name="cbi.cts.webtest.rule."]')]);
	const rows = await page.$$('tr.cbi-section-table-row:not(.placeholder)');
	assert.equal(rows.length, 1);
	assert.equal((await rows[0].$eval('td', (td) => td.textContent)).trim(), '-');
	await Promise.all([page.waitForNavigation(), rows[0].$eval('.cbi-button-edit', (b) => b.click())]);
	const sid = page.url().match(/\/admin\/webtest\/sections\/([^/]+)$/)[1];
	assert.match(await page.textContent('legend'), new RegExp(`Rule ${sid}`));
	await page.fill(`#cbid\\.webtest\\.${sid}\\.host`, 'gw.example');
	await Promise.all([page.waitForNavigation(), page.click('input[name="cbi.save"]')]);
	assert.ok(await page.$('input[value="Back to Overview"]'));
	await Promise.all([page.waitForNavigation(), page.click('input[value="Back to Overview"]')]);
	assert.equal((await page.textContent('tr.cbi-section-table-row td')).trim(), 'gw.example');
	// an argument naming no rule draws no section
	await open(page, 'admin', 'webtest', 'sections', 'nosuchrule');
	assert.equal(await page.$('legend'), null);
});

test('a browser-side view reads the bus through rpc.declare; a refused call rejects', async () => {
	const { page } = session;
	await open(page, 'admin', 'webtest', 'rpc');
	await page.waitForSelector('#default');
	const hostname = onDevice('cat /proc/sys/kernel/hostname').trim();
	assert.equal(await page.textContent('#board'), hostname);
	assert.equal(await page.textContent('#expect'), hostname);
	assert.equal(await page.textContent('#denied'), 'rejected PermissionError');
	assert.equal(await page.textContent('#missing'), 'resolved 4');
	assert.equal(await page.textContent('#default'), 'default');
});

test('an unknown page answers that no page is registered', async () => {
	const { page } = session;
	const url = await page.evaluate(() => L.url('admin', 'nosuch', 'page'));
	const res = await page.goto(webUrl(url));
	assert.equal(res.status(), 404);
	assert.match(await page.textContent('body'), /No page is registered at '\/admin\/nosuch\/page'\./);
});

test('the pages below the current page are its tabs, by order, the current one active; a group\'s pages are not', async () => {
	const { page } = session;
	const tabs = () => page.$$eval('#tabmenu > li', (l) => l.map((t) => [t.textContent.trim(), t.classList.contains('active')]));
	await open(page, 'admin', 'webtest', 'pages');
	assert.deepEqual(await tabs(), [['First', true], ['Second', false]]);
	await Promise.all([page.waitForNavigation(), page.click('#tabmenu a:text-is("Second")')]);
	assert.match(page.url(), /\/admin\/webtest\/pages\/second$/);
	assert.deepEqual(await tabs(), [['First', false], ['Second', true]]);
	// a page with nothing below it has no tab row
	await open(page, 'admin', 'webtest', 'rpc');
	assert.deepEqual(await tabs(), []);
	// the pages the theme must reach this way
	onDevice('touch /etc/config/ipsec && uci set ipsec.site=remote && uci commit ipsec');
	for (const [shot, ...path] of [['auto-reboot', 'services', 'auto-reboot'], ['periodic-reboot', 'services', 'auto-reboot', 'periodic-reboot'],
		['ipsec-list', 'services', 'vpn'], ['ipsec-edit', 'services', 'vpn', 'ipsec', 'site']]) {
		await open(page, 'admin', ...path);
		await page.screenshot({ path: `${process.env.SCREENSHOT_DIR || '/tmp'}/${shot}.png`, fullPage: true });
	}
});

// Every page of the menus draws without an error.
const pages = [
	['status', 'iptables'], ['status', 'routes'], ['status', 'syslog'], ['status', 'dmesg'], ['status', 'processes'],
	['status', 'realtime'], ['system', 'system'], ['system', 'admin'], ['system', 'startup'], ['system', 'crontab'],
	['system', 'mounts'], ['system', 'leds'], ['system', 'flash'], ['system', 'reboot'], ['network', 'network'],
	['network', 'dhcp'], ['network', 'hosts'], ['network', 'routes'], ['network', 'diagnostics'],
];
for (const p of pages) {
	test(`the page ${p.join('/')} draws`, async () => {
		const { page } = session;
		const errors = [];
		const onError = (e) => errors.push(e.message);
		page.on('pageerror', onError);
		await open(page, 'admin', ...p);
		await page.waitForFunction(() => !document.querySelector('#view > .spinning'), null, { timeout: 10000 });
		page.off('pageerror', onError);
		assert.equal(await page.$('#view .alert-message.error'), null, await page.textContent('#view'));
		assert.deepEqual(errors, []);
	});
}

// What the pages show is what the device gives.
test('System Log, Kernel Log and Routes show what logread, dmesg and ip give', async () => {
	const { page } = session;
	const marker = `webtest-line-${process.pid}`;
	onDevice(`logger -t webtest ${marker}`);
	const shown = async (path, selector) => {
		await open(page, 'admin', ...path);
		await page.waitForSelector(selector);
		return page.$eval(selector, (e) => e.value !== undefined ? e.value : e.textContent);
	};
	assert.match(await shown(['status', 'syslog'], '#syslog'), new RegExp(`webtest: ${marker}`));
	// dmesg runs as dmesg; where the machine keeps its kernel's log from the
	// device, what it says about that is shown
	const dmesg = onDevice('dmesg -r 2>&1; true').trim().split('\n')[0].replace(/^<\d+>/, '');
	assert.ok(dmesg !== '');
	assert.ok((await shown(['status', 'dmesg'], '#syslog')).includes(dmesg), dmesg);
	const route = onDevice('ip -4 route show table all').trim().split('\n')[0].replace(/\s+/g, ' ').trim();
	await shown(['status', 'routes'], '#view .cbi-section');
	const v4 = await page.$eval('#view .cbi-section', (s) => [...s.querySelectorAll('tr')].map((r) =>
		[...r.cells].map((c) => c.textContent).join(' ').replace(/\s+/g, ' ').trim()));
	assert.ok(v4.includes(route), `${route} in ${JSON.stringify(v4)}`);
});

test('Diagnostics pings the loopback by its name', async () => {
	const { page } = session;
	await open(page, 'admin', 'network', 'diagnostics');
	await page.waitForSelector('#ping_host');
	assert.equal(await page.inputValue('#ping_host'), 'localhost');
	await page.click('button:text("Ping")');
	await page.waitForFunction(() => /packet loss/.test(document.getElementById('diag-output').textContent), null, { timeout: 30000 });
	assert.match(await page.textContent('#diag-output'), /^PING localhost \(.*5 packets transmitted, 5 packets received, 0% packet loss/s);
});

test('Processes ends the process whose Kill is clicked', async () => {
	const { page } = session;
	const pid = onDevice('setsid sleep 1000 </dev/null >/dev/null 2>&1 & echo $!').trim();
	const state = () => onDevice(`sed -n 's/^[0-9]* ([^)]*) \\(.\\).*/\\1/p' /proc/${pid}/stat 2>/dev/null; true`).trim();
	try {
		assert.match(state(), /^[RS]$/);
		await open(page, 'admin', 'status', 'processes');
		await page.waitForSelector('#processes');
		const row = page.locator('#processes tr', { has: page.locator(`td:text-is("${pid}")`) });
		await row.locator('button:text("Kill")').click();
		await waitFor(() => ['', 'Z'].includes(state()), 'the process ended');
	} finally {
		onDevice(`kill -9 ${pid} 2>/dev/null; true`);
	}
});

test('LED Configuration offers the device\'s LEDs and stages the one chosen', async () => {
	const { page } = session;
	const leds = onDevice('ls /sys/class/leds').trim().split(/\s+/).sort();
	assert.ok(leds.length > 0);
	await open(page, 'admin', 'system', 'leds');
	await page.waitForSelector('select[id$=".sysfs"]');
	const selects = await page.$$eval('select[id$=".sysfs"]', (l) => l.map((s) => [s.id, s.value, [...s.options].map((o) => o.value)]));
	for (const [id, value, options] of selects) {
		assert.deepEqual(options, leds, id);
		assert.equal(value, onDevice(`uci get system.${id.split('.')[2]}.sysfs`).trim(), id);
	}
	const [id] = selects[0];
	const other = leds.find((l) => l !== selects[0][1]);
	await page.selectOption(`select[id="${id}"]`, other);
	await page.click('.cbi-page-actions button:text-is("Save")');
	const want = ['set', id.split('.')[2], 'sysfs', other].join(' ');
	const end = Date.now() + 10000;
	while (!(await staged(page, 'system')).some((c) => c.join(' ') === want)) {
		assert.ok(Date.now() < end, `${want} staged`);
		await new Promise((r) => setTimeout(r, 250));
	}
	assert.deepEqual(await ubusCall(page, 'uci', 'revert', { config: 'system' }), [0]);
});

test('Interfaces stops and restarts an interface', async () => {
	const { page } = session;
	const up = () => JSON.parse(onDevice('ubus call network.interface.lan status')).up;
	assert.equal(up(), true);
	await open(page, 'admin', 'network', 'network');
	await page.waitForSelector('#cbi-network-lan');
	await Promise.all([page.waitForNavigation(), page.click('#cbi-network-lan button:text("Stop")')]);
	await waitFor(() => up() === false, 'lan down');
	await page.waitForSelector('#cbi-network-lan');
	await Promise.all([page.waitForNavigation(), page.click('#cbi-network-lan button:text("Restart")')]);
	await waitFor(() => up() === true, 'lan up');
});

test('Mount Points shows each file system\'s use, Scheduled Tasks the crontab', async () => {
	const { page } = session;
	await open(page, 'admin', 'system', 'mounts');
	await page.waitForSelector('#mounts tr:nth-child(2)');
	const root = await page.$$eval('#mounts tr', (l) => l.map((r) => [...r.cells].map((c) => c.textContent)).find((c) => c[1] === '/'));
	const [, size, used] = onDevice('df -P -k /').trim().split('\n')[1].split(/\s+/).map(Number);
	assert.ok(Math.abs(parseFloat(root[3]) - 100 * used / size) < 1, `${root} against ${used} of ${size} KiB`);
	assert.doesNotMatch(root[2], /^0\.00 B/);
	onDevice('echo "# webtest $PPID" > /etc/crontabs/root');
	try {
		const text = onDevice('cat /etc/crontabs/root');
		await open(page, 'admin', 'system', 'crontab');
		const area = await page.waitForSelector('#crontab');
		assert.equal(await area.inputValue(), text);
	} finally {
		onDevice('rm -f /etc/crontabs/root');
	}
});

test('System shows the device\'s local time, in its time zone', async () => {
	const { page } = session;
	// the board's zone is not UTC, or this would show nothing
	assert.notEqual(onDevice('date +%z').trim(), '+0000');
	await open(page, 'admin', 'system', 'system');
	const field = await page.waitForSelector('div[id$="._systime"]');
	const device = onDevice("date '+%Y-%m-%d %H:%M:%S'").trim();
	const seconds = (t) => Date.parse(t.replace(' ', 'T') + 'Z') / 1000;
	const shown = (await field.textContent()).trim();
	assert.ok(Math.abs(seconds(shown) - seconds(device)) < 120, `${shown} against ${device}`);
});

test('the interface table has its row actions and the add button; the system page offers the designs', async () => {
	const { page } = session;
	await open(page, 'admin', 'network', 'network');
	await page.waitForSelector('#cbi-network-lan');
	assert.deepEqual(await page.$$eval('#cbi-network-lan .cbi-section-actions button', (b) => b.map((x) => x.textContent)),
		['Restart', 'Stop', 'Edit', 'Delete']);
	assert.ok(await page.$('button:text("Add new interface...")'));
	await open(page, 'admin', 'system', 'system');
	await page.waitForSelector('li[data-tab="language"]');
	assert.deepEqual(await page.$$eval('select[id$="._mediaurlbase"] option', (o) => o.map((x) => [x.value, x.textContent])),
		[['/luci-static/bootstrap', 'Bootstrap']]);
});

test('logout ends the session: its address gives the login form', async () => {
	const { page } = session;
	await open(page, 'admin', 'status', 'overview');
	const old = page.url();
	await Promise.all([page.waitForNavigation(), page.click('#topmenu a:text("Logout")')]);
	await page.waitForSelector('#luci_password');
	await page.goto(old);
	assert.ok(await page.$('#luci_password'));
	// markup in the address stays inside the page's data
	await page.goto(webUrl('/cgi-bin/luci/%3C!--%3Cscript%3E'));
	assert.equal(await page.evaluate(() => typeof L), 'object');
	assert.deepEqual(await page.evaluate(() => L.env.requestpath), ['<!--<script>']);
	assert.ok(await page.isVisible('#luci_password'));
});
