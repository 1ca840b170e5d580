// What the theme's browser tests share: a page of the theme is ready once the
// menu script has run (jQuery there, the body named after the page) and the
// loading overlay has gone.
export async function loaded(page) {
	await page.waitForFunction(() => window.jQuery && document.body.className.includes('node-'));
	await page.waitForSelector('.main > .loading', { state: 'hidden' });
	return page;
}
