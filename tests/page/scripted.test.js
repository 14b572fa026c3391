// The page in Debian's chromium against a scripted bridge: window.vantorel answers from a table that the
// test sets (and may change while the page runs), and records every call.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, screenshot, assemble, ARTIFACTS } = require('./browser');

let browser;
let html;
before(async () => {
  browser = await launch();
  html = assemble();
  console.log(`page screenshots: ${ARTIFACTS}`);
});
after(async () => { if (browser) await browser.close(); });

const IDLE_JOB = { kind: '', active: false, phase: '', detail: '', done: 0, total: 0, rate: 0, error: '', finished: '' };

function stateRecord(changes = {}) {
  return {
    app: { name: 'Vantorel', publisher: 'Project Vantorel', site: 'https://vantorel.example', realm: 'Vantorel',
      version: '1.1.3' },
    installed: false,
    install_root: '',
    default_root: 'C:\\Users\\player\\AppData\\Local\\Vantorel',
    is_admin: false,
    manifest: { version: '2026.12.1', files: 120, bytes: 39000000000, pretty: '36.3 GB' },
    manifest_error: '',
    update_available: false,
    update_bytes: null,
    launcher_update: { current: '1.1.3', latest: '1.1.3', available: false, size: 0, error: '' },
    local_version: '',
    account: '',
    remember: false,
    autologin: false,
    has_password: false,
    desktop_shortcut: true,
    close_on_play: true,
    ui_valve: false,
    download_limit: 0,
    proxy: '',
    socks_proxy: true,
    job: IDLE_JOB,
    ...changes,
  };
}

const INSTALLED = { installed: true, install_root: 'D:\\Games\\Vantorel', local_version: '2026.12.1' };

// Answers for the state operations from one state record.
function stateAnswers(record) {
  return {
    state: { value: record },
    refresh_manifest: { value: record },
    check_launcher: { value: record.launcher_update },
    launcher_status: { value: record.launcher_update },
    poll: { value: record.job },
  };
}

// Runs in the page before its own script: the scripted bridge. An answer is {value}, {fail: text}
// (the call rejects with that text) or {seq: [answer...]} (one per call, the last one repeating).
function scriptedBridge(answers) {
  const counters = {};
  window.__answers = answers;
  window.__calls = [];
  window.__dragged = 0;
  window.vantorel = {
    call(op, args) {
      window.__calls.push({ op, args, at: Date.now() });
      // Like the real bridge, it keeps the settings it is given: later state records show them.
      const stored = { set_setting: () => ({ [args[0]]: args[1] }), set_ui_valve: () => ({ ui_valve: args[0] }),
        forget_password: () => ({ has_password: false, remember: false, autologin: false }) }[op];
      if (stored) {
        for (const name of ['state', 'refresh_manifest']) {
          const record = window.__answers[name] && window.__answers[name].value;
          if (record) Object.assign(record, stored());
        }
      }
      let canned = Object.prototype.hasOwnProperty.call(window.__answers, op) ? window.__answers[op] : null;
      if (canned && canned.seq) {
        const i = counters[op] || 0;
        counters[op] = i + 1;
        canned = canned.seq[Math.min(i, canned.seq.length - 1)];
      }
      return new Promise((resolve, reject) => setTimeout(() => {
        if (canned && 'fail' in canned) reject(new Error(canned.fail));
        else resolve(JSON.parse(JSON.stringify(canned && 'value' in canned ? canned.value : null)));
      }, 5));
    },
    drag() { window.__dragged += 1; },
  };
}

async function openPage(answers) {
  const page = await browser.context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('request', (r) => { if (!r.url().startsWith('data:')) problems.push(`request: ${r.url()}`); });
  await page.addInitScript(scriptedBridge, answers);
  await page.goto('about:blank');  // the bridge is defined on navigation; the page then replaces the document
  await page.setContent(html);
  await page.waitForFunction(() => document.getElementById('versions').textContent !== '');
  page.problems = problems;
  return page;
}

async function done(page) {
  assert.deepEqual(page.problems, []);
  await page.close();
}

const calls = (page, op) => page.evaluate((name) => window.__calls.filter((c) => c.op === name).map((c) => c.args), op);

async function waitForCall(page, op) {
  await page.waitForFunction((name) => window.__calls.some((c) => c.op === name), op);
  return calls(page, op);
}

const setAnswers = (page, changes) => page.evaluate((c) => Object.assign(window.__answers, c), changes);

const text = (page, selector) => page.locator(selector).textContent();

// Readable at 940x600: nothing runs off to the side and the given control is in view.
async function assertFits(page, selector) {
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 940, `the page is ${width} px wide`);
  const box = await page.locator(selector).boundingBox();
  assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 940 && box.y + box.height <= 600,
    `${selector} is outside the window: ${JSON.stringify(box)}`);
}

const VALID = {
  path: 'C:\\Users\\player\\AppData\\Local\\Vantorel', need: 39780000000, free: 129000000000, needs_admin: false,
  ok: true, problems: [], suggestion: null, existing: false, need_pretty: '37.0 GB', free_pretty: '120.1 GB',
};

test('a folder checked before the file list came is checked again with the published size', async () => {
  // Checked first against the stand-in size of a whole client, then against the published one.
  const early = { ...VALID, ok: false, need_pretty: '39.8 GB', free_pretty: '20.0 GB',
    problems: ['Not enough space on C:\\ - 39.8 GB needed, 20.0 GB free (19.8 GB short).'] };
  const later = { ...VALID, need_pretty: '17.3 GB', free_pretty: '20.0 GB' };
  const page = await openPage({ ...stateAnswers(stateRecord({ manifest: null })),
    refresh_manifest: { value: stateRecord() }, validate: { seq: [{ value: early }, { value: later }] } });
  await page.locator('#setup-space', { hasText: '17.3 GB needed, 20.0 GB free' }).waitFor();
  assert.equal(await page.locator('#setup-problems li').count(), 0);
  assert.ok(await page.getByRole('button', { name: 'Install', exact: true }).isEnabled());
  await done(page);
});

