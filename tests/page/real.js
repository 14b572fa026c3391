// The real parts behind the page: an nginx HTTPS store on 127.0.0.1 with a throw-away certificate
// authority, a published client, and a `vantorel-tool bridge` child that the page reaches through an
// exposeBinding, host-style: {id, op, args} out, window.__vantorel_answer(id, ok, payload) back.
'use strict';
const { spawn, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { ROOT } = require('./assemble');

const BIN = process.env.VTL_BIN || path.join(ROOT, 'build', 'bin');
const TOOL = path.join(BIN, 'vantorel-tool');

function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `vtl-page-${name}-`));
}

function write(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes);
}

// Deterministic bytes, different for every seed.
function pattern(size, seed) {
  const out = Buffer.alloc(size);
  let block = Buffer.alloc(0);
  for (let at = 0, n = 0; at < size; at += block.length, n += 1) {
    block = crypto.createHash('sha256').update(`${seed}:${n}`).digest();
    block.copy(out, at);
  }
  return out;
}

// A client folder of the given files, published into www/ as a chunk store with manifest.json.
function publish(dir, files) {
  const source = path.join(dir, 'client');
  for (const [name, bytes] of Object.entries(files)) write(path.join(source, name), bytes);
  const www = path.join(dir, 'www');
  execFileSync(TOOL, ['publish', source, www], { stdio: 'ignore' });
  return www;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// nginx serving www/ at / and, slowed to a trickle per connection, at /slow/.
async function serveHttps(www, dir) {
  const ssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  ssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${dir}/ca.key`, '-out', `${dir}/ca.pem`,
    '-days', '2', '-subj', '/CN=Vantorel Page Test CA');
  ssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', `${dir}/server.key`,
    '-out', `${dir}/server.csr`, '-subj', '/CN=127.0.0.1');
  fs.writeFileSync(`${dir}/server.ext`,
    'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  ssl('x509', '-req', '-in', `${dir}/server.csr`, '-CA', `${dir}/ca.pem`, '-CAkey', `${dir}/ca.key`,
    '-CAcreateserial', '-out', `${dir}/server.pem`, '-days', '2', '-extfile', `${dir}/server.ext`);
  const port = await freePort();
  const tmp = `${dir}/tmp`;
  fs.mkdirSync(tmp, { recursive: true });
  fs.writeFileSync(`${dir}/nginx.conf`, `daemon off; master_process off; worker_processes 1;
pid ${dir}/nginx.pid; error_log ${dir}/error.log warn;
events { worker_connections 256; }
http {
  access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path ${tmp}/body; proxy_temp_path ${tmp}/proxy; fastcgi_temp_path ${tmp}/fastcgi;
  uwsgi_temp_path ${tmp}/uwsgi; scgi_temp_path ${tmp}/scgi;
  server { listen 127.0.0.1:${port} ssl; ssl_certificate ${dir}/server.pem;
           ssl_certificate_key ${dir}/server.key; root ${www};
           location /slow/ { alias ${www}/; limit_rate 20k; } }
}
`);
  const nginx = spawn('nginx', ['-p', dir, '-c', `${dir}/nginx.conf`, '-e', `${dir}/error.log`], { stdio: 'ignore' });
  for (let i = 0; i < 300; i += 1) {
    const up = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (up) break;
    if (nginx.exitCode !== null) throw new Error(`nginx did not start: ${fs.readFileSync(`${dir}/error.log`, 'utf8')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    base: `https://127.0.0.1:${port}/`,
    ca: `${dir}/ca.pem`,
    stop: () => new Promise((resolve) => {
      if (nginx.exitCode !== null) return resolve();
      nginx.on('exit', resolve);
      nginx.kill();
    }),
  };
}

// A player's machine: its own per-user folders, and the launcher's own file for --self.
function machine(dir) {
  for (const sub of ['local', 'share/applications', 'config', 'home/Desktop', 'roaming', 'temp', 'games']) {
    fs.mkdirSync(path.join(dir, sub), { recursive: true });
  }
  write(path.join(dir, 'launcher', 'vantorel-launcher'), "the launcher's own bytes");
  return {
    dir,
    env: {
      ...process.env,
      LOCALAPPDATA: path.join(dir, 'local'),
      XDG_DATA_HOME: path.join(dir, 'share'),
      XDG_CONFIG_HOME: path.join(dir, 'config'),
      HOME: path.join(dir, 'home'),
      APPDATA: path.join(dir, 'roaming'),
      TMPDIR: path.join(dir, 'temp'),
    },
    self: path.join(dir, 'launcher', 'vantorel-launcher'),
  };
}

// The bridge children still running: a test that fails before it stops its bridge would otherwise
// leave a child that keeps the test file from ending until its time limit.
const bridges = new Set();

// Ends every bridge child still running (for a test file's after hook).
function stopBridges() {
  for (const child of bridges) child.kill('SIGKILL');
  bridges.clear();
}

// A `vantorel-tool bridge` child: call() sends one line, answers come back by id in any order.
function startBridge({ cdn, ca, folders = [], player, realmHost = 'logon.test.example' }) {
  const args = ['bridge', '--cdn', cdn, '--ca-file', ca, '--self', player.self, '--realm-host', realmHost];
  for (const f of folders) args.push('--folder', f);
  const child = spawn(TOOL, args, { env: player.env, stdio: ['pipe', 'pipe', 'pipe'] });
  bridges.add(child);
  child.on('exit', () => bridges.delete(child));
  const pending = new Map();
  const events = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    if (answer.event) { events.push(answer.event); return; }
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    pending.delete(answer.id);
    waiting(answer);
  });
  let next = 0;
  return {
    events,
    stderr: () => stderr,
    send(op, callArgs) {
      const id = `t${++next}`;
      return new Promise((resolve) => {
        pending.set(id, resolve);
        child.stdin.write(`${JSON.stringify({ id, op, args: callArgs })}\n`);
      });
    },
    forward(text) {
      const call = JSON.parse(text);
      return new Promise((resolve) => {
        pending.set(call.id, resolve);
        child.stdin.write(`${JSON.stringify({ id: call.id, op: call.op, args: call.args })}\n`);
      });
    },
    stop: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve(child.exitCode);
      child.on('exit', (code) => resolve(code));
      child.stdin.end();
    }),
  };
}

