// The Auto Reboot pages: the rule and instance lists, their edit pages with
// the browser behaviour of the rule's selects, the server's refusals, and
// the crontab lines that Save & Apply brings.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openPage } from '../../../../../../tests/browser/lib/browser.mjs';
import {
	login, open, readFile, save, saveApply, screenshot, sections, submit, uciAdd, uciGet, uciSet,
} from '../../../../../../tests/browser/lib/luci.mjs';

const RULES = 'admin/services/auto-reboot/ping-reboot';
const INSTANCES = 'admin/services/auto-reboot/periodic-reboot';
const INVALID = 'One or more fields contain invalid values!';
const MISSING = 'One or more required fields have no value!';

let s;
before(async () => {
	s = await openPage();
	await login(s.page, 'admin/services/auto-reboot');
});
after(async () => { await s.close(); });

const rf = (name, opt) => `[id="cbid.ping_reboot.${name}.${opt}"]`;
const pf = (name, opt) => `[id="cbid.periodic_reboot.${name}.${opt}"]`;

async function rows(page, config) {
	return page.$$eval('.cbi-section-table-row:not(.placeholder)', (trs) => trs.map((tr) =>
		[...tr.querySelectorAll('td')].map((td) => {
			const box = td.querySelector('input[type=checkbox]');
			return box ? (box.checked ? 'ticked' : 'unticked') : td.innerText.trim();
		}).filter((t) => t !== '')));
}

async function crontab(page) {
	return ((await readFile(page, '/etc/crontabs/root')) || '').split('\n').filter((l) => l !== '');
}

// The fields posted as the page would post them, with OVERRIDES, whatever
// the browser's own checks would say.
async function forge(page, overrides) {
	return page.evaluate(async (fields) => {
		const form = document.forms.cbi;
		const fd = new FormData(form);
		for (const [k, v] of Object.entries(fields))
			if (v === null) fd.delete(k); else fd.set(k, v);
		fd.set('cbi.save', '1');
		const res = await fetch(form.action, { method: 'POST', body: fd });
		return res.text();
	}, overrides);
}

let shipped;

test('the rule list shows the shipped rule', async () => {
	const { page } = s;
	await open(page, RULES);
	shipped = (await sections(page, 'ping_reboot', 'ping_reboot'))[0]['.name'];
	const titles = await page.$$eval('.cbi-section-table-titles th', (t) => t.map((x) => x.innerText.trim()));
	assert.deepEqual(titles.filter((t) => t), ['Type', 'Action', 'Interval (min)', 'Ping timeout (sec)', 'Try count', 'Host']);
	assert.deepEqual(await rows(page), [['Ping', 'Reboot', '5', '5', '2', '8.8.8.8', 'unticked']]);
	await screenshot(page, 'auto-reboot-rules');
});

test('Add gives an empty rule, which ticked and applied gets its cron line', async () => {
	const { page } = s;
	await open(page, RULES);
	await submit(page, 'input[name="cbi.cts.ping_reboot.ping_reboot."]');
	const all = await sections(page, 'ping_reboot', 'ping_reboot');
	assert.equal(all.length, 2);
	const fresh = all[1];
	assert.deepEqual(Object.keys(fresh).filter((k) => !k.startsWith('.')), ['enable']);
	assert.equal(fresh.enable, '0');
	assert.deepEqual((await rows(page))[1], ['-', 'None', '-', '-', '-', '-', 'unticked']);
	await page.check(rf(fresh['.name'], 'enable'));
	await saveApply(page);
	assert.deepEqual(await crontab(page), [`*/0 * * * * /usr/sbin/ping_reboot.sh ${fresh['.name']} `]);
	await open(page, RULES);
	await page.uncheck(rf(fresh['.name'], 'enable'));
	await saveApply(page);
	assert.equal((await uciGet(page, 'ping_reboot'))[fresh['.name']].enable, '0');
	assert.deepEqual(await crontab(page), []);
});