test('first run: the default folder is validated live, a suggestion is offered and Install starts there', async () => {
  const page = await openPage({ ...stateAnswers(stateRecord()), validate: { value: VALID } });
  const path = page.getByLabel('Install folder');
  assert.equal(await path.inputValue(), 'C:\\Users\\player\\AppData\\Local\\Vantorel');
  await page.getByText('37.0 GB needed, 120.1 GB free').waitFor();
  assert.deepEqual((await calls(page, 'validate'))[0], ['C:\\Users\\player\\AppData\\Local\\Vantorel']);
  await assertFits(page, '#setup-install');
  await screenshot(page, 'first-run');

  const short = {
    ...VALID, path: 'C:\\Games', ok: false, free: 1000000000, free_pretty: '953.7 MB', existing: true,
    problems: ['Not enough space on C:\\ - 39.8 GB needed, 1.0 GB free (38.8 GB short).'],
    suggestion: 'D:\\Vantorel',
  };
  await setAnswers(page, { validate: { value: short } });
  await path.fill('C:\\Games');
  await page.getByText('Not enough space on C:\\ - 39.8 GB needed').waitFor();
  assert.ok(await page.getByRole('button', { name: 'Install', exact: true }).isDisabled());
  assert.ok(await page.locator('#setup-existing').isVisible());
  await screenshot(page, 'first-run-problems');

  await setAnswers(page, { validate: { value: { ...VALID, path: 'D:\\Vantorel' } } });
  await page.getByRole('button', { name: 'Use it' }).click();
  assert.equal(await path.inputValue(), 'D:\\Vantorel');
  await page.waitForFunction(() => window.__calls.some((c) => c.op === 'validate' && c.args[0] === 'D:\\Vantorel'));
  await page.getByRole('button', { name: 'Install', exact: true }).waitFor();
  await page.waitForFunction(() => !document.getElementById('setup-install').disabled);

  await page.getByLabel('Put a shortcut on the desktop').uncheck();
  await setAnswers(page, { install: { value: { ok: false, error: 'Something is already running.' } } });
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  assert.deepEqual(await waitForCall(page, 'install'), [['D:\\Vantorel', false]]);
  await page.locator('#notice', { hasText: 'Something is already running.' }).waitFor();
  await done(page);
});

test('first run, "I already have the game": locate and inspect show their notes, adopt takes the folder', async () => {
  const usable = { path: 'E:\\WoW 3.3.5a', usable: true,
    note: 'Found a client. Every file will be checked against the manifest and only what is missing or damaged gets downloaded.' };
  const page = await openPage({
    ...stateAnswers(stateRecord()), validate: { value: VALID },
    locate: { value: usable },
    inspect: { value: { path: 'E:\\nothing', usable: false, note: 'That folder does not exist.' } },
    adopt: { value: { ok: false, error: 'No World of Warcraft client there - no Wow.exe and no Data folder. Pick the folder that contains them.' } },
  });
  await page.getByRole('button', { name: 'I already have the game' }).click();
  await page.getByRole('button', { name: 'Find the folder…' }).click();
  await page.getByText('Found a client.', { exact: false }).waitFor();
  assert.equal(await page.getByLabel('Client folder').inputValue(), 'E:\\WoW 3.3.5a');
  await screenshot(page, 'first-run-existing-client');

  await page.getByRole('button', { name: 'Use this client' }).click();
  assert.deepEqual(await waitForCall(page, 'adopt'), [['E:\\WoW 3.3.5a', true]]);
  await page.locator('#notice', { hasText: 'no Wow.exe and no Data folder. Pick the folder that contains them.' }).waitFor();

  await page.getByLabel('Client folder').fill('E:\\nothing');
  await page.getByText('That folder does not exist.').waitFor();
  assert.deepEqual(await calls(page, 'inspect'), [['E:\\nothing']]);
  assert.ok(await page.getByRole('button', { name: 'Use this client' }).isDisabled());
  await done(page);
});

test('a folder that needs administrator rights offers the elevated restart', async () => {
  const page = await openPage({
    ...stateAnswers(stateRecord()), validate: { value: { ...VALID, needs_admin: true, ok: false,
      problems: ['Administrator permission is needed to write to C:\\Program Files\\Vantorel.'] } },
    install: { value: { ok: false, need_elevate: true, path: 'C:\\Program Files\\Vantorel' } },
    elevate: { value: false },
  });
  await page.getByText('Administrator permission is needed').waitFor();
  const install = page.getByRole('button', { name: 'Install', exact: true });
  assert.ok(await install.isEnabled(), 'an admin-only problem still lets the player ask for the install');
  await install.click();
  await page.getByText('Windows needs administrator permission to write to').waitFor();
  assert.equal(await text(page, '#elevate-path'), 'C:\\Program Files\\Vantorel');
  await screenshot(page, 'elevation');
  await page.getByRole('button', { name: 'Restart as administrator' }).click();
  assert.deepEqual(await waitForCall(page, 'elevate'), [[]]);
  await page.locator('#notice', { hasText: 'could not restart with administrator permission' }).waitFor();
  await page.getByRole('button', { name: 'Choose another folder', exact: true }).click();
  await page.getByLabel('Install folder').waitFor();
  await done(page);
});

