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

// Bus calls on their way between the page and the device: decide(object,
// method, args) returns null to let a call through unchanged, { edit(result) }
// to rewrite its reply (result: [status, data]), or { reply } to answer it
// here without the device (a call that would end the virtual device, such as
// a reboot). Returns a function that stops the routing.
export async function routeCalls(page, decide) {
	const handler = async (route) => {
		let body;
		try {
			body = JSON.parse(route.request().postData() || '');
		} catch {
			return route.continue();
		}
		const calls = Array.isArray(body) ? body : [body];
		const plans = calls.map((c) => (c && c.method == 'call' && Array.isArray(c.params))
			? decide(c.params[1], c.params[2], c.params[3] || {}) : null);
		let answers;
		let response = null;
		if (plans.every((p) => p && 'reply' in p)) {
			answers = calls.map((c, i) => ({ jsonrpc: '2.0', id: c.id, result: plans[i].reply }));
		} else {
			response = await route.fetch();
			const answer = await response.json();
			answers = Array.isArray(answer) ? answer : [answer];
			plans.forEach((p, i) => {
				if (p && p.edit && answers[i])
					answers[i].result = p.edit(answers[i].result);
			});
		}
		const text = JSON.stringify(Array.isArray(body) ? answers : answers[0]);
		await route.fulfill(response ? { response, body: text } : { contentType: 'application/json', body: text });
	};
	await page.route('**/ubus**', handler);
	return () => page.unroute('**/ubus**', handler);
}

// Replies of OBJECT METHOD go through edit(result).
export function rewriteCalls(page, object, method, edit) {
	return routeCalls(page, (o, m) => (o == object && m == method ? { edit } : null));
}
