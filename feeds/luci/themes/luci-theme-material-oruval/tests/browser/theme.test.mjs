// The Material theme in Debian's Chromium: head, header bar, footer, the
// brand's colours, the small-screen steps and the menu script on jQuery.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { openPage, webUrl } from '../../../../../../tests/browser/lib/browser.mjs';
import { device, logIn, pageUrl } from '../../../../../../tests/browser/lib/device.mjs';

import { loaded } from './material.mjs';

const BUILD = '?v=git-20.169.33769-9e01c18';
const HOST = 'Vamo';
// the brand's home page, a setting of the board's identity
const HOME = readFileSync(`${process.env.VAMO_SOURCE}/board/base-files/identity.conf`, 'utf8')
	.match(/^VAMO_HOME_URL=(.*)$/m)[1];

let session;
before(async () => { session = await openPage(); });
after(async () => { await session.close(); });

test('before login: bare address to the login page, logo to "#", the footer line, the theme\'s files', async () => {
	const { page } = session;
	await page.goto(webUrl('/'));
	await page.waitForSelector('#luci_password');
	await loaded(page);
	assert.equal(await page.getAttribute('#logo', 'href'), '#');
	assert.equal(await page.getAttribute('#logo img', 'alt'), 'Vamo');
	assert.match(await page.getAttribute('#logo img', 'src'), /^\/luci-static\/material\/brand\.png$/);
	assert.equal(await page.textContent('header a.brand'), HOST);
	assert.equal(await page.$('header .showSide'), null);
	assert.ok(await page.evaluate(() => document.body.classList.contains('node-main-login')));
	assert.equal(await page.textContent('footer.mobile-hide > a'), 'Powered by Oruval Vamo Platform');
	assert.equal(await page.getAttribute('footer.mobile-hide > a', 'href'), HOME);
	assert.equal(await page.$('footer > a #modemenu'), null);
	assert.ok(await page.$('footer > #modemenu'));
	assert.equal(await page.evaluate(() => jQuery.fn.jquery), '3.3.1');
	const head = await page.evaluate(() => ({
		sheets: Array.from(document.querySelectorAll('link[rel=stylesheet]'), (l) => l.getAttribute('href')),
		scripts: Array.from(document.querySelectorAll('script[src*="/luci-static/material/"]'), (s) => s.getAttribute('src')),
		icon: document.querySelector('link[rel="shortcut icon"]').getAttribute('href'),
		themeColor: document.querySelector('meta[name=theme-color]').content,
		tileColor: document.querySelector('meta[name=msapplication-TileColor]').content,
		appName: document.querySelector('meta[name=application-name]').content,
	}));
	assert.deepEqual(head.sheets, [`/luci-static/material/cascade.css${BUILD}`]);
	assert.deepEqual(head.scripts, [`/luci-static/material/js/jquery.min.js${BUILD}`, `/luci-static/material/js/script.js${BUILD}`]);
	assert.equal(head.icon, '/luci-static/material/favicon.ico');
	assert.deepEqual([head.themeColor, head.tileColor, head.appName], ['#09c', '#09c', `${HOST} - LuCI`]);
	await page.screenshot({ path: `${process.env.SCREENSHOTS}/login.png` });
});

test('logged in: "<host> - <page>" titles, the bare host name on an untitled page, logo to the overview', async () => {
	const { page } = session;
	await logIn(page);
	await page.goto(pageUrl(page, 'admin/system/system'));
	await loaded(page);
	assert.equal(await page.title(), `${HOST} - System`);
	assert.match(await page.getAttribute('#logo', 'href'), /\/cgi-bin\/luci\/;stok=[0-9a-f]+\/admin\/status\/overview$/);
	// the current entry is active, in its opened group, and the body names it
	assert.equal(await page.textContent('.main-left .slide-menu.active > li.active > a'), 'System');
	assert.equal(await page.textContent('.main-left .slide-menu.active > li.active', { strict: false }), 'System');
	assert.ok(await page.evaluate(() => document.body.classList.contains('node-system-system')));

	// a group title opens its group
	const network = page.locator('.main-left .nav > li.slide', { has: page.locator('a.menu:text-is("Network")') });
	assert.equal(await network.locator('.slide-menu').isVisible(), false);
	await network.locator('a.menu').click();
	await network.locator('.slide-menu').waitFor({ state: 'visible' });

	await page.goto(pageUrl(page, 'admin/no/such/page'));
	assert.equal(await page.title(), HOST);
	await page.goto(pageUrl(page, 'admin/status/overview'));
	await loaded(page);
	assert.equal(await page.title(), `${HOST} - Overview`);
	await page.screenshot({ path: `${process.env.SCREENSHOTS}/overview.png` });
});