test('job progress shows phase, file, bar, speed and time left, cancels, and polls only while it runs', async () => {
  const running = { kind: 'install', active: true, phase: 'Downloading 1.5 GB', detail: 'Data/common.MPQ',
    done: 536870912, total: 1610612736, rate: 10485760, error: '', finished: '' };
  const page = await openPage({ ...stateAnswers(stateRecord()), validate: { value: VALID },
    install: { value: { ok: true } }, cancel: { value: true } });
  await page.waitForTimeout(1500);
  assert.equal((await calls(page, 'poll')).length, 0, 'no polling while idle');

  await setAnswers(page, { poll: { value: running } });
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByText('Downloading 1.5 GB').waitFor();
  assert.equal(await text(page, '#job-detail'), 'Data/common.MPQ');
  assert.equal(await text(page, '#job-percent'), '33% · 512.0 MB of 1.5 GB');
  assert.equal(await text(page, '#job-speed'), '10.0 MB/s');
  assert.equal(await text(page, '#job-left'), '1 min 42 s left');
  assert.equal(await page.locator('#job-bar').getAttribute('aria-valuenow'), '33');
  // The bar eases to its new width, so wait for it to arrive at a third.
  await page.waitForFunction(() => Math.abs(document.getElementById('job-fill').getBoundingClientRect().width /
    document.getElementById('job-bar').getBoundingClientRect().width - 1 / 3) < 0.02);
  assert.ok(await page.getByRole('button', { name: 'Play' }).isHidden());
  await assertFits(page, '#job-cancel');
  await screenshot(page, 'job-progress');

  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(await waitForCall(page, 'cancel'), [[]]);
  await setAnswers(page, { poll: { value: { ...running, active: false, phase: 'Cancelling...', error: 'Cancelled.' } } });
  await page.locator('#notice', { hasText: 'Cancelled.' }).waitFor();
  await page.getByLabel('Install folder').waitFor();

  const polls = await page.evaluate(() => window.__calls.filter((c) => c.op === 'poll').map((c) => c.at));
  assert.ok(polls.length >= 2, `${polls.length} polls`);
  const gaps = polls.slice(1).map((t, i) => t - polls[i]).sort((a, b) => a - b);
  assert.ok(gaps[Math.floor(gaps.length / 2)] >= 200, `polls come about every 250 ms, not faster: ${gaps}`);
  await page.waitForTimeout(1500);
  assert.equal((await calls(page, 'poll')).length, polls.length, 'polling stops with the job');
  await done(page);
});

test('pause and resume: Pause beside Cancel while files download, Paused with the bytes held, then Resume', async () => {
  const running = { kind: 'install', active: true, phase: 'Downloading 1.5 GB', detail: 'Data/common.MPQ',
    done: 536870912, total: 1610612736, rate: 10485760, error: '', finished: '', paused: false };
  const page = await openPage({ ...stateAnswers(stateRecord()), validate: { value: VALID },
    install: { value: { ok: true } }, pause: { value: { ok: true } }, resume: { value: { ok: true } } });
  await setAnswers(page, { poll: { value: running } });
  await page.getByRole('button', { name: 'Install', exact: true }).click();
  await page.getByText('Downloading 1.5 GB').waitFor();
  await assertFits(page, '#job-pause');
  await page.getByRole('button', { name: 'Pause' }).click();
  assert.deepEqual(await waitForCall(page, 'pause'), [[]]);
  await setAnswers(page, { poll: { value: { ...running, phase: 'Paused', rate: 0, paused: true } } });
  await page.getByText('Paused', { exact: true }).waitFor();
  assert.equal(await text(page, '#job-percent'), '33% · 512.0 MB of 1.5 GB');
  assert.equal(await text(page, '#job-speed'), '');
  await page.getByRole('button', { name: 'Resume' }).click();
  assert.deepEqual(await waitForCall(page, 'resume'), [[]]);
  await setAnswers(page, { poll: { value: running } });
  await page.getByRole('button', { name: 'Pause' }).waitFor();
  await done(page);
});

test('ready: the stored account and choices are shown, Play sends the fields and shows the note', async () => {
  const page = await openPage({
    ...stateAnswers(stateRecord({ ...INSTALLED, account: 'player1', remember: true, has_password: true })),
    play: { value: { ok: true, autologin: true, pid: 4242,
      ui_note: 'Removed an old loose copy of VantorelUI so the shipped UI is used.' } },
  });
  const account = page.getByLabel('Account');
  assert.equal(await account.inputValue(), 'player1');
  assert.ok(await page.getByLabel('Remember my password').isChecked());
  assert.ok(!(await page.getByLabel('Log in automatically').isChecked()));
  await page.getByText('A password is remembered.').waitFor();
  await assertFits(page, '#play');
  await screenshot(page, 'ready');

  await page.getByLabel('Password', { exact: true }).fill('hunter2');
  await page.getByLabel('Log in automatically').check();
  await page.getByLabel('Password', { exact: true }).press('Enter');
  assert.deepEqual(await waitForCall(page, 'play'), [['player1', 'hunter2', true, true]]);
  await page.getByText('The game is starting. Removed an old loose copy of VantorelUI so the shipped UI is used.').waitFor();
  assert.equal(await page.getByLabel('Password', { exact: true }).inputValue(), '');
  await done(page);
});

test('every refusal of Play is shown as the bridge words it', async () => {
  const cases = [
    { value: { ok: false, launcher_update: true, error: 'A required launcher update has to install first. It restarts the launcher by itself; if it keeps failing, download the latest from https://vantorel.example.' } },
    { value: { ok: false, update_required: true, error: 'The game has to update before it can start.' } },
    { value: { ok: false, error: 'The game is not installed yet.' } },
    { value: { ok: false, error: 'An old copy of the Vantorel UI in Interface\\AddOns (VantorelUI) would replace the one this client ships, and it could not be moved out of the way. Something has a file inside open - an editor, a file browser or a backup tool. Close it, then press Play again.' } },
    { fail: 'There is no room left on the disk the launcher needed to write to. Make room on it, then try again.' },
  ];
  const page = await openPage({ ...stateAnswers(stateRecord(INSTALLED)) });
  for (const answer of cases) {
    await setAnswers(page, { play: answer });
    await page.getByRole('button', { name: 'Play' }).click();
    const expected = answer.fail || answer.value.error;
    await page.locator('#play-refusal', { hasText: expected }).waitFor();
    assert.equal(await text(page, '#play-refusal'), expected);
    await page.waitForFunction(() => !document.getElementById('play').disabled);
  }
  await screenshot(page, 'play-refused');
  assert.equal((await calls(page, 'play')).length, cases.length);
  await done(page);
});

