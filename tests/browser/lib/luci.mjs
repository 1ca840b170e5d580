// The administrator in the web interface: logging in, the pages' buttons,
// and the device's configuration as the browser's session sees it (pending
// changes included) through the bus endpoint.
import { webUrl } from './browser.mjs';

export const ROOT = '/cgi-bin/luci';

// Opens PATH (below /cgi-bin/luci/), logging in first when asked to.
export async function login(page, path = 'admin/status/overview') {
	await page.goto(webUrl(`${ROOT}/${path}`));
	if (await page.$('#luci_password')) {
		await page.fill('#luci_username', 'root');
		await page.fill('#luci_password', process.env.ROOT_PASSWORD);
		await Promise.all([page.waitForNavigation(), page.click('#login input[type=submit]')]);
	}
	return page;
}

// The page's address with the session's token, for PATH below /cgi-bin/luci/.
export function pageUrl(page, path) {
	const m = page.url().match(/;stok=[0-9a-f]+/);
	return webUrl(`${ROOT}/${m ? m[0] + '/' : ''}${path}`);
}

export async function open(page, path) {
	await page.goto(pageUrl(page, path));
	return page;
}

// Presses a submit button of the form and waits for the page it brings.
export async function submit(page, selector) {
	await Promise.all([page.waitForNavigation(), page.click(selector)]);
}

export const save = (page) => submit(page, 'input[name="cbi.save"]');

// Save & Apply: the form is saved, then the page applies with roll-back
// protection and confirms; done when it says so.
export async function saveApply(page) {
	await submit(page, 'input[name="cbi.apply"]');
	await page.waitForSelector('text=Configuration changes applied.', { timeout: 60000 });
	await page.waitForNavigation({ timeout: 20000 }).catch(() => {});
}

async function sessionId(page) {
	const cookies = await page.context().cookies();
	const c = cookies.find((x) => x.name === 'sysauth');
	if (!c)
		throw new Error('not logged in');
	return c.value;
}

export async function ubus(page, object, method, args = {}) {
	const sid = await sessionId(page);
	const res = await fetch(webUrl('/ubus'), {
		method: 'POST',
		headers: { 'Content-Type': 'application/json' },
		body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'call', params: [sid, object, method, args] }),
	});
	const json = await res.json();
	if (!json.result)
		throw new Error(`${object}.${method}: ${JSON.stringify(json)}`);
	return json.result;
}

// The package as the session sees it: { name: section }, sections in order.
export async function uciGet(page, config) {
	const [status, data] = await ubus(page, 'uci', 'get', { config });
	if (status !== 0)
		return null;
	return data.values;
}

export async function sections(page, config, type) {
	const values = await uciGet(page, config) || {};
	return Object.values(values).filter((s) => !type || s['.type'] === type)
		.sort((a, b) => a['.index'] - b['.index']);
}

export async function readFile(page, path) {
	const [status, data] = await ubus(page, 'file', 'read', { path });
	return status === 0 ? data.data : null;
}

export async function fileMode(page, path) {
	const [status, data] = await ubus(page, 'file', 'stat', { path });
	return status === 0 ? data.mode : null;
}

export async function changes(page, config) {
	const [status, data] = await ubus(page, 'uci', 'changes', { config });
	return status === 0 ? (data.changes || []) : [];
}

export async function screenshot(page, name) {
	if (process.env.SCREENSHOTS)
		await page.screenshot({ path: `${process.env.SCREENSHOTS}/${name}.png`, fullPage: true });
}

// Runs a program on the device: { code, stdout, stderr }.
export async function exec(page, command, params = []) {
	const [status, data] = await ubus(page, 'file', 'exec', { command, params });
	if (status !== 0)
		throw new Error(`exec ${command}: status ${status}`);
	return data;
}

// Stages values in the session as a page would (for a test's starting point).
export async function uciSet(page, config, section, values) {
	const [status] = await ubus(page, 'uci', 'set', { config, section, values });
	if (status !== 0)
		throw new Error(`uci set ${config}.${section}: status ${status}`);
}

export async function uciAdd(page, config, type, name, values = {}) {
	const [status] = await ubus(page, 'uci', 'add', { config, type, name, values });
	if (status !== 0)
		throw new Error(`uci add ${config}.${name}: status ${status}`);
}

// Commits the session's staged packages, as an apply would.
export async function uciCommit(page, config) {
	const [status] = await ubus(page, 'uci', 'commit', { config });
	if (status !== 0)
		throw new Error(`uci commit ${config}: status ${status}`);
}
