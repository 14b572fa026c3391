// The page against the real bridge: each call goes to a `vantorel-tool bridge` child, which installs from
// nginx on 127.0.0.1 and starts the stand-in client. Everything the player does is a click or a key.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, screenshot, assemble } = require('./browser');
const real = require('./real');
const { until, readJson } = real;

const LONG = { timeout: 180000 };
let browser;
let html;
let dir;
let store;
let files;

before(async () => {
  dir = real.tempDir('real');
  files = {
    'Wow.exe': fs.readFileSync(path.join(real.BIN, 'fake_wow')),
    'Data/common.MPQ': real.pattern(300000, 1),
    'Data/enUS/locale-enUS.MPQ': real.pattern(70000, 2),
  };
  // Many small files, so that a slow download is still in its middle when the player cancels.
  for (let i = 0; i < 40; i += 1) files[`Data/parts/part-${String(i).padStart(2, '0')}.bin`] = real.pattern(60000, 10 + i);
  const www = real.publish(dir, files);
  fs.mkdirSync(path.join(dir, 'nginx'));
  store = await real.serveHttps(www, path.join(dir, 'nginx'));
  browser = await launch();
  html = assemble();
});

after(async () => {
  real.stopBridges();
  if (browser) await browser.close();
  if (store) await store.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function sameFiles(root) {
  return Object.entries(files).filter(([name, bytes]) => {
    const file = path.join(root, name);
    return !fs.existsSync(file) || !fs.readFileSync(file).equals(bytes);
  }).map(([name]) => name);
}

function record(root) {
  return readJson(path.join(root, 'fake_wow.record.json'));
}

test('a full install by clicks, Play with the stand-in client, then a repair of a damaged file', LONG, async () => {
  const player = real.machine(path.join(dir, 'player1'));
  const games = path.join(player.dir, 'games');
  const root = path.join(games, 'Vantorel');
  const bridge = real.startBridge({ cdn: store.base, ca: store.ca, folders: [games], player });
  const page = await real.hostPage(browser.context, bridge, html);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  await page.getByRole('heading', { name: 'Install the game' }).waitFor();
  await page.getByRole('button', { name: 'Choose another folder…' }).click();
  await page.waitForFunction((want) => document.getElementById('setup-path').value === want, root);
  await page.getByText(/needed, .* free/).waitFor();
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
  assert.deepEqual(sameFiles(root), []);
  assert.equal(await page.locator('#notice').isVisible(), false);
  assert.match(await page.locator('#versions').textContent(), /Game \S+/);
  await screenshot(page, 'real-installed');

  // The store cannot carry the executable bit; the stand-in client logs in soon after it starts.
  fs.chmodSync(path.join(root, 'Wow.exe'), 0o755);
  fs.writeFileSync(path.join(root, 'fake_wow.json'), '{"login_after_ms": 200}');
  await page.getByLabel('Account').fill('player1');
  await page.getByLabel('Password', { exact: true }).fill('s3cret');
  await page.getByLabel('Remember my password').check();
  await page.getByLabel('Log in automatically').check();
  await page.getByRole('button', { name: 'Play' }).click();
  await page.getByText('The game is starting.').waitFor(LONG);
  await until(() => record(root)?.phase === 'exited', 'the stand-in client to exit');
  const client = record(root);
  assert.equal(client.logged_in_as, 'player1');
  assert.equal(client.session.secret, 's3cret');
  assert.equal(client.realmlists['Data/enUS/realmlist.wtf'], 'set realmlist logon.test.example\r\n');
  await until(() => bridge.events.includes('window_destroyed'), 'the window to close after Play');

  fs.writeFileSync(path.join(root, 'Data/common.MPQ'), 'damaged');
  await page.getByRole('button', { name: 'Repair' }).click();
  await until(() => sameFiles(root).length === 0, 'the repair to restore the file');
  await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
  await until(async () => (await bridge.send('poll', [])).value.finished === 'repair', 'the repair job to finish');
  await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
  assert.equal(await page.locator('#notice').isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
  assert.equal(await bridge.stop(), 0, bridge.stderr());
});

test('Cancel stops an install in the middle; the page says so and offers the install again', LONG, async () => {
  const player = real.machine(path.join(dir, 'player2'));
  const games = path.join(player.dir, 'games');
  const bridge = real.startBridge({ cdn: `${store.base}slow/`, ca: store.ca, folders: [games], player });
  const page = await real.hostPage(browser.context, bridge, html);

  await page.getByRole('button', { name: 'Choose another folder…' }).click();
  await page.locator('#setup-space', { hasText: /needed, .* free/ }).waitFor();
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.locator('#job-phase', { hasText: 'Downloading' }).waitFor(LONG);
  await page.locator('#job-detail', { hasText: 'Data/' }).waitFor(LONG);
  await screenshot(page, 'real-downloading');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.locator('#notice', { hasText: 'Cancelled.' }).waitFor(LONG);
  await page.getByRole('button', { name: 'Install', exact: true }).waitFor();
  const state = (await bridge.send('state', [])).value;
  assert.equal(state.installed, false);
  assert.equal(state.job.error, 'Cancelled.');
  await page.close();
  assert.equal(await bridge.stop(), 0, bridge.stderr());
});

// An addon archive of one folder, made with Python's zipfile (the page tests carry no ZIP writer).
function addonZip(file, entries) {
  const script = 'import json, sys, zipfile\n'
    + 'with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:\n'
    + '    for name, text in json.loads(sys.argv[2]).items(): z.writestr(name, text)\n';
  require('node:child_process').execFileSync('python3', ['-c', script, file, JSON.stringify(entries)]);
  return require('node:crypto').createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

test('the addons tab lists, installs, updates and removes an addon from the catalogue by clicks', LONG, async () => {
  const player = real.machine(path.join(dir, 'player3'));
  const root = path.join(player.dir, 'games', 'Vantorel');
  const www = path.join(dir, 'www');
  // The catalogue sits beside the manifest, as the CDN publishes it; the archives are named per version.
  const catalogue = (version, lua) => {
    const zip = `alpha-${version}.zip`;
    const sha256 = addonZip(path.join(www, zip), { 'Alpha/Alpha.toc': '## Interface: 30300\n', 'Alpha/a.lua': lua });
    fs.writeFileSync(path.join(www, 'addons.json'), JSON.stringify([{
      id: 'alpha', name: 'Alpha Bars', version, url: `${store.base}${zip}`, sha256,
    }]));
  };
  catalogue('1.0', 'first');
  // An installed game: its executable in the recorded folder.
  real.write(path.join(root, 'Wow.exe'), 'game');
  const bridge = real.startBridge({ cdn: store.base, ca: store.ca, player });
  assert.equal((await bridge.send('set_setting', ['install_root', root])).value.ok, true);
  const page = await real.hostPage(browser.context, bridge, html);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const lua = path.join(root, 'Interface', 'AddOns', 'Alpha', 'a.lua');

  await page.getByRole('button', { name: 'Addons', exact: true }).click();
  await page.getByRole('button', { name: 'Install Alpha Bars' }).click();
  await page.getByRole('button', { name: 'Remove Alpha Bars' }).waitFor(LONG);
  assert.equal(fs.readFileSync(lua, 'utf8'), 'first');
  await screenshot(page, 'real-addon-installed');

  catalogue('1.1', 'second');
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.getByRole('button', { name: 'Update Alpha Bars' }).click();
  await until(() => fs.existsSync(lua) && fs.readFileSync(lua, 'utf8') === 'second', 'the update to replace the addon');
  await page.getByRole('button', { name: 'Update Alpha Bars' }).waitFor({ state: 'detached', ...LONG });

  await page.getByRole('button', { name: 'Remove Alpha Bars' }).click();
  await page.getByRole('button', { name: 'Install Alpha Bars' }).waitFor(LONG);
  assert.equal(fs.existsSync(path.dirname(lua)), false);
  const listed = (await bridge.send('addon_list', [])).value;
  assert.equal(listed.addons[0].installed, false);
  assert.deepEqual(errors, []);
  fs.rmSync(path.join(www, 'addons.json'));
  await page.close();
  assert.equal(await bridge.stop(), 0, bridge.stderr());
});

test('Settings imports the copy of the game settings in Documents by clicks, and lists it', LONG, async () => {
  const player = real.machine(path.join(dir, 'player4'));
  const root = path.join(player.dir, 'games', 'Vantorel');
  const wtf = (name) => path.join(root, 'WTF', ...name.split('/'));
  real.write(path.join(root, 'Wow.exe'), 'game');
  real.write(wtf('Config.wtf'), 'SET realmList "changed"\r\n');
  real.write(wtf('Account/ALPHA/new.txt'), 'new');
  const copy = { 'Config.wtf': 'SET realmList "127.0.0.1"\r\n', 'Account/ALPHA/SavedVariables/Atlas.lua': 'Atlas = {1}' };
  const zip = path.join(player.dir, 'home', 'Documents', 'Vantorel settings 2027-01-02.zip');
  fs.mkdirSync(path.dirname(zip), { recursive: true });
  addonZip(zip, copy);
  const bridge = real.startBridge({ cdn: store.base, ca: store.ca, player });
  assert.equal((await bridge.send('set_setting', ['install_root', root])).value.ok, true);
  const page = await real.hostPage(browser.context, bridge, html);
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.waitForFunction((want) => document.getElementById('import-path').value === want, zip, LONG);
  await page.getByRole('button', { name: 'Import…' }).click();
  await page.locator('#restore-yes').click();
  await page.locator('#snapshots-message', { hasText: 'Imported: 2 files put back, 1 removed.' }).waitFor(LONG);
  for (const [name, text] of Object.entries(copy)) assert.equal(fs.readFileSync(wtf(name), 'utf8'), text, name);
  assert.equal(fs.existsSync(wtf('Account/ALPHA/new.txt')), false);
  // The import is a snapshot of its own, and the settings as they were are the one taken before it.
  await page.locator('.snapshot', { hasText: 'Imported from a ZIP' }).waitFor(LONG);
  await page.locator('.snapshot', { hasText: 'Before a restore' }).waitFor(LONG);
  await screenshot(page, 'real-settings-imported');
  assert.deepEqual(errors, []);
  await page.close();
  assert.equal(await bridge.stop(), 0, bridge.stderr());
});
