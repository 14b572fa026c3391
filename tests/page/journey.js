// A player's first hour on the demo realm (scripts/demo-realm), walked through the launcher's page against
// the real bridge: first run, folder, install, Play with remember and autologin, the first-party UI off
// and on, addons (install, Update all, roll back, remove, a refused download), a game update that fetches
// only changed chunks, damage and repair, the launcher's self-update, the uninstall, and the game installed
// again with its settings imported from the copy the uninstall left in Documents. Each launcher opening is a
// `vantorel-tool bridge` child hosting the page, as the window hosts it; steps outside the page (a new
// game version, a damaged file, the uninstall) are done the way a publisher or the player would.
//
//   node journey.js REALM BASE OUT   (BASE: where the realm is served; OUT: screenshots and the player's
//                                     machine; VTL_BIN: the programs; VTL_REALM_HOST: the realm's host)
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const real = require('./real');
const { until, readJson } = real;
const { launch, assemble } = require('./browser');
const { ROOT } = require('./assemble');

const LONG = { timeout: 180000 };

// Every file below `root` with its bytes, by "/"-separated relative path. A file gone between the
// listing and the reading (the launcher writes beside a file and renames over it) is left out.
function tree(root) {
  const out = {};
  if (!fs.existsSync(root)) return out;
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    let bytes;
    try {
      bytes = fs.readFileSync(file);
    } catch (e) {
      if (e.code === 'ENOENT') continue;
      throw e;
    }
    out[path.relative(root, file).split(path.sep).join('/')] = bytes;
  }
  return out;
}

// A file's text; empty while it is not there (an addon's folder is swapped for its new version).
function textOf(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return '';
    throw e;
  }
}

function sameTree(a, b) {
  const names = Object.keys(a).sort();
  return JSON.stringify(names) === JSON.stringify(Object.keys(b).sort()) && names.every((n) => a[n].equals(b[n]));
}

// The files of the published client that differ in the game folder (the WTF tree is the player's own).
function differences(client, root) {
  const want = tree(client);
  const have = tree(root);
  return Object.keys(want).filter((n) => !n.startsWith('WTF/') && !(have[n] && have[n].equals(want[n])));
}

// The chunks nginx has served, counted in its access log. nginx writes a request's line only after it
// has sent the answer, so the page may already show an install done while its last lines are still to
// come. The count therefore first asks the server for a mark and waits until the mark's line is there:
// nginx's single worker logs it after every answer it sent before.
let marks = 0;
async function chunkRequests(realm, base, ca) {
  marks += 1;
  const mark = `/.journey-log-mark/${marks}`;
  await new Promise((resolve, reject) => {
    const request = https.get(new URL(mark, base), { ca: fs.readFileSync(ca), agent: false, timeout: 60000 }, (res) => {
      res.resume();
      res.on('end', resolve);
      res.on('error', reject);
    });
    request.on('timeout', () => request.destroy(new Error(`no answer from ${base} for the log mark`)));
    request.on('error', reject);
  });
  let lines = [];
  await until(() => {
    lines = fs.readFileSync(path.join(realm, 'access.log'), 'utf8').split('\n');
    return lines.some((line) => line.includes(` "GET ${mark} HTTP/`));
  }, `nginx to log ${mark}`, 30);
  return lines.filter((line) => / "GET \/chunks\/\S+ HTTP\/[\d.]+" 200 /.test(line)).length;
}

// Chunk objects of the second game version that no file of the first one holds.
function newChunks(realm) {
  const chunks = (n) => new Set(readJson(path.join(realm, 'feeds', `manifest-${n}.json`)).files.flatMap((f) => f.chunks));
  const first = chunks(1);
  return [...chunks(2)].filter((c) => !first.has(c)).length;
}