test('banners: a launcher update with its size, a game update, and offline with Play still possible', async () => {
  const record = stateRecord({ ...INSTALLED, local_version: '2026.11.0', update_available: true,
    launcher_update: { current: '1.1.3', latest: '1.2.0', available: true, size: 2097152, error: '' } });
  // The bridge has reckoned what the update will download from what the disk holds.
  const reckoned = { ...record, update_bytes: 64 * 1024 * 1024 };
  const page = await openPage({ ...stateAnswers(reckoned), update_launcher: { value: { ok: true } }, update: { value: { ok: false, error: 'Something is already running.' } } });
  await page.getByText('A new launcher, version 1.2.0 (2.0 MB), has to be installed before you can play.').waitFor();
  await page.getByText('A game update is available: 64.0 MB to download.').waitFor();
  await screenshot(page, 'banners-updates');

  await page.getByRole('button', { name: 'Update game' }).click();
  assert.deepEqual(await waitForCall(page, 'update'), [[]]);
  await page.locator('#notice', { hasText: 'Something is already running.' }).waitFor();

  await setAnswers(page, { poll: { value: { ...IDLE_JOB, kind: 'launcher', active: true,
    phase: 'Downloading the new launcher', done: 1048576, total: 2097152, rate: 524288 } } });
  await page.getByRole('button', { name: 'Update launcher' }).click();
  await page.getByText('Downloading the new launcher').waitFor();
  assert.equal(await text(page, '#job-title'), 'Updating the launcher');
  assert.ok(await page.getByRole('button', { name: 'Cancel' }).isDisabled(), 'the launcher job cannot be cancelled');
  await screenshot(page, 'job-launcher-update');
  await page.close();

  // Until the size is known, the banner names the versions.
  const unknown = await openPage(stateAnswers(record));
  await unknown.getByText('A game update is available (2026.11.0 → 2026.12.1).').waitFor();
  await unknown.close();

  const offline = stateRecord({ ...INSTALLED, manifest: null,
    manifest_error: "The realm's download server (https://cdn.vantorel.example/) cannot be reached. Check your internet connection, then try again." });
  const page2 = await openPage({ ...stateAnswers(offline), play: { value: { ok: true, autologin: false, pid: 7, ui_note: '' } } });
  await page2.getByText('The update server cannot be reached right now.').waitFor();
  assert.equal(await text(page2, '#offline-detail'), offline.manifest_error);
  await screenshot(page2, 'offline');
  await page2.getByRole('button', { name: 'Try again' }).click();
  await waitForCall(page2, 'refresh_manifest');
  await page2.getByRole('button', { name: 'Play' }).click();
  await page2.getByText('The game is starting.').waitFor();
  await done(page2);
});

test('settings: each switch reaches the bridge, the UI switch shows its note, the password can be forgotten', async () => {
  const page = await openPage({
    ...stateAnswers(stateRecord({ ...INSTALLED, has_password: true })),
    set_setting: { value: { ok: true } },
    set_ui_valve: { value: { ok: false, on: true,
      note: 'The Vantorel UI is switched off for every character (2 characters updated).',
      error: 'The Vantorel UI switch did not fully apply: WTF/Account/ALICE/AddOns.txt: read-only file system. Run Repair, then try again.' } },
    forget_password: { value: { ok: true } },
  });
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByLabel('Desktop shortcut when installing').uncheck();
  await page.getByLabel('Close the launcher when the game starts').uncheck();
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'set_setting').length === 2);
  assert.deepEqual(await calls(page, 'set_setting'), [['desktop_shortcut', false], ['close_on_play', false]]);

  // The download limit in MB/s: one of the offered speeds, then one the player types.
  const limit = page.getByLabel('Download speed limit', { exact: true });
  await limit.selectOption('5');
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'set_setting').length === 3);
  await limit.selectOption('other');
  await page.getByLabel('Download speed limit in MB/s').fill('3.5');
  await page.getByLabel('Download speed limit in MB/s').press('Tab');
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'set_setting').length === 4);
  assert.deepEqual((await calls(page, 'set_setting')).slice(2),
    [['download_limit', 5 * 1048576], ['download_limit', 3670016]]);

  await page.getByLabel('Start without the Vantorel UI').check();
  assert.deepEqual(await waitForCall(page, 'set_ui_valve'), [[true]]);
  await page.getByText('The Vantorel UI is switched off for every character (2 characters updated). The Vantorel UI switch did not fully apply: WTF/Account/ALICE/AddOns.txt: read-only file system. Run Repair, then try again.').waitFor();

  await page.getByRole('button', { name: 'Forget my password' }).click();
  await waitForCall(page, 'forget_password');
  await page.getByText('The remembered password is gone.').waitFor();
  await assertFits(page, '#set-forget');
  await screenshot(page, 'settings');
  await done(page);
});

const SNAPSHOTS = [
  { id: '20270102-030637-120', taken: 1798859197.1, when: '2027-01-02 04:06', reason: 'play', why: 'Before Play',
    files: 40, differ: 3, accounts: ['ALPHA'], characters: ['ALPHA/Vantorel/Thrall', 'ALPHA/Vantorel/Jaina'] },
  { id: '20270101-200000-000', taken: 1798833600, when: '2027-01-01 21:00', reason: 'addon_install',
    why: 'Before an addon install', files: 38, differ: 0, accounts: ['ALPHA'], characters: [] },
];