test('the rule edit page shows its fields by their conditions, and the intervals by the action', async () => {
	const { page } = s;
	await uciSet(page, 'ping_reboot', shipped, { action: '1', time: '2' });
	await open(page, `${RULES}/${shipped}`);
	assert.equal(await page.innerText('fieldset.cbi-section > legend'), 'Ping/Wget Reboot Settings');
	const interval = rf(shipped, 'time');
	const action = rf(shipped, 'action');
	const visible = () => page.$$eval(`${interval} option`, (o) => o.filter((x) => !x.hidden).map((x) => x.value));
	const chosen = () => page.$eval(interval, (x) => x.value);
	assert.equal(await chosen(), '5');
	assert.deepEqual(await visible(), ['5', '15', '30', '60', '120']);
	assert.equal(await page.$(rf(shipped, 'modem')), null);
	assert.ok(await page.$(rf(shipped, 'packet_size')));
	await screenshot(page, 'auto-reboot-rule');

	await page.selectOption(action, '2');
	assert.ok(await page.$(rf(shipped, 'modem')));
	assert.deepEqual(await visible(), ['1', '2', '3', '4', '5', '15', '30', '60', '120']);
	await page.selectOption(interval, '3');
	await page.selectOption(action, '1');
	assert.equal(await chosen(), '5');
	await page.selectOption(action, '3');
	assert.equal(await chosen(), '3');
	await page.selectOption(action, '1');
	await page.selectOption(action, '2');
	assert.equal(await chosen(), '3');

	await page.selectOption(rf(shipped, 'type'), 'wget');
	assert.equal(await page.$(rf(shipped, 'packet_size')), null);
	await page.selectOption(action, '1');
	await save(page);
	const r = (await uciGet(page, 'ping_reboot'))[shipped];
	assert.deepEqual([r.type, r.action, r.time, r.packet_size, r.modem, r.time_out, r.retry, r.host, r.enable],
		['wget', '1', '5', undefined, undefined, '5', '2', '8.8.8.8', '0']);

	await page.selectOption(rf(shipped, 'type'), 'ping');
	await page.selectOption(action, '2');
	await page.selectOption(rf(shipped, 'modem'), '2');
	await save(page);
	const r2 = (await uciGet(page, 'ping_reboot'))[shipped];
	assert.deepEqual([r2.type, r2.action, r2.modem, r2.packet_size], ['ping', '2', '2', '56']);
	await page.selectOption(action, '3');
	await save(page);
	assert.equal((await uciGet(page, 'ping_reboot'))[shipped].modem, undefined);
});

test('a rule with nothing stored opens on device reboot every 5 minutes', async () => {
	const { page } = s;
	const fresh = (await sections(page, 'ping_reboot', 'ping_reboot'))[1]['.name'];
	await open(page, `${RULES}/${fresh}`);
	assert.equal(await page.$eval(rf(fresh, 'action'), (x) => x.options[x.selectedIndex].text), 'Device reboot');
	assert.equal(await page.$eval(rf(fresh, 'time'), (x) => x.options[x.selectedIndex].text), '5 mins');
	assert.deepEqual([await page.inputValue(rf(fresh, 'time_out')), await page.inputValue(rf(fresh, 'packet_size')),
		await page.inputValue(rf(fresh, 'retry')), await page.inputValue(rf(fresh, 'host'))], ['10', '56', '2', '8.8.8.8']);
	await open(page, RULES);
	await submit(page, `input[name="cbi.rts.ping_reboot.${fresh}"]`);
	assert.equal((await sections(page, 'ping_reboot', 'ping_reboot')).length, 1);
});

test('the server refuses what the rule\'s checks refuse, whole numbers only', async () => {
	const { page } = s;
	const cases = [
		// [option, value, message]
		['time_out', '0', INVALID], ['time_out', '10000', INVALID], ['time_out', '5.5', INVALID], ['time_out', '1e3', INVALID],
		['retry', '0', INVALID], ['retry', ' 2', INVALID], ['packet_size', '1001', INVALID], ['packet_size', '0x10', INVALID],
		['host', 'gw.', INVALID], ['host', '300.1.1.1', INVALID], ['host', '', MISSING],
		// a device reboot never more often than every 5 minutes
		['time', '4', INVALID],
	];
	await uciSet(page, 'ping_reboot', shipped, { type: 'ping', action: '1', time: '15' });
	for (const [opt, value, message] of cases) {
		await open(page, `${RULES}/${shipped}`);
		const before = (await uciGet(page, 'ping_reboot'))[shipped];
		const html = await forge(page, { [`cbid.ping_reboot.${shipped}.${opt}`]: value,
			[`cbid.ping_reboot.${shipped}.action`]: '1' });
		assert.ok(html.includes(message), `${opt}=${value}`);
		assert.equal((await uciGet(page, 'ping_reboot'))[shipped][opt], before[opt], `${opt}=${value}`);
	}
	// the same short interval with another action is fine
	await open(page, `${RULES}/${shipped}`);
	const html = await forge(page, { [`cbid.ping_reboot.${shipped}.action`]: '3', [`cbid.ping_reboot.${shipped}.time`]: '4' });
	assert.ok(!html.includes(INVALID));
	assert.equal((await uciGet(page, 'ping_reboot'))[shipped].time, '4');
});

