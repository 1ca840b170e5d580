// What the web tests need beside the browser: a shell on the virtual device
// the pytest side booted (VAMO_VDEV, VAMO_VDEV_NAME), the login, the status
// page's sections, and bus replies rewritten on their way to the page.
import { execFileSync } from 'node:child_process';

import { webUrl } from './browser.mjs';

export function device(command) {
	return execFileSync(process.env.VAMO_VDEV, ['--name', process.env.VAMO_VDEV_NAME, 'exec', command],
		{ encoding: 'utf8' });
}

// Logs in on the login page; the interface's addresses then carry the
// session's token, which pageUrl() puts in.
const tokens = new WeakMap();

export async function logIn(page, user = 'root', password = process.env.ROOT_PASSWORD) {
	await page.goto(webUrl('/cgi-bin/luci/'));
	await page.fill('#luci_username', user);
	await page.fill('#luci_password', password);
	await Promise.all([page.waitForNavigation(), page.click('input[type=submit]')]);
	const m = page.url().match(/;stok=[0-9a-f]+/);
	if (!m)
		throw new Error(`login as ${user} refused: ${page.url()}`);
	tokens.set(page, m[0]);
}

export function pageUrl(page, path) {
	const token = tokens.get(page);
	return webUrl('/cgi-bin/luci' + (token ? '/' + token : '') + '/' + path.replace(/^\//, ''));
}

// Titles of the status page's sections that show, in page order.
export async function shownSections(page) {
	return page.$$eval('#view .cbi-section', (list) => list
		.filter((s) => s.style.display != 'none')
		.map((s) => (s.querySelector('h3') || {}).textContent));
}

export function section(page, title) {
	return page.locator('#view .cbi-section', { has: page.locator(`h3:text-is("${title}")`) });
}

// Replies of OBJECT METHOD on the page's bus endpoint go through edit(result)
// (result: [status, data]), the call itself reaching the device unchanged.
// Returns a function that stops the rewriting.
export async function rewriteCalls(page, object, method, edit) {
	const handler = async (route) => {
		const request = route.request();
		let body;
		try {
			body = JSON.parse(request.postData() || '');
		} catch {
			return route.continue();
		}
		const response = await route.fetch();
		const answer = await response.json();
		const calls = Array.isArray(body) ? body : [body];
		const answers = Array.isArray(answer) ? answer : [answer];
		calls.forEach((c, i) => {
			const p = c && c.params;
			if (c.method == 'call' && p && p[1] == object && p[2] == method && answers[i])
				answers[i].result = edit(answers[i].result);
		});
		await route.fulfill({ response, body: JSON.stringify(Array.isArray(answer) ? answers : answers[0]) });
	};
	await page.route('**/ubus**', handler);
	return () => page.unroute('**/ubus**', handler);
}
