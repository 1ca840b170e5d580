// The theme stays readable at the three screen steps (1920, 1152 and 400
// pixels): logo, header, side menu, progress bars, interface boxes, tables
// and footer, measured by their contrast and their boxes in Debian's Chromium.
// Leaves login-W, overview-W, menu-W and interfaces-W pictures behind.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, webUrl } from '../../../../../../tests/browser/lib/browser.mjs';
import { contrast, parse } from '../../../../../../tests/browser/lib/colour.mjs';
import { logIn, pageUrl, section } from '../../../../../../tests/browser/lib/device.mjs';

import { loaded } from './material.mjs';

const WIDTHS = [1920, 1152, 400];
const shot = (page, name) => page.screenshot({ path: `${process.env.SCREENSHOTS}/${name}.png`, fullPage: true });

let session;
before(async () => { session = await openPage(); });
after(async () => { await session.close(); });

async function at(page, width) {
	await page.setViewportSize({ width, height: 900 });
}

// The colour an element's text is drawn on: its own background or the first
// one behind it that is not transparent.
function backdropScript() {
	window.backdrop = (e) => {
		for (; e; e = e.parentElement) {
			const bg = getComputedStyle(e).backgroundColor;
			if (!/^rgba\(.*, 0\)$/.test(bg))
				return bg;
		}
		return 'rgb(255, 255, 255)';
	};
}

test('login page: the host name keeps off the left edge, the footer reads on the page', async () => {
	const { page } = session;
	await page.addInitScript(backdropScript);
	for (const width of WIDTHS) {
		await at(page, width);
		await page.goto(webUrl('/cgi-bin/luci/'));
		await page.waitForSelector('#luci_password');
		await loaded(page);
		const seen = await page.evaluate(() => {
			const footer = document.querySelector('footer');
			return {
				brandLeft: document.querySelector('header a.brand').getBoundingClientRect().left,
				footerShown: getComputedStyle(footer).display != 'none',
				footer: [getComputedStyle(footer).color, getComputedStyle(footer.querySelector('a')).color],
				footerBg: window.backdrop(footer),
			};
		});
		assert.ok(seen.brandLeft >= 8, `at ${width}: host name ${seen.brandLeft} px from the edge`);
		assert.equal(seen.footerShown, width > 600);
		for (const c of seen.footer)
			assert.ok(contrast(c, seen.footerBg) >= 4.5, `at ${width}: footer ${c} on ${seen.footerBg}`);
		await shot(page, `login-${width}`);
	}
});

test('the logo\'s letters read on the header bar', async () => {
	const { page } = session;
	await at(page, 1920);
	await page.goto(webUrl('/cgi-bin/luci/'));
	await loaded(page);
	const { colours, header } = await page.evaluate(async () => {
		const img = new Image();
		img.src = document.querySelector('#logo img').src;
		await img.decode();
		const c = document.createElement('canvas');
		c.width = img.naturalWidth;
		c.height = img.naturalHeight;
		const g = c.getContext('2d');
		g.drawImage(img, 0, 0);
		// the word stands right of the bars, in the picture's right two thirds
		const x0 = Math.floor(c.width / 3);
		const px = g.getImageData(x0, 0, c.width - x0, c.height).data;
		const count = {};
		for (let i = 0; i < px.length; i += 4)
			if (px[i + 3] == 255) {
				const k = `rgb(${px[i]}, ${px[i + 1]}, ${px[i + 2]})`;
				count[k] = (count[k] || 0) + 1;
			}
		return { colours: count, header: getComputedStyle(document.querySelector('header')).backgroundColor };
	});
	assert.ok(Object.values(colours).reduce((a, b) => a + b, 0) > 1000, `letters drawn: ${JSON.stringify(colours)}`);
	for (const c of Object.keys(colours))
		assert.ok(contrast(c, header) >= 3, `letter colour ${c} on the header ${header}: ${contrast(c, header).toFixed(2)}:1`);
});

test('overview: the Memory bars\' labels read on the fill and on the track', async () => {
	const { page } = session;
	await logIn(page);
	for (const width of WIDTHS) {
		await at(page, width);
		await page.goto(pageUrl(page, 'admin/status/overview'));
		await loaded(page);
		await section(page, 'Memory').locator('.cbi-progressbar').first().waitFor();
		const bars = await section(page, 'Memory').locator('.cbi-progressbar').evaluateAll((list) => list.map((bar) => {
			const label = getComputedStyle(bar, '::after');
			return {
				title: bar.title.trim().replace(/\s+/g, ' '), colour: label.color, shadow: label.textShadow,
				fill: getComputedStyle(bar.firstElementChild).backgroundColor, track: getComputedStyle(bar).backgroundColor,
			};
		}));
		assert.equal(bars.length, 4);
		for (const b of bars) {
			// an outline: the same colour shifted to each side and corner
			const shadows = b.shadow == 'none' ? [] : b.shadow.split(/,(?![^(]*\))/).map((s) => {
				const m = /^\s*(rgba?\([^)]*\))\s+(-?[\d.]+)px\s+(-?[\d.]+)px/.exec(s);
				return m && { colour: m[1], dx: Math.sign(+m[2]), dy: Math.sign(+m[3]) };
			});
			const sides = new Set(shadows.filter(Boolean).map((s) => `${s.dx},${s.dy}`));
			const outline = shadows.length && shadows.every((s) => s && s.colour == shadows[0].colour) ? shadows[0].colour : null;
			assert.ok(contrast(b.colour, b.fill) >= 4.5, `${b.title}: label ${b.colour} on the fill ${b.fill}`);
			assert.ok(outline && sides.size == 8, `${b.title}: an outline all round the label (${b.shadow})`);
			assert.ok(contrast(outline, b.track) >= 4.5, `${b.title}: outline ${outline} on the track ${b.track}`);
			assert.ok(contrast(outline, b.colour) >= 4.5, `${b.title}: label ${b.colour} in its outline ${outline}`);
		}
		await shot(page, `overview-${width}`);
	}
	await section(page, 'Memory').screenshot({ path: `${process.env.SCREENSHOTS}/memory-400.png` });
});