test('Add on the instance list opens the new instance with its defaults', async () => {
	const { page } = s;
	await open(page, INSTANCES);
	await submit(page, 'input[name="cbi.cts.periodic_reboot.reboot_instance."]');
	const inst = (await sections(page, 'periodic_reboot', 'reboot_instance'))[0];
	assert.match(page.url(), new RegExp(`/periodic-reboot/${inst['.name']}$`));
	assert.deepEqual([inst.enable, inst.action, inst.hour, inst.minute, inst.days], ['0', '1', '12', '00', 'mon']);
	const name = inst['.name'];
	assert.equal(await page.innerText('fieldset.cbi-section > legend'), 'Modify Reboot instance');
	assert.equal(await page.isChecked(pf(name, 'enable')), false);
	assert.equal(await page.$eval(pf(name, 'action'), (x) => x.options[x.selectedIndex].text), 'Device reboot');
	assert.equal((await page.innerText(`[id="cbid.periodic_reboot.${name}.days.dropdown"] .preview`)).trim(), 'Monday');
	assert.equal(await page.inputValue(pf(name, '_time')), '12:00');
	await screenshot(page, 'auto-reboot-instance');
});

test('an instance stores its days and time, shows in the list and reaches the crontab', async () => {
	const { page } = s;
	const name = (await sections(page, 'periodic_reboot', 'reboot_instance'))[0]['.name'];
	await open(page, `${INSTANCES}/${name}`);
	await page.click(`[id="cbid.periodic_reboot.${name}.days.dropdown"]`);
	await page.click(`[id="cbid.periodic_reboot.${name}.days.dropdown"] li[data-value="fri"]`);
	await page.fill(pf(name, '_time'), '7:05');
	await page.check(pf(name, 'enable'));
	await save(page);
	let inst = (await uciGet(page, 'periodic_reboot'))[name];
	assert.deepEqual([inst.days, inst.hour, inst.minute, inst.enable, inst.time], ['mon,fri', '7', '05', '1', undefined]);
	assert.equal((await page.innerText(`[id="cbid.periodic_reboot.${name}.days.dropdown"] .preview`)).trim(), 'Monday, Friday');

	await open(page, INSTANCES);
	assert.deepEqual(await rows(page), [['Reboot', 'Mon, Fri', '7:05', 'ticked']]);
	await saveApply(page);
	assert.deepEqual(await crontab(page), ['05 7 * * mon,fri /sbin/reboot # periodic_reboot']);

	await open(page, `${INSTANCES}/${name}`);
	await page.uncheck(pf(name, 'enable'));
	await saveApply(page);
	inst = (await uciGet(page, 'periodic_reboot'))[name];
	assert.equal(inst.enable, undefined);
	await open(page, INSTANCES);
	assert.deepEqual(await rows(page), [['Reboot', 'Mon, Fri', '7:05', 'unticked']]);
	assert.deepEqual(await crontab(page), []);
});

test('a forged Delete on the instance list removes instances only', async () => {
	const { page } = s;
	await open(page, INSTANCES);
	const before = Object.keys(await uciGet(page, 'periodic_reboot')).sort();
	assert.ok(before.includes('periodic_reboot'));
	// the package's own section has no row and no Delete button
	await forge(page, { 'cbi.rts.periodic_reboot.periodic_reboot': 'Delete' });
	assert.deepEqual(Object.keys(await uciGet(page, 'periodic_reboot')).sort(), before);
});