test('the brand\'s palette and the colours it gives', async () => {
	const { page } = session;
	const palette = {
		'--main-color': '#203864', '--header-bg': '#203864', '--header-color': '#fff', '--menu-bg-color-na': '#9e9e9e',
		'--bar-bg': '#3d4498', '--menu-color': '#5f6368', '--menu-color-hover': '#202124', '--main-menu-color': '#202124',
		'--submenu-bg-hover': '#d4d4d4', '--submenu-bg-hover-active': '#203864', '--font-body': 'Arial',
		'--oruval-logo-1': '#2b2f66', '--oruval-logo-2': '#3d4498', '--oruval-logo-3': '#525bc6',
		'--oruval-1': '#d7d9e8', '--oruval-2': '#2c2c64', '--oruval-3': '#525cc3', '--oruval-4': '#3c449c',
		'--oruval-5': '#7e8090', '--oruval-6': '#3e458c', '--oruval-7': '#9ca4c9', '--oruval-8': '#8189d7',
		'--oruval-9': '#6b74ab', '--oruval-a': '#3464b6',
	};
	const got = await page.evaluate((names) => {
		const root = getComputedStyle(document.documentElement);
		return Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()]));
	}, Object.keys(palette));
	assert.deepEqual(got, palette);

	// elements made for the purpose, styled by the stylesheet alone
	const colours = await page.evaluate(() => {
		const box = document.getElementById('maincontent');
		const make = (html) => { const d = document.createElement('div'); d.innerHTML = html; box.appendChild(d); return d.firstChild; };
		const style = (e) => getComputedStyle(e);
		const notice = make('<div class="notice" style="background:red">n</div>');
		const active = make('<span data-indicator="x" data-style="active">a</span>');
		const inactive = make('<span data-indicator="y" data-style="inactive">i</span>');
		const apply = make('<input type="button" class="cbi-button cbi-button-apply" value="Save">');
		const submit = make('<input type="submit" value="Submit">');
		const tabmenu = make('<ul class="cbi-tabmenu"><li class="cbi-tab"><a href="#">t</a></li></ul>');
		const header = document.querySelector('header');
		return {
			header: [style(header).backgroundColor, style(header).color, style(document.querySelector('header a.brand')).color],
			notice: style(notice).backgroundColor,
			active: style(active).backgroundColor,
			inactive: style(inactive).backgroundColor == style(active).backgroundColor,
			apply: [style(apply).backgroundColor, style(apply).color, style(apply).borderTopColor, style(apply).fontWeight],
			submit: style(submit).backgroundColor,
			tabmenu: style(tabmenu).backgroundColor,
			activeTab: style(tabmenu.querySelector('a')).color,
			menu: style(document.querySelector('.main-left')).backgroundColor,
			activeEntry: style(document.querySelector('.main-left .slide-menu > li.active')).backgroundColor,
			font: style(document.body).fontFamily,
		};
	});
	assert.deepEqual(colours, {
		header: ['rgb(32, 56, 100)', 'rgb(255, 255, 255)', 'rgb(255, 255, 255)'],
		notice: 'rgb(32, 56, 100)',
		active: 'rgb(32, 56, 100)',
		inactive: false,
		apply: ['rgb(32, 56, 100)', 'rgb(255, 255, 255)', 'rgb(70, 184, 218)', '400'],
		submit: 'rgb(32, 56, 100)',
		tabmenu: 'rgb(215, 217, 232)',
		activeTab: 'rgb(32, 56, 100)',
		menu: 'rgba(0, 0, 0, 0)',
		activeEntry: 'rgb(32, 56, 100)',
		font: 'Arial',
	});
});

