// One instance made entirely in the browser: added on the list, filled in on
// the edit page, switched on with Save & Apply; the tunnel to the second
// device comes up and the list's status box shows it established.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../../../../tests/browser/lib/browser.mjs';
import { login, open, saveApply, screenshot, submit } from '../../../../../../tests/browser/lib/luci.mjs';

const LIST = 'admin/services/vpn/ipsec';
const field = (section, option) => `[id="cbid.ipsec.${section}.${option}"]`;
const tab = (section, name) => `[id="tab.ipsec.${section}.${name}"] a`;

let s;
before(async () => { s = await openPage(); });
after(async () => { await s.close(); });

async function addEntry(page, id, value) {
	await page.fill(`[id="${id}"] .add-item input`, value);
	await page.press(`[id="${id}"] .add-item input`, 'Enter');
}

test('a tunnel made in the browser comes up and shows as established', async () => {
	const { page } = s;
	await login(page, LIST);
	await page.fill('input.cbi-section-create-name', 'peer');
	await submit(page, '.cbi-section-create input.cbi-button-add');
	await submit(page, 'input.cbi-button-edit');
	assert.match(page.url(), /\/vpn\/ipsec\/peer$/);

	await page.check(field('peer', 'enabled'));
	await page.fill(field('peer', 'gateway'), process.env.PEER_WAN);
	await page.fill(field('peer', 'pre_shared_key'), process.env.PSK);
	await page.selectOption(field('peer_c', 'keyexchange'), 'ikev2');
	await addEntry(page, 'cbid.ipsec.peer_c.local_subnet', process.env.LOCAL_NET);
	await addEntry(page, 'cbid.ipsec.peer_c.remote_subnet', process.env.PEER_NET);
	await page.selectOption(field('peer_ph1', 'hash_algorithm'), 'sha256');
	await page.selectOption(field('peer_ph1', 'dh_group'), 'modp2048');
	await page.click(tab('peer_ph1', 'phase2'));
	await page.selectOption(field('peer_ph1', 'hash_algorithm2'), 'sha256');
	await page.selectOption(field('peer_ph1', 'dh_group2'), 'no_pfs');
	await saveApply(page);

	await open(page, LIST);
	await page.waitForFunction(() => /peer-peer_c\[\d+\]: ESTABLISHED/.test(document.getElementById('json_string').innerText),
		null, { timeout: 90000, polling: 1000 });
	assert.match(await page.innerText('#json_string'), /peer-peer_c\{\d+\}:\s+INSTALLED, TUNNEL/);
	await screenshot(page, 'ipsec-tunnel-established');
});