test('an instance refuses bad times and no days on the server', async () => {
	const { page } = s;
	const name = (await sections(page, 'periodic_reboot', 'reboot_instance'))[0]['.name'];
	const cases = [
		[{ [`cbid.periodic_reboot.${name}._time`]: '24:00' }, INVALID],
		[{ [`cbid.periodic_reboot.${name}._time`]: '7:5' }, INVALID],
		[{ [`cbid.periodic_reboot.${name}._time`]: '' }, MISSING],
		[{ [`cbid.periodic_reboot.${name}.days`]: null }, MISSING],
		[{ [`cbid.periodic_reboot.${name}.days`]: 'someday' }, INVALID],
	];
	for (const [fields, message] of cases) {
		await open(page, `${INSTANCES}/${name}`);
		const before = (await uciGet(page, 'periodic_reboot'))[name];
		const html = await forge(page, fields);
		assert.ok(html.includes(message), JSON.stringify(fields));
		const now = (await uciGet(page, 'periodic_reboot'))[name];
		assert.deepEqual([now.hour, now.minute, now.days], [before.hour, before.minute, before.days], JSON.stringify(fields));
	}
});

// A list option (as `uci add_list` makes one) in every column that shows
// stored text, with markup among its values.
const MARKUP = '<b id="injected">x</b>';

test('the lists draw rows with list values, joined and as text, and each row can be edited and deleted', async () => {
	const { page } = s;
	const cases = [
		// [list page, package, type, values, row, edit page field]
		[RULES, 'ping_reboot', 'ping_reboot',
			{ enable: '0', type: ['ping', 'wget'], action: '3', time: ['5', '15'], time_out: ['7'], retry: ['2', '3'],
				host: ['1.1.1.1', MARKUP], host1: ['8.8.4.4'] },
			['Ping, wget', 'None', '5, 15', '7', '2, 3', `1.1.1.1, ${MARKUP}, 8.8.4.4`, 'unticked'], 'host'],
		[INSTANCES, 'periodic_reboot', 'reboot_instance',
			{ action: '1', days: ['mon,wed', MARKUP, 'fri'], hour: ['7'], minute: ['05', '30'] },
			['Reboot', `Mon, Wed, ${MARKUP}, Fri`, '7:05, 30', 'unticked'], '_time'],
	];
	for (const [list, config, type, values, row, field] of cases) {
		await uciAdd(page, config, type, 'listy', values);
		await open(page, list);
		assert.equal(await page.$('#injected'), null, list);
		assert.deepEqual((await rows(page)).at(-1), row, list);
		// the page is whole: its buttons are there and the loading overlay is gone
		for (const button of ['cbi.save', 'cbi.apply'])
			assert.ok(await page.isVisible(`input[name="${button}"]`), `${list} ${button}`);
		assert.ok(await page.isVisible(`input[name="cbi.rts.${config}.listy"]`), list);
		await page.waitForSelector('.main > .loading', { state: 'hidden' });
		await screenshot(page, `auto-reboot-list-values-${config}`);

		await open(page, `${list}/listy`);
		assert.ok(await page.isVisible(`[id="cbid.${config}.listy.${field}"]`), list);
		assert.equal(await page.$('#injected'), null, list);

		await open(page, list);
		await submit(page, `input[name="cbi.rts.${config}.listy"]`);
		assert.equal((await uciGet(page, config)).listy, undefined, list);
	}
});

test('a field the browser refuses is shown in the error colour, and Save sends nothing', async () => {
	const { page } = s;
	await open(page, `${RULES}/${shipped}`);
	const before = (await uciGet(page, 'ping_reboot'))[shipped];
	const timeOut = rf(shipped, 'time_out');
	const host = rf(shipped, 'host');
	const look = (sel) => page.$eval(sel, (x) => {
		const c = getComputedStyle(x);
		return [x.classList.contains('cbi-input-invalid'), c.borderTopColor, c.color];
	});
	const [, validBorder, validText] = await look(rf(shipped, 'retry'));
	await page.fill(timeOut, '0');
	await page.fill(host, 'gw.');
	await page.locator(host).blur();
	const red = 'rgb(204, 68, 68)';
	assert.deepEqual(await look(timeOut), [true, red, red]);
	assert.deepEqual(await look(host), [true, red, red]);
	assert.notEqual(validBorder, red);
	assert.notEqual(validText, red);
	// the focused field keeps it too
	await page.focus(timeOut);
	assert.deepEqual(await look(timeOut), [true, red, red]);
	await page.waitForSelector('.main > .loading', { state: 'hidden' });
	await screenshot(page, 'auto-reboot-invalid-fields');
	await page.click('input[name="cbi.save"]');
	assert.deepEqual((await uciGet(page, 'ping_reboot'))[shipped], before);
});