// Runs in the page before its script: the host side of window.vantorel, as the native window defines it.
function hostScript() {
  const pending = new Map();
  let next = 0;
  window.__vantorel_answer = (id, ok, payload) => {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(payload);
    else waiting.reject(new Error(payload));
  };
  window.vantorel = {
    call(op, args) {
      const id = `p${++next}`;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        window.__vantorel_post(JSON.stringify({ id, op, args }));
      });
    },
  };
}

// Connects a page to a bridge child; the page is then loaded with `html`.
async function hostPage(context, bridge, html) {
  const page = await context.newPage();
  await page.exposeBinding('__vantorel_post', (source, text) => {
    bridge.forward(text).then((answer) => page.evaluate(
      ([id, ok, payload]) => window.__vantorel_answer(id, ok, payload),
      [answer.id, answer.ok, answer.ok ? answer.value : answer.error],
    )).catch(() => {});  // the page may be gone by then
  });
  await page.addInitScript(hostScript);
  await page.goto('about:blank');
  await page.setContent(html);
  return page;
}

// Waits until `condition` (which may be async) answers true, looking every 100 ms; gives up after `seconds`.
async function until(condition, what, seconds = 120) {
  for (let waited = 0; waited < seconds * 10; waited += 1) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// A JSON file another process writes; null while it is not there yet or half-written.
function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

module.exports = { BIN, tempDir, write, pattern, publish, freePort, serveHttps, machine, startBridge, stopBridges, hostPage,
  until, readJson };