test('settings: the saved game settings are listed and one character is restored after the question', async () => {
  const page = await openPage({
    ...stateAnswers(stateRecord(INSTALLED)),
    snapshot_list: { value: { ok: true, snapshots: SNAPSHOTS,
      damaged: ['The snapshot record 20261231-000000-000.json is damaged and cannot be restored. Choose another snapshot.'] } },
    snapshot_restore: { seq: [
      { value: { ok: false, error: 'Close the game, then restore.' } },
      { value: { ok: true, written: 2, removed: 1, skipped: [], undo_id: '20270102-050000-000' } },
    ] },
  });
  await page.getByRole('button', { name: 'Settings' }).click();
  const row = (when) => page.locator('.snapshot', { hasText: when });
  await row('2027-01-02 04:06').waitFor();
  assert.equal(await row('2027-01-02 04:06').locator('.detail').textContent(),
    'Before Play · 3 files differ from now · Thrall, Jaina');
  assert.equal(await row('2027-01-01 21:00').locator('.detail').textContent(),
    'Before an addon install · the same as now');
  await page.locator('#snapshots-message', { hasText: 'is damaged and cannot be restored' }).waitFor();
  assert.deepEqual(await row('2027-01-02 04:06').locator('option').allTextContents(),
    ['Everything', 'Account ALPHA', 'Thrall (Vantorel, ALPHA)', 'Jaina (Vantorel, ALPHA)']);

  // Nothing is restored before the player says yes; Cancel asks nothing of the bridge.
  await row('2027-01-02 04:06').getByRole('combobox').selectOption({ label: 'Thrall (Vantorel, ALPHA)' });
  await row('2027-01-02 04:06').getByRole('button', { name: 'Restore 2027-01-02 04:06' }).click();
  await page.getByText('Restore the settings of Thrall (Vantorel, ALPHA) as they were on 2027-01-02 04:06?',
    { exact: false }).waitFor();
  await assertFits(page, '#restore-yes');
  await screenshot(page, 'settings-restore');
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await page.locator('#restore-confirm').isHidden(), true);
  assert.deepEqual(await calls(page, 'snapshot_restore'), []);

  await row('2027-01-02 04:06').getByRole('button', { name: 'Restore 2027-01-02 04:06' }).click();
  await page.locator('#restore-yes').click();
  await page.locator('#snapshots-message', { hasText: 'Close the game, then restore.' }).waitFor();
  await row('2027-01-02 04:06').getByRole('button', { name: 'Restore 2027-01-02 04:06' }).click();
  await page.locator('#restore-yes').click();
  await page.locator('#snapshots-message', { hasText: 'Restored: 2 files put back, 1 removed.' }).waitFor();
  assert.deepEqual(await calls(page, 'snapshot_restore'),
    [['20270102-030637-120', 'ALPHA', 'Vantorel', 'Thrall'], ['20270102-030637-120', 'ALPHA', 'Vantorel', 'Thrall']]);
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'snapshot_list').length >= 3);

  await setAnswers(page, { snapshot_list: { value: { ok: false, error: 'Install the game first.', snapshots: [], damaged: [] } } });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('#snapshots-message', { hasText: 'Install the game first.' }).waitFor();
  assert.equal(await page.locator('.snapshot').count(), 0);
  await done(page);
});

test('settings: the newest copy in Documents is offered for an import, which runs after the question', async () => {
  const offered = 'C:\\Users\\player\\Documents\\Vantorel settings 2027-01-02.zip';
  const typed = 'E:\\Backup\\WTF.zip';
  const running = offered + ' was not imported: the game is running from D:\\Games\\Vantorel. Close the game, then restore.';
  const page = await openPage({
    ...stateAnswers(stateRecord(INSTALLED)),
    snapshot_list: { value: { ok: true, snapshots: SNAPSHOTS, damaged: [] } },
    snapshot_import_offer: { value: { path: offered, folder: 'C:\\Users\\player\\Documents' } },
    snapshot_import: { seq: [
      { value: { ok: false, error: running } },
      { value: { ok: true, written: 12, removed: 1, skipped: [], undo_id: '20270102-050000-000' } },
    ] },
  });
  await page.getByRole('button', { name: 'Settings' }).click();
  const field = page.getByLabel('Import a copy of your settings', { exact: false });
  await page.waitForFunction((path) => document.getElementById('import-path').value === path, offered);

  // Nothing is imported before the player says yes; Cancel asks nothing of the bridge.
  await page.getByRole('button', { name: 'Import…' }).click();
  await page.getByText('Import the game settings in ' + offered + '? They replace all your game settings',
    { exact: false }).waitFor();
  await page.locator('#restore-yes').scrollIntoViewIfNeeded();
  await assertFits(page, '#restore-yes');
  assert.equal(await text(page, '#restore-yes'), 'Import');
  await screenshot(page, 'settings-import');
  await page.getByRole('button', { name: 'Cancel' }).click();
  assert.deepEqual(await calls(page, 'snapshot_import'), []);

  await page.getByRole('button', { name: 'Import…' }).click();
  await page.locator('#restore-yes').click();
  await page.locator('#snapshots-message', { hasText: 'Close the game, then restore.' }).waitFor();
  assert.equal(await text(page, '#snapshots-message'), running);

  // A path the player types is the one imported; the offer does not overwrite it when the list reloads.
  await field.fill(typed);
  await page.getByRole('button', { name: 'Import…' }).click();
  await page.locator('#restore-yes').click();
  await page.locator('#snapshots-message', { hasText: 'Imported: 12 files put back, 1 removed.' }).waitFor();
  assert.deepEqual(await calls(page, 'snapshot_import'), [[offered], [typed]]);
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'snapshot_list').length >= 3);
  await page.getByRole('button', { name: 'Addons' }).click();
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'snapshot_import_offer').length >= 2);
  assert.equal(await field.inputValue(), typed);

  // An empty field is told, not sent; a restore after it asks with its own button again.
  await field.fill('');
  await page.getByRole('button', { name: 'Import…' }).click();
  await page.locator('#snapshots-message', { hasText: 'Type the full path of the ZIP with your settings, then import it.' }).waitFor();
  assert.equal((await calls(page, 'snapshot_import')).length, 2);
  await page.locator('.snapshot', { hasText: '2027-01-02 04:06' }).getByRole('button', { name: 'Restore 2027-01-02 04:06' }).click();
  assert.equal(await text(page, '#restore-yes'), 'Restore');
  await done(page);
});

