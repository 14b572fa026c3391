// A player's first hour on the demo realm, end to end: scripts/demo-realm makes the realm and serves it
// with nginx on 127.0.0.1, and journey.js walks the launcher's page through it against the release
// build's bridge. Screenshots of every screen and the measured figures stay in build/journey/.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const real = require('./real');
const { ROOT } = require('./assemble');
const { walk } = require('./journey');

const OUT = process.env.VTL_JOURNEY_OUT || path.join(ROOT, 'build', 'journey');
const SCRIPT = path.join(ROOT, 'scripts', 'demo-realm');
let dir;
let server;
let base;

before(async () => {
  dir = real.tempDir('journey');
  const port = await real.freePort();
  base = `https://127.0.0.1:${port}/`;
  execFileSync(SCRIPT, ['make', path.join(dir, 'realm'), real.BIN, base], { stdio: 'ignore' });
  server = spawn(SCRIPT, ['serve', path.join(dir, 'realm'), String(port)], { stdio: 'ignore' });
  for (let i = 0; i < 600; i += 1) {
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (up) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the demo realm is not being served');
});

after(async () => {
  real.stopBridges();
  if (server && server.exitCode === null) {
    const ended = new Promise((resolve) => server.on('exit', resolve));
    server.kill();
    await ended;
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('a player\'s first hour on the demo realm, from first run to uninstall', { timeout: 600000 }, async () => {
  fs.rmSync(OUT, { recursive: true, force: true });
  const lines = [];
  const figures = await walk({
    realm: path.join(dir, 'realm'), base, out: OUT, bin: real.BIN, realmHost: '127.0.0.1',
    log: (line) => lines.push(line),
  });
  fs.writeFileSync(path.join(OUT, 'journey.txt'), `${lines.join('\n')}\n`);
  fs.writeFileSync(path.join(OUT, 'figures.json'), `${JSON.stringify(figures, null, 2)}\n`);
  fs.rmSync(path.join(OUT, 'player'), { recursive: true, force: true });
  assert.equal(figures.update_chunks, figures.update_new_chunks);
  assert.ok(figures.update_chunks < figures.install_chunks);
  assert.equal(figures.repair_chunks, 1);
});