async function walk({ realm, base, out, bin, realmHost, log = console.log }) {
  const started = Date.now();
  const figures = {};
  fs.mkdirSync(out, { recursive: true });
  const player = real.machine(path.join(out, 'player'));
  const games = path.join(player.dir, 'games');
  const root = path.join(games, 'Vantorel');
  const setupRecord = path.join(player.dir, 'setup.record');
  player.env.VTL_SETUP_RECORD = setupRecord;
  const ca = path.join(realm, 'ca', 'ca.pem');
  const switchFeed = (feed, n) => execFileSync(path.join(ROOT, 'scripts', 'demo-realm'), ['switch', realm, feed, String(n)]);
  const browser = await launch();
  const html = assemble();
  let shot = 0;
  let session = null;

  const screenshot = async (name, what) => {
    shot += 1;
    const file = path.join(out, `${String(shot).padStart(2, '0')}-${name}.png`);
    await session.page.screenshot({ path: file });
    log(`  ${what}\n    screenshot: ${file}`);
  };
  const open = async (why) => {
    log(`\n== ${why}`);
    const bridge = real.startBridge({ cdn: base, ca, folders: [games], player, realmHost });
    const page = await real.hostPage(browser.context, bridge, html);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    session = { bridge, page, errors };
    await page.locator('#versions').filter({ hasText: 'Launcher' }).waitFor();
    return session;
  };
  const close = async () => {
    await session.page.close();
    const code = await session.bridge.stop();
    if (code !== 0) throw new Error(`the bridge ended with ${code}: ${session.bridge.stderr()}`);
    if (session.errors.length) throw new Error(`the page reported errors: ${session.errors.join('; ')}`);
  };
  const finished = (kind) => until(async () => (await session.bridge.send('poll', [])).value.finished === kind,
    `the ${kind} job to finish`, 180);

  try {
    // ---- First run, folder, install
    let { page } = await open('First run: the launcher opens on a machine without the game');
    await page.getByRole('heading', { name: 'Install the game' }).waitFor();
    await screenshot('first-run', 'The first-run screen offers an install folder.');

    await page.getByRole('button', { name: 'Choose another folder…' }).click();
    await page.waitForFunction((want) => document.getElementById('setup-path').value === want, root);
    await page.getByText(/needed, .* free/).waitFor();
    await screenshot('folder', `Folder chosen: ${root}; the page shows the space needed and free.`);

    const beforeInstall = await chunkRequests(realm, base, ca);
    const installStart = Date.now();
    await page.getByRole('button', { name: 'Install', exact: true }).click();
    // A moment into the download, when the speed and the time left have settled.
    await page.waitForFunction(() => Number(document.getElementById('job-bar').getAttribute('aria-valuenow')) >= 20 &&
      /left/.test(document.getElementById('job-left').textContent), null, LONG);
    await screenshot('installing', `Installing: ${await page.locator('#job-percent').textContent()}, ` +
      `${await page.locator('#job-speed').textContent()}, ${await page.locator('#job-left').textContent()}.`);
    await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
    figures.install_seconds = (Date.now() - installStart) / 1000;
    figures.install_chunks = await chunkRequests(realm, base, ca) - beforeInstall;
    const missing = differences(path.join(realm, 'client'), root);
    if (missing.length) throw new Error(`the install differs from the published client: ${missing.join(', ')}`);
    await screenshot('installed', `Installed in ${figures.install_seconds.toFixed(1)} s ` +
      `(${figures.install_chunks} chunk requests); every file matches the published client.`);

    // ---- Play with remember and autologin
    // The player's saved settings from earlier play: two accounts, three characters with AddOns.txt.
    fs.cpSync(path.join(realm, 'client', 'WTF'), path.join(root, 'WTF'), { recursive: true });
    fs.chmodSync(path.join(root, 'Wow.exe'), 0o755);  // the chunk store does not carry the executable bit
    await page.getByLabel('Account').fill('alice');
    await page.getByLabel('Password', { exact: true }).fill('demo-password');
    await page.getByLabel('Remember my password').check();
    await page.getByLabel('Log in automatically').check();
    await page.getByRole('button', { name: 'Play' }).click();
    await page.getByText('The game is starting.').waitFor(LONG);
    await screenshot('play', 'Play with "remember" and "log in automatically": the game is starting.');
    const recordFile = path.join(root, 'fake_wow.record.json');
    await until(() => readJson(recordFile)?.phase === 'exited', 'the stand-in client to exit');
    const client = readJson(recordFile);
    if (client.logged_in_as !== 'alice') throw new Error(`the client logged in as ${client.logged_in_as}`);
    await until(() => session.bridge.events.includes('window_destroyed'), 'the window to close after Play');
    await close();
    const carrier = path.join(root, 'Interface', 'GlueXML', 'VantorelSession.lua');
    if (fs.existsSync(carrier)) throw new Error('the autologin session file is still there');
    log(`  The stand-in client logged in as ${client.logged_in_as} on ${client.realmlists['realmlist.wtf']?.trim()};` +
      ' the launcher window closed; the session file is gone.');

    // ---- The first-party UI off and on
    ({ page } = await open('The first-party UI switched off and on again'));
    const account = path.join(root, 'WTF', 'Account');
    const before = tree(account);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByLabel('Start without the Vantorel UI').check();
    await page.locator('#valve-note').filter({ hasText: /off/ }).waitFor(LONG);
    const off = tree(account);
    const changed = Object.keys(before).filter((n) => !before[n].equals(off[n]));
    if (changed.length === 0) throw new Error('switching the UI off changed no AddOns.txt');
    await screenshot('ui-off', `The Vantorel UI is off: ${changed.length} AddOns.txt files changed.`);
    await page.getByLabel('Start without the Vantorel UI').uncheck();
    await until(() => sameTree(tree(account), before), 'every AddOns.txt to be back as it was', 60);
    await screenshot('ui-on', 'The Vantorel UI is on again: every AddOns.txt is back byte for byte.');

    // ---- Addons
    log('\n== Addons: install, update, remove, and a download that does not match its digest');
    const addonsDir = path.join(root, 'Interface', 'AddOns');
    const row = (name) => page.locator('.addon', { hasText: name });
    await page.getByRole('button', { name: 'Addons' }).click();
    await row('Atlas Bars').waitFor(LONG);
    await row('Atlas Bars').getByRole('button', { name: 'Install Atlas Bars' }).click();
    await row('Atlas Bars').getByRole('button', { name: 'Remove Atlas Bars' }).waitFor(LONG);
    await row('Quest Log Plus').getByRole('button', { name: 'Install Quest Log Plus' }).click();
    await row('Quest Log Plus').getByRole('button', { name: 'Remove Quest Log Plus' }).waitFor(LONG);
    for (const file of ['AtlasBars/AtlasBars.toc', 'AtlasBars/AtlasBars_Vanilla.toc', 'QuestLogPlus/Libs/LibStub/LibStub.lua']) {
      if (!fs.existsSync(path.join(addonsDir, file))) throw new Error(`${file} was not installed`);
    }
    await screenshot('addons-installed', 'Atlas Bars (three flavours) and Quest Log Plus (its library inside) installed.');
    const atlasDir = path.join(addonsDir, 'AtlasBars');
    const atlasFirst = tree(atlasDir);
    const addonsBefore = tree(addonsDir);
    await row('Broken Meter').getByRole('button', { name: 'Install Broken Meter' }).click();
    const refusal = row('Broken Meter').getByRole('alert');
    await refusal.waitFor(LONG);
    if (!sameTree(tree(addonsDir), addonsBefore)) throw new Error('the refused addon changed the AddOns folder');
    await screenshot('addon-refused', `Broken Meter refused: "${await refusal.textContent()}"; nothing changed.`);
    switchFeed('addons', 2);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByRole('button', { name: 'Update all' }).click();
    await finished('addons');
    const updatedAll = page.locator('#addons-message', { hasText: 'Updated: Atlas Bars 1.1.' });
    await updatedAll.waitFor(LONG);
    if (!/Version: 1\.1/.test(textOf(path.join(atlasDir, 'AtlasBars.toc')))) throw new Error('Atlas Bars is not at 1.1');
    await row('Atlas Bars').getByRole('button', { name: 'Update Atlas Bars' }).waitFor({ state: 'detached', ...LONG });
    await screenshot('addons-updated', `Update all: "${await updatedAll.textContent()}" (Quest Log Plus was up to date).`);
    await row('Atlas Bars').getByRole('button', { name: 'Roll back to 1.0 Atlas Bars' }).click();
    await row('Atlas Bars').getByRole('button', { name: 'Update Atlas Bars' }).waitFor(LONG);
    if (!sameTree(tree(atlasDir), atlasFirst)) throw new Error('the roll back did not give Atlas Bars 1.0 back as installed');
    await screenshot('addon-rolled-back', 'Atlas Bars rolled back to 1.0, every file as first installed.');
    await row('Quest Log Plus').getByRole('button', { name: 'Remove Quest Log Plus' }).click();
    await row('Quest Log Plus').getByRole('button', { name: 'Install Quest Log Plus' }).waitFor(LONG);
    if (fs.existsSync(path.join(addonsDir, 'QuestLogPlus'))) throw new Error('Quest Log Plus is still there');
    await screenshot('addon-removed', 'Quest Log Plus removed, with its library.');
    await close();

    // ---- A new game version
    log('\n== The realm publishes a second game version');
    switchFeed('manifest', 2);
    const beforeUpdate = await chunkRequests(realm, base, ca);
    ({ page } = await open('The launcher opens again and finds the update'));
    await page.getByRole('button', { name: 'Update game' }).waitFor(LONG);
    await screenshot('update-offered', `The page offers the update: ${await page.locator('#game-banner-text').textContent()}`);
    await page.getByLabel('Password', { exact: true }).fill('');
    await page.getByRole('button', { name: 'Play' }).click();
    await page.locator('#play-refusal').filter({ hasText: 'update' }).waitFor(LONG);
    await screenshot('play-refused', `Play refused: ${await page.locator('#play-refusal').textContent()}`);
    const updateStart = Date.now();
    await page.getByRole('button', { name: 'Update game' }).click();
    await finished('update');
    await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
    figures.update_seconds = (Date.now() - updateStart) / 1000;
    figures.update_chunks = await chunkRequests(realm, base, ca) - beforeUpdate;
    figures.update_new_chunks = newChunks(realm);
    const stale = differences(path.join(realm, 'client-2'), root);
    if (stale.length) throw new Error(`the update left files behind: ${stale.join(', ')}`);
    if (figures.update_chunks !== figures.update_new_chunks) {
      throw new Error(`the update fetched ${figures.update_chunks} chunks, ${figures.update_new_chunks} changed`);
    }
    await screenshot('updated', `Updated in ${figures.update_seconds.toFixed(1)} s: ${figures.update_chunks} chunk ` +
      `requests in nginx's log, the ${figures.update_new_chunks} chunks that changed, out of ${figures.install_chunks}.`);

    // ---- Damage and repair
    const damaged = path.join(root, 'Data', 'common.MPQ');
    const fd = fs.openSync(damaged, 'r+');
    fs.writeSync(fd, Buffer.from('damaged by the demo'), 0, 19, 12 * 1024 * 1024);
    fs.closeSync(fd);
    log('\n== Data/common.MPQ damaged (19 bytes overwritten at 12 MiB)');
    const beforeRepair = await chunkRequests(realm, base, ca);
    await page.getByRole('button', { name: 'Repair' }).click();
    await finished('repair');
    await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
    figures.repair_chunks = await chunkRequests(realm, base, ca) - beforeRepair;
    const broken = differences(path.join(realm, 'client-2'), root);
    if (broken.length) throw new Error(`the repair left files behind: ${broken.join(', ')}`);
    await screenshot('repaired', `Repaired: ${figures.repair_chunks} chunk request(s); every file matches again.`);
    await close();

    // ---- The launcher's self-update
    switchFeed('launcher', 2);
    ({ page } = await open('The realm offers a newer launcher'));
    await page.getByRole('button', { name: 'Update launcher' }).waitFor(LONG);
    await screenshot('launcher-update-offered', `${await page.locator('#launcher-banner-text').textContent()}`);
    await page.getByRole('button', { name: 'Update launcher' }).click();
    await until(() => fs.existsSync(setupRecord), 'the setup program to run', 120);
    await screenshot('launcher-updating', 'The launcher update is downloaded, checked and started.');
    const setupArgs = fs.readFileSync(setupRecord, 'utf8').trim().split('\n');
    await until(() => session.bridge.events.includes('window_destroyed'), 'the window to close for the setup program');
    await close();
    log(`  The stand-in setup program ran with ${setupArgs.length} arguments: ${setupArgs.join(' ')}`);
    if (setupArgs.length !== 4) throw new Error(`the setup program got ${setupArgs.length} arguments`);
    switchFeed('launcher', 1);  // the "new" launcher is this one again

    // ---- Uninstall
    log('\n== Uninstall: vantorel --uninstall --quiet');
    const shortcuts = [path.join(player.dir, 'share', 'applications', 'Vantorel.desktop'),
      path.join(player.dir, 'home', 'Desktop', 'Vantorel.desktop')];
    const data = path.join(player.dir, 'local', 'Vantorel');
    if (!fs.existsSync(path.join(data, 'account.bin'))) throw new Error('the password was not remembered');
    const present = [root, data, ...shortcuts].filter((p) => fs.existsSync(p));
    // The stand-in client's record is the test's, not the game's, and an uninstall keeps what it did not
    // install: the launcher's own files, the game's and the folders the game made are all that is left.
    fs.rmSync(path.join(root, 'fake_wow.record.json'), { force: true });
    const settings = tree(path.join(root, 'WTF'));
    const said = execFileSync(path.join(bin, 'vantorel'), ['--uninstall', '--quiet'], { env: player.env, stdio: 'pipe' })
      .toString().split('\n').filter((line) => line.length);
    // The first line names the copy of the game settings kept in Documents; nothing else is kept.
    const copy = /^A copy of your game settings was kept in (.+\.zip)\.$/.exec(said[0] || '');
    if (!copy || !fs.existsSync(copy[1])) throw new Error(`the uninstall kept no copy of the game settings:\n${said.join('\n')}`);
    if (said.length > 1) throw new Error(`the uninstall kept what it should have removed:\n${said.slice(1).join('\n')}`);
    const left = [root, data, ...shortcuts].filter((p) => fs.existsSync(p));
    if (left.length) throw new Error(`the uninstall left ${left.join(', ')}`);
    log(`  Removed: ${present.map((p) => path.relative(player.dir, p)).join(', ')} (the password went with the settings).`);
    log(`  The game settings were kept in ${path.relative(player.dir, copy[1])}.`);

    // ---- Installed again, with the settings from the copy
    ({ page } = await open('The game installed again, and its settings brought back from the copy in Documents'));
    await page.getByRole('button', { name: 'Choose another folder…' }).click();
    await page.waitForFunction((want) => document.getElementById('setup-path').value === want, root);
    await page.getByRole('button', { name: 'Install', exact: true }).click();
    await page.getByRole('button', { name: 'Play' }).waitFor(LONG);
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.waitForFunction((want) => document.getElementById('import-path').value === want, copy[1], LONG);
    await page.getByRole('button', { name: 'Import…' }).click();
    await page.locator('#restore-yes').click();
    const imported = page.locator('#snapshots-message', { hasText: 'Imported: ' });
    await imported.waitFor(LONG);
    if (!sameTree(tree(path.join(root, 'WTF')), settings)) throw new Error('the import did not give the settings back as they were');
    await screenshot('settings-imported', `"${await imported.textContent()}" Every file of WTF is as it was before the uninstall.`);
    await close();
    figures.journey_seconds = (Date.now() - started) / 1000;
    log(`\nThe journey took ${figures.journey_seconds.toFixed(1)} s; screenshots in ${out}`);
    return figures;
  } finally {
    if (session) await session.bridge.stop().catch(() => {});
    await browser.close();
  }
}

module.exports = { walk, chunkRequests };

if (require.main === module) {
  const [realm, base, out] = process.argv.slice(2);
  walk({ realm: path.resolve(realm), base, out: path.resolve(out), bin: real.BIN,
    realmHost: process.env.VTL_REALM_HOST || '127.0.0.1' })
    .then((figures) => { console.log(`figures ${JSON.stringify(figures)}`); })
    .catch((e) => { console.error(`\nThe journey stopped: ${e.stack || e.message}`); process.exitCode = 1; });
}