test('settings: the proxy reaches the bridge, a refusal says why below the field and keeps what was typed', async () => {
  const refusal = 'The proxy address starts with ftp://, which the launcher cannot use (only http://). ' +
    'Give the proxy as http://HOST:PORT.';
  const page = await openPage({
    ...stateAnswers(stateRecord({ ...INSTALLED, socks_proxy: false })),
    set_setting: { seq: [{ value: { ok: false, error: refusal } }, { value: { ok: true } }] },
  });
  await page.getByRole('button', { name: 'Settings' }).click();
  const field = page.getByLabel('Proxy', { exact: true });
  assert.equal(await field.inputValue(), '');
  // WinHTTP has no SOCKS5: the hint offers http:// alone there.
  assert.equal(await page.locator('#proxy-socks').isVisible(), false);
  await field.fill('ftp://proxy:21');
  await field.press('Tab');
  assert.deepEqual(await waitForCall(page, 'set_setting'), [['proxy', 'ftp://proxy:21']]);
  await page.locator('#proxy-note', { hasText: refusal }).waitFor();
  assert.equal(await field.inputValue(), 'ftp://proxy:21');
  await screenshot(page, 'settings-proxy-refused');
  await field.fill(' http://127.0.0.1:3128 ');
  await field.press('Tab');
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'set_setting').length === 2);
  assert.deepEqual((await calls(page, 'set_setting'))[1], ['proxy', 'http://127.0.0.1:3128']);
  await page.locator('#proxy-note').waitFor({ state: 'hidden' });
  await assertFits(page, '#set-proxy');
  await done(page);
});

test('Linux: the Wine settings show the program, its version and the prefix, Add to Steam says what happened, and the first Play says Wine is prepared', async () => {
  const wineMissing = 'Wine is needed to play on Linux. Install it (for example: sudo apt install wine), then press Play again.';
  const page = await openPage({
    ...stateAnswers(stateRecord({ ...INSTALLED, install_root: '/home/player/Games/Vantorel',
      wine_needed: true, wine_first_start: true, wine: '', wine_prefix: '', steam: true })),
    wine_info: { value: { needed: true, program: '/usr/bin/wine', version: 'wine-8.0 (Debian 8.0~repack-4)',
      missing: '', prefix: '/home/player/.local/share/Vantorel/wine/0123456789abcdef', own_prefix: true,
      logs: '/home/player/.local/share/Vantorel/logs' } },
    set_setting: { value: { ok: false, error: '/usr/bin/true is not a Wine program. Choose the wine program itself (for example /usr/bin/wine).' } },
    open_wine_config: { value: { ok: true } },
    open_logs_folder: { value: true },
    play: { value: { ok: false, error: wineMissing } },
    add_to_steam: { seq: [{ value: { ok: false, error: 'Close Steam first: it rewrites this file when it exits.' } },
      { value: { ok: true, note: 'Vantorel was added to Steam; it shows in the library when Steam starts.' } }] },
  });
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByText('/usr/bin/wine - wine-8.0 (Debian 8.0~repack-4)').waitFor();
  await page.getByText("The launcher's own prefix: /home/player/.local/share/Vantorel/wine/0123456789abcdef").waitFor();
  await page.getByLabel('Wine program').fill('/usr/bin/true');
  await page.getByLabel('Wine program').press('Enter');
  await page.getByLabel('Wine prefix').focus();
  assert.deepEqual(await waitForCall(page, 'set_setting'), [['wine', '/usr/bin/true']]);
  await page.getByText('/usr/bin/true is not a Wine program.', { exact: false }).waitFor();
  await page.getByRole('button', { name: "Open the game's Wine configuration" }).click();
  await waitForCall(page, 'open_wine_config');
  await page.getByRole('button', { name: 'Open the logs folder' }).click();
  await waitForCall(page, 'open_logs_folder');
  await page.getByRole('button', { name: 'Add to Steam' }).click();
  await page.locator('#steam-note', { hasText: 'Close Steam first: it rewrites this file when it exits.' }).waitFor();
  await page.getByRole('button', { name: 'Add to Steam' }).click();
  await page.locator('#steam-note', { hasText: 'Vantorel was added to Steam' }).waitFor();
  await assertFits(page, '#open-logs');
  await screenshot(page, 'settings-wine');

  // The first start through Wine makes the prefix, which takes a while: the page says so while Play runs.
  await page.getByRole('button', { name: 'Home' }).click();
  await page.evaluate(() => {
    window.__notes = [];
    new MutationObserver(() => window.__notes.push(document.getElementById('play-note').textContent))
      .observe(document.getElementById('play-note'), { childList: true, characterData: true, subtree: true });
  });
  await page.getByRole('button', { name: 'Play' }).click();
  await page.locator('#play-refusal', { hasText: wineMissing }).waitFor();
  assert.ok((await page.evaluate(() => window.__notes)).includes(
    "Preparing Wine for the game's first start. This takes a minute or two."));
  assert.ok(!(await page.locator('#play-note').isVisible()));
  await done(page);
});

const CATALOGUE = [
  { id: 'questie', name: 'Quest Helper', version: '4.1', description: 'Shows quests on the map.',
    installed: false, installed_version: '', update: false },
  { id: 'bags', name: 'One Bag', version: '2.0', installed: true, installed_version: '1.9', update: true },
  { id: 'meter', name: 'Damage Meter', version: '3.3', installed: true, installed_version: '3.3', update: false },
];

// What the bridge answers for a removal that left a folder behind.
const REMOVE_LEFT = 'Damage Meter was not removed completely: something has a file open in its folder '
  + 'DamageMeter in /home/player/Games/Vantorel/Interface/AddOns. Close the game completely, then try again.';