test('small screens: the logo gives way to the menu button at 1152 pixels, the footer goes at 600', async () => {
	const { page } = session;
	const cases = [
		[1601, { logo: true, button: false, footer: true, margin: '0 3 0 1.5' }],
		[1600, { logo: true, button: false, footer: true, margin: '0 2.5 0 0.5' }],
		[1153, { logo: true, button: false, footer: true }],
		[1152, { logo: false, button: true, footer: true }],
		[601, { logo: false, button: true, footer: true }],
		[600, { logo: false, button: true, footer: false }],
	];
	for (const [width, want] of cases) {
		await page.setViewportSize({ width, height: 800 });
		const seen = await page.evaluate(() => ({
			logo: getComputedStyle(document.getElementById('logo')).display != 'none',
			button: getComputedStyle(document.querySelector('header .showSide')).display != 'none',
			footer: getComputedStyle(document.querySelector('footer')).display != 'none',
			// in rem, the root element's font size
			margin: getComputedStyle(document.getElementById('logo')).margin.split(' ').map((m) =>
				Math.round(parseFloat(m) / parseFloat(getComputedStyle(document.documentElement).fontSize) * 100) / 100).join(' '),
		}));
		if (!want.margin)
			delete seen.margin;
		assert.deepEqual(seen, want, `at ${width} pixels`);
	}
	// the menu button slides the side menu out and back, the mask closes it
	await page.setViewportSize({ width: 800, height: 800 });
	await page.click('header .showSide');
	await page.waitForFunction(() => document.querySelector('.main-left').getBoundingClientRect().width > 100);
	await page.screenshot({ path: `${process.env.SCREENSHOTS}/small-menu.png` });
	await page.click('.darkMask', { position: { x: 700, y: 400 } });
	await page.waitForFunction(() => document.querySelector('.main-left').getBoundingClientRect().width == 0);
	await page.setViewportSize({ width: 1400, height: 900 });
});

test('a host name with markup is shown as text in the title and the header', async () => {
	const { page } = session;
	const saved = device('cat /proc/sys/kernel/hostname').trim();
	try {
		device("hostname '<b>R&D</b>'");
		await page.goto(pageUrl(page, 'admin/status/overview'));
		await loaded(page);
		assert.equal(await page.title(), '<b>R&D</b> - Overview');
		assert.equal(await page.textContent('header a.brand'), '<b>R&D</b>');
		assert.equal(await page.$('header b'), null);
	} finally {
		device(`hostname '${saved}'`);
	}
});

// Per page: the tab row's entries (none: no row) and the active one.
const FORM_PAGES = [
	['admin/services/auto-reboot', 'auto-reboot', ['Ping/Wget Reboot', 'Periodic Reboot'], 'Ping/Wget Reboot'],
	['admin/services/auto-reboot/periodic-reboot', 'periodic-reboot', ['Ping/Wget Reboot', 'Periodic Reboot'], 'Periodic Reboot'],
	// one page below IPsec: no row, and never the group's own pages (IPsec, Auto Reboot)
	['admin/services/vpn', 'ipsec-list', [], null],
	['admin/services/vpn/ipsec/site', 'ipsec-edit', [], null],
];

test('form pages: each box titled once, the form\'s Enter-key button unseen, the pages below a page as tabs', async () => {
	const { page } = session;
	device('touch /etc/config/ipsec && uci set ipsec.site=remote && uci commit ipsec');
	for (const [path, shot, tabs, active] of FORM_PAGES) {
		await page.goto(pageUrl(page, path));
		await loaded(page);
		const seen = await page.evaluate(() => {
			const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility != 'hidden';
			return {
				// per box with a legend: how often its title is on screen
				titles: Array.from(document.querySelectorAll('.cbi-section > legend'), (legend) =>
					[legend.textContent, Array.from(legend.parentNode.children).filter((e) =>
						/^(LEGEND|H3)$/.test(e.tagName) && e.textContent == legend.textContent && shown(e)).length]),
				enterButton: Array.from(document.querySelectorAll('form input[type=submit].hidden'), shown),
				tabs: Array.from(document.querySelectorAll('#tabmenu > li'), (t) => t.textContent),
				active: Array.from(document.querySelectorAll('#tabmenu > li.active'), (t) => t.textContent),
				tabRow: shown(document.getElementById('tabmenu')),
			};
		});
		assert.ok(seen.titles.length > 0, `${path}: a titled box`);
		assert.deepEqual(seen.titles, seen.titles.map(([t]) => [t, 1]), `${path}: titles`);
		assert.deepEqual(seen.enterButton, [false], `${path}: the form's hidden button`);
		assert.deepEqual([seen.tabs, seen.active, seen.tabRow], [tabs, active ? [active] : [], tabs.length > 0], `${path}: tabs`);
		await page.screenshot({ path: `${process.env.SCREENSHOTS}/${shot}.png`, fullPage: true });
	}
	// a tab leads to its page
	await page.goto(pageUrl(page, 'admin/services/auto-reboot'));
	await loaded(page);
	await Promise.all([page.waitForNavigation(), page.click('#tabmenu a:text-is("Periodic Reboot")')]);
	await loaded(page);
	assert.match(page.url(), /\/admin\/services\/auto-reboot\/periodic-reboot$/);
	assert.equal(await page.textContent('#tabmenu > li.active'), 'Periodic Reboot');
});
