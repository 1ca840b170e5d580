// The advanced menu as an administrator meets it: the side menu and the
// pages that exist only while it is on, switched over the bus.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../tests/browser/lib/browser.mjs';
import { device, logIn, pageUrl } from '../../../tests/browser/lib/device.mjs';

const FLAG = '/var/advanced_menu';

const NORMAL = {
	Status: ['Overview', 'Firewall', 'Routes', 'System Log', 'Realtime Graphs'],
	System: ['System', 'Administration', 'Scheduled Tasks', 'Backup / Flash Firmware', 'Reboot'],
	Network: ['Interfaces', 'DHCP and DNS', 'Hostnames', 'Static Routes', 'Diagnostics'],
};
const ADVANCED = {
	Status: ['Overview', 'Firewall', 'Routes', 'System Log', 'Kernel Log', 'Processes', 'Realtime Graphs'],
	System: ['System', 'Administration', 'Startup', 'Scheduled Tasks', 'Mount Points', 'LED Configuration',
		'Backup / Flash Firmware', 'Reboot'],
	Network: ['Interfaces', 'Switch', 'DHCP and DNS', 'Hostnames', 'Static Routes', 'Diagnostics'],
};
// Only the Switch entry follows a flag made by hand (or a directory) at once.
const SWITCH_ONLY = { ...NORMAL, Network: ADVANCED.Network };

let session;
before(async () => {
	session = await openPage();
	await logIn(session.page);
});
after(async () => {
	device(`rm -rf ${FLAG}`);
	await session.close();
});

// The side menu's groups with their entries, as shown.
async function menu() {
	const { page } = session;
	await page.goto(pageUrl(page, 'admin/status/overview'));
	await page.waitForSelector('.main-left .nav');
	const groups = await page.$$eval('.main-left .nav > li.slide', (list) => list.map((li) => [
		li.querySelector('a.menu').textContent,
		Array.from(li.querySelectorAll('.slide-menu a'), (a) => a.textContent)]));
	return Object.fromEntries(groups.filter(([name]) => ['Status', 'System', 'Network'].includes(name)));
}

async function pageText(path) {
	const { page } = session;
	await page.goto(pageUrl(page, path));
	return page.textContent('body');
}

function enabled() {
	return JSON.parse(device('ubus call luci isAdvancedMenuEnabled')).result;
}

test('off after boot: the six entries are absent and their pages not registered', async () => {
	assert.equal(enabled(), false);
	assert.deepEqual(await menu(), NORMAL);
	assert.match(await pageText('admin/status/dmesg'), /No page is registered/);
	assert.match(await pageText('admin/network/switch'), /No page is registered/);
});

test('one toggle brings the entries in at their places, a second takes them out', async () => {
	device('ubus call luci toggleAdvancedMenu');
	assert.deepEqual(await menu(), ADVANCED);
	assert.doesNotMatch(await pageText('admin/status/dmesg'), /No page is registered/);
	await session.page.screenshot({ path: `${process.env.SCREENSHOTS}/menu-advanced.png` });
	device('ubus call luci toggleAdvancedMenu');
	assert.deepEqual(await menu(), NORMAL);
});

test('a flag made by hand: Switch at once, the menu files\' entries once the cache is gone', async () => {
	await menu(); // the menu cache is built with the flag absent
	device(`touch ${FLAG}`);
	assert.deepEqual(await menu(), SWITCH_ONLY);
	device('rm -rf /tmp/luci-*');
	assert.deepEqual(await menu(), ADVANCED);
	device(`rm -f ${FLAG} && rm -rf /tmp/luci-*`);
	assert.deepEqual(await menu(), NORMAL);
});

test('a directory at the flag path is on for the bus and Switch, not for the menu files', async () => {
	device(`mkdir ${FLAG} && rm -rf /tmp/luci-*`);
	assert.equal(enabled(), true);
	assert.deepEqual(await menu(), SWITCH_ONLY);
	assert.match(await pageText('admin/status/dmesg'), /No page is registered/);
	device(`rmdir ${FLAG} && rm -rf /tmp/luci-*`);
});