test('addons: the list offers install, update and remove, shows failures in the row, opens the folder', async () => {
  const page = await openPage({
    ...stateAnswers(stateRecord(INSTALLED)),
    addon_list: { value: { ok: true, addons: CATALOGUE } },
    addon_install: { value: { ok: true, installed: { id: 'questie', folders: ['Questie'], files: 12 } } },
    addon_remove: { value: { ok: false, error: REMOVE_LEFT } },
    open_addons_folder: { value: false },
  });
  await page.getByRole('button', { name: 'Addons' }).click();
  await page.getByText('Shows quests on the map.').waitFor();
  const row = (name) => page.locator('.addon', { hasText: name });
  assert.deepEqual(await row('Quest Helper').getByRole('button').allTextContents(), ['Install']);
  assert.deepEqual(await row('One Bag').getByRole('button').allTextContents(), ['Update', 'Remove']);
  assert.deepEqual(await row('Damage Meter').getByRole('button').allTextContents(), ['Remove']);
  assert.equal(await row('One Bag').locator('.version').textContent(), 'Version 2.0, installed 1.9');
  await assertFits(page, '#addons-folder');
  await screenshot(page, 'addons');

  await row('Quest Helper').getByRole('button', { name: 'Install Quest Helper' }).click();
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'addon_list').length >= 2);
  await row('One Bag').getByRole('button', { name: 'Update One Bag' }).click();
  await page.waitForFunction(() => window.__calls.filter((c) => c.op === 'addon_list').length >= 3);
  assert.deepEqual(await calls(page, 'addon_install'), [['questie'], ['bags']]);

  await row('Damage Meter').getByRole('button', { name: 'Remove Damage Meter' }).click();
  await row('Damage Meter').getByText(REMOVE_LEFT).waitFor();
  assert.deepEqual(await calls(page, 'addon_remove'), [['meter']]);

  await page.getByRole('button', { name: 'Open AddOns folder' }).click();
  await page.locator('#notice', { hasText: 'There is no AddOns folder yet' }).waitFor();

  await setAnswers(page, { addon_list: { value: { ok: false, error: 'Install the game first.', addons: [] } } });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await page.locator('#addons-message', { hasText: 'Install the game first.' }).waitFor();
  assert.equal(await page.locator('.addon').count(), 0);
  await done(page);
});

// What the bridge answers for an adoption whose catalogue archive is damaged.
const ADOPT_FAILED = 'One Bag was not installed. The archive is not a ZIP archive, or it is damaged. Tell the realm.';

test('addons: Update all runs as one job whose outcome lists both kinds, and Roll back goes to the kept version', async () => {
  const catalogue = [
    { id: 'bags', name: 'One Bag', version: '2.0', installed: true, installed_version: '1.9', update: true },
    { id: 'meter', name: 'Damage Meter', version: '3.4', installed: true, installed_version: '3.3', update: true,
      previous_version: '3.2' },
  ];
  const running = { ...IDLE_JOB, kind: 'addons', active: true, phase: 'Updating One Bag (1 of 2)', detail: 'One Bag',
    done: 1000, total: 4000 };
  const ended = { ...IDLE_JOB, kind: 'addons', finished: 'addons', phase: 'Updated: One Bag 2.0. 1 addon stays at its version:',
    detail: 'Damage Meter was not installed: its download does not match the catalogue (expected 0123456789ab, got ba9876543210), so it may be damaged. Try again later; if it keeps failing, tell the realm.' };
  const page = await openPage({
    ...stateAnswers(stateRecord(INSTALLED)),
    addon_list: { value: { ok: true, addons: catalogue } },
    addon_update_all: { value: { ok: true } },
    addon_roll_back: { value: { ok: true, installed: { id: 'meter', folders: ['Meter'], files: 3 } } },
    addon_install: { value: { ok: true, installed: { id: 'bags', folders: ['Bags'], files: 3,
      not_installed: ['Interface/Buttons/Glow.blp'] } } },
  });
  await page.getByRole('button', { name: 'Addons' }).click();
  const row = (name) => page.locator('.addon', { hasText: name });
  await row('Damage Meter').waitFor();
  assert.deepEqual(await row('Damage Meter').getByRole('button').allTextContents(), ['Update', 'Roll back to 3.2', 'Remove']);
  assert.deepEqual(await row('One Bag').getByRole('button').allTextContents(), ['Update', 'Remove']);

  await setAnswers(page, { poll: { seq: [{ value: running }, { value: ended }] } });
  await page.getByRole('button', { name: 'Update all' }).click();
  await waitForCall(page, 'addon_update_all');
  await page.locator('#addons-message', { hasText: 'Updated: One Bag 2.0. 1 addon stays at its version: Damage Meter was not installed' }).waitFor();
  assert.equal(await page.locator('#addons-message').getAttribute('class'), 'refusal');

  await row('Damage Meter').getByRole('button', { name: 'Roll back to 3.2 Damage Meter' }).click();
  assert.deepEqual(await waitForCall(page, 'addon_roll_back'), [['meter']]);
  await row('One Bag').getByRole('button', { name: 'Update One Bag' }).click();
  await page.locator('#notice', { hasText: 'One Bag: 1 file was not installed, since it belongs outside Interface/AddOns: Interface/Buttons/Glow.blp.' }).waitFor();

  // Folders the launcher did not install are shown as such; only one the catalogue names offers its version.
  await setAnswers(page, { addon_list: { value: { ok: true, addons: catalogue,
    unrecorded: [{ folder: 'MyBars', adoptable: 'bags' }, { folder: 'Loose', adoptable: '' }] } },
  addon_adopt: { value: { ok: false, error: ADOPT_FAILED } } });
  await page.getByRole('button', { name: 'Refresh' }).click();
  await row('MyBars').waitFor();
  assert.equal(await row('Loose').locator('.version').textContent(), 'Not from the catalogue');
  assert.deepEqual(await row('Loose').getByRole('button').allTextContents(), []);
  await row('MyBars').getByRole('button', { name: "Use the catalogue's version of MyBars" }).click();
  await row('MyBars').getByText(ADOPT_FAILED).waitFor();
  assert.deepEqual(await calls(page, 'addon_adopt'), [['bags']]);
  await done(page);
});

