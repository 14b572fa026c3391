// Debian's chromium driven by playwright-core: a fresh profile per launch, no network beyond loopback.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { assemble, ROOT } = require('./assemble');

const ARTIFACTS = process.env.VTL_PAGE_ARTIFACTS || path.join(ROOT, 'build', 'page-artifacts');
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vtl-page-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VTL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 940, height: 600 },
    timeout: 120000,
  });
  // Every wait for the page (a locator, a function, a navigation) allows for a loaded machine.
  context.setDefaultTimeout(120000);
  const close = async () => {
    await context.close().catch(() => {});
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

module.exports = { launch, screenshot, assemble, ARTIFACTS };