test('side menu at 1152 and 400 pixels: opaque, from the palette, its links readable', async () => {
	const { page } = session;
	for (const width of [1152, 400]) {
		await at(page, width);
		await page.goto(pageUrl(page, 'admin/status/overview'));
		await loaded(page);
		await page.click('header .showSide');
		await page.waitForFunction(() => document.querySelector('.main-left').getBoundingClientRect().width > 100);
		await page.waitForTimeout(500);  // the slide's end, for the picture
		const seen = await page.evaluate(() => {
			const menu = document.querySelector('.main-left');
			const root = getComputedStyle(document.documentElement);
			const probe = document.createElement('i');
			document.body.appendChild(probe);
			const palette = Array.from(root).filter((n) => n.startsWith('--')).map((n) => {
				probe.style.color = root.getPropertyValue(n).trim();
				return getComputedStyle(probe).color;
			});
			probe.remove();
			return {
				background: getComputedStyle(menu).backgroundColor,
				palette,
				links: Array.from(menu.querySelectorAll('a'))
					.filter((a) => a.getClientRects().length)
					.map((a) => [a.textContent, getComputedStyle(a).color, window.backdrop(a)]),
			};
		});
		assert.equal(parse(seen.background)[3], 1, `at ${width}: menu background ${seen.background}`);
		assert.ok(seen.palette.includes(seen.background), `at ${width}: ${seen.background} is a colour of the palette`);
		assert.ok(seen.links.length >= 8, `at ${width}: links ${JSON.stringify(seen.links)}`);
		for (const [text, colour, bg] of seen.links)
			assert.ok(contrast(colour, bg) >= 4.5, `at ${width}: "${text}" ${colour} on ${bg}: ${contrast(colour, bg).toFixed(2)}:1`);
		// the window as it is: a whole-page picture resizes it, and above 921
		// pixels the menu script closes the menu on a resize
		await page.screenshot({ path: `${process.env.SCREENSHOTS}/menu-${width}.png` });
		await page.click('.darkMask', { position: { x: width - 20, y: 400 } });
		await page.waitForFunction(() => document.querySelector('.main-left').getBoundingClientRect().width == 0);
	}
});

// A table drawn in the browser (Interfaces) and one of a server-side form
// (Auto Reboot, in a fieldset card).
const TABLE_PAGES = [['admin/network/network', 'interfaces'], ['admin/services/auto-reboot', 'auto-reboot']];

test('tables stay inside their card and the page, scrolling there when they are wider', async () => {
	const { page } = session;
	for (const [path, name] of TABLE_PAGES) {
		for (const width of WIDTHS) {
			await at(page, width);
			await page.goto(pageUrl(page, path));
			await loaded(page);
			await page.waitForSelector('.cbi-section-table tr + tr');
			const seen = await page.evaluate(() => {
				const table = document.querySelector('.cbi-section-table');
				const card = table.closest('.cbi-section').getBoundingClientRect();
				const box = table.getBoundingClientRect();
				return {
					pageWidth: document.documentElement.scrollWidth, view: window.innerWidth,
					inCard: box.left >= card.left && box.right <= card.right, cardRight: card.right,
					scrolls: table.scrollWidth > table.clientWidth && getComputedStyle(table).overflowX == 'auto',
					rowRight: Math.max(...Array.from(table.querySelectorAll('tr'), (r) => r.getBoundingClientRect().right)),
				};
			});
			assert.ok(seen.pageWidth <= seen.view, `${path} at ${width}: page ${seen.pageWidth} px wide`);
			assert.ok(seen.inCard && seen.cardRight <= seen.view, `${path} at ${width}: ${JSON.stringify(seen)}`);
			// the rows that do not fit are reached by scrolling the table, not the page
			if (seen.rowRight > seen.cardRight)
				assert.ok(seen.scrolls, `${path} at ${width}: ${JSON.stringify(seen)}`);
			await shot(page, `${name}-${width}`);
		}
		// at 400 pixels both tables are wider than their card
		assert.ok(await page.evaluate(() => {
			const t = document.querySelector('.cbi-section-table');
			return t.scrollWidth > t.clientWidth;
		}), `${path}: at 400 pixels the table scrolls`);
	}
});