test('hostile text from the CDN is shown as text and never runs', async () => {
  const injection = '<img src=x onerror="window.__pwned=1">';
  const script = '<script>window.__pwned=2</script><b>bold</b>';
  const long = 'Very'.repeat(60) + 'LongAddonNameWithoutAnyBlankAtAll'.repeat(4);
  const rtl = 'مرحبا بالعالم \u202Eevil.exe\u202C שלום';
  const addons = [
    { id: injection, name: injection, version: script, description: script, installed: false, update: false },
    { id: 'long', name: long, version: '1', description: long, installed: true, installed_version: '1', update: false },
    { id: 'rtl', name: rtl, version: '1', description: rtl, installed: false, update: false },
  ];
  const record = stateRecord({ ...INSTALLED,
    manifest_error: `The realm's download server (${injection}${script}) cannot be reached. Check your internet connection, then try again.`,
    account: injection, local_version: script });
  const page = await openPage({
    ...stateAnswers(record), addon_list: { value: { ok: true, addons } },
    addon_install: { value: { ok: false, error: `${injection} was not installed: its download does not match the catalogue (expected ${script}, got 0123456789ab), so it may be damaged. Try again later; if it keeps failing, tell the realm.` } },
    play: { value: { ok: false, error: script } },
  });
  assert.equal(await text(page, '#offline-detail'), record.manifest_error);
  assert.equal(await page.getByLabel('Account').inputValue(), injection);
  assert.ok((await text(page, '#versions')).includes(script));
  await page.getByRole('button', { name: 'Play' }).click();
  await page.locator('#play-refusal', { hasText: '<script>' }).waitFor();
  assert.equal(await text(page, '#play-refusal'), script);

  await page.getByRole('button', { name: 'Addons' }).click();
  await page.locator('.addon').nth(2).waitFor();
  assert.deepEqual(await page.locator('.addon .name').allTextContents(), [injection, long, rtl]);
  assert.equal(await page.locator('.addon .description').first().textContent(), script);
  await page.locator('.addon').first().getByRole('button', { name: 'Install' }).click();
  await page.getByText(`${injection} was not installed: its download does not match the catalogue`, { exact: false }).waitFor();
  await assertFits(page, '.addon:nth-child(2) .buttons button');
  await screenshot(page, 'hostile-text');

  const found = await page.evaluate(() => ({
    pwned: window.__pwned,
    images: document.querySelectorAll('main img, .banners img, footer img').length,
    scripts: document.querySelectorAll('script').length,
    bold: document.querySelectorAll('main b').length,
  }));
  assert.deepEqual(found, { pwned: undefined, images: 0, scripts: 1, bold: 2 }, 'only the page\'s own <b>s');
  await done(page);
});

test('keyboard: every control is reached with Tab and shows where the focus is', async () => {
  const page = await openPage({ ...stateAnswers(stateRecord(INSTALLED)), minimize: { value: null } });
  const seen = new Map();
  for (let i = 0; i < 30; i += 1) {
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(() => {
      const e = document.activeElement;
      const style = getComputedStyle(e);
      return { id: e.id || e.dataset.tab || e.tagName, outline: style.outlineStyle, width: style.outlineWidth };
    });
    seen.set(focus.id, focus);
  }
  for (const id of ['home', 'addons', 'settings', 'minimize', 'close', 'account', 'password', 'remember', 'autologin',
    'play', 'footer-site', 'footer-folder', 'footer-repair']) {
    assert.ok(seen.has(id), `${id} is never focused: ${[...seen.keys()]}`);
    assert.notEqual(seen.get(id).outline, 'none', `${id} shows no focus`);
  }
  await page.locator('[data-tab="settings"]').focus();
  await page.keyboard.press('Enter');
  await page.getByLabel('Start without the Vantorel UI').waitFor();
  await page.locator('#minimize').focus();
  await page.keyboard.press('Space');
  await waitForCall(page, 'minimize');
  await done(page);
});

test('window: minimise and close are bridge calls, a press in the drag area moves the window', async () => {
  const page = await openPage({ ...stateAnswers(stateRecord(INSTALLED)), minimize: { value: null },
    close: { fail: 'the window has been destroyed' } });
  await page.getByRole('button', { name: 'Minimise' }).click();
  await waitForCall(page, 'minimize');
  await page.getByRole('button', { name: 'Close' }).click();
  await waitForCall(page, 'close');
  await page.locator('#notice', { hasText: 'the window has been destroyed' }).waitFor();

  const pressAt = [['.emblem', 1], ['.wordmark', 2], ['.top', 3], ['[data-tab="addons"]', 3], ['#minimize', 3],
    ['#account', 3], ['footer .grow', 4]];
  for (const [selector, dragged] of pressAt) {
    await page.locator(selector).first().dispatchEvent('mousedown', { button: 0 });
    assert.equal(await page.evaluate(() => window.__dragged), dragged, selector);
  }
  // A host without drag (a plain browser): a press does nothing and raises nothing.
  await page.evaluate(() => { delete window.vantorel.drag; });
  await page.locator('.emblem').dispatchEvent('mousedown', { button: 0 });
  await done(page);
});

test('the assembled page is self-contained: small, a strict policy, and nothing fetched', async () => {
  assert.ok(Buffer.byteLength(html) < 300 * 1024, `${Buffer.byteLength(html)} bytes`);
  assert.ok(!/\{\{(CSS|EMBLEM_LG|WORDMARK|JS)\}\}/.test(html.split('<script>')[0]), 'every placeholder before the script is filled');
  const page = await openPage({ ...stateAnswers(stateRecord()), validate: { value: VALID } });
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  assert.match(policy, /default-src 'none'/);
  assert.match(policy, /img-src data:/);
  const images = await page.evaluate(() => [...document.images].map((i) => [i.src.slice(0, 22), i.naturalWidth > 0]));
  assert.deepEqual(images, [['data:image/png;base64,', true], ['data:image/png;base64,', true]]);
  // The policy stops the page's own script from reaching any address, loopback included.
  const outcome = await page.evaluate(() => fetch('http://127.0.0.1:9/').then(() => 'fetched', () => 'blocked'));
  assert.equal(outcome, 'blocked');
  page.problems = page.problems.filter((p) => !p.includes('Content Security Policy'));
  await done(page);
});
