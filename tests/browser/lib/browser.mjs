// Debian's Chromium, headless, driven by playwright-core: the browser of
// the web interface's tests. The device's address comes from the test that
// booted it (VAMO_WEB_URL, e.g. http://127.0.0.1:PORT).
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

// The browser on PATH (Debian's package installs /usr/bin/chromium).
export function chromiumPath() {
	for (const name of ['chromium', 'chromium-browser']) {
		try {
			return execFileSync('sh', ['-c', 'command -v "$0"', name], { encoding: 'utf8' }).trim();
		} catch {
			// not this one
		}
	}
	throw new Error('no chromium on PATH (scripts/install-deps installs it)');
}

export function webUrl(path = '/') {
	const base = process.env.VAMO_WEB_URL;
	if (!base)
		throw new Error('VAMO_WEB_URL is not set: run through the pytest harness (tests/lib/browser.py)');
	return base.replace(/\/$/, '') + path;
}

// Chromium refuses its sandbox to root; only then is it switched off.
export async function launch() {
	const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
	return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A fresh page (its own context: no cookies from other tests), closed with
// the browser by the returned close().
export async function openPage() {
	const browser = await launch();
	const context = await browser.newContext({ ignoreHTTPSErrors: true });
	const page = await context.newPage();
	return { browser, page, close: () => browser.close() };
}
