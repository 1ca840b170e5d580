// A page on the device logs in to rpcd over /ubus and calls what the login
// is granted and what it is not, in Debian's Chromium.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage, webUrl } from '../../../../tests/browser/lib/browser.mjs';

let session;
before(async () => { session = await openPage(); });
after(async () => { await session.close(); });

async function logIn(user, password) {
	const { page } = session;
	await page.goto(webUrl('/webtest/endpoint.html'));
	await page.fill('#user', user);
	await page.fill('#pass', password);
	await page.click('#go');
	await page.waitForFunction(() => document.getElementById('session').textContent !== '', null, { timeout: 10000 });
	return page;
}

test('a granted login calls the allowed method and file, and is refused the others', async () => {
	const page = await logIn('guest', process.env.GUEST_PASSWORD);
	assert.equal(await page.textContent('#session'), 'logged in as guest');
	await page.waitForFunction(() => document.getElementById('file-refused').textContent !== '');
	assert.match(await page.textContent('#allowed'), /^ok \{"result":\d+\}$/);
	assert.equal(await page.textContent('#refused'), 'error: Access denied');
	assert.equal(await page.textContent('#file-allowed'), 'ok {"data":"in var\\n"}');
	assert.equal(await page.textContent('#file-refused'), 'status 6');
	await page.screenshot({ path: process.env.SCREENSHOT || '/dev/null' });
});

test('a wrong password is refused', async () => {
	const page = await logIn('guest', 'not-the-password');
	assert.equal(await page.textContent('#session'), 'refused');
	assert.equal(await page.textContent('#allowed'), '');
});

test('the session id stays out of every address the page asked for', async () => {
	const { page } = session;
	const urls = [];
	page.on('request', (r) => urls.push(r.url()));
	await logIn('guest', process.env.GUEST_PASSWORD);
	await page.waitForFunction(() => document.getElementById('file-refused').textContent !== '');
	assert.ok(urls.length >= 5);
	for (const u of urls)
		assert.doesNotMatch(u, /[0-9a-f]{32}/);
});
