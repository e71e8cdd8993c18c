// The console page in a real browser against the real dev service and the real
// orvane-link: pair with a passkey from a virtual authenticator, check the words match,
// send an approved files.write, and see its replay refused; then, with the desktop
// application under an X server of the test's own, start a control session, click and
// press a key through a screenshot, and watch the live view.
//
//   node --test tests/console/console.test.mjs     (a missing browser shows as a skipped test)
//   node tests/console/console.test.mjs            (the same, exit code 77 when skipped)
//
// OLINK_BIN_DIR: the build folder (default build/default, relative to the repository).
// OLINK_CONSOLE_SHOT: a PNG file to save the page to, with the screenshot and live view shown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserAvailable, launchChromium } from '../browser-support.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const REPO = path.resolve(HERE, '..', '..');
const BIN_DIR = path.resolve(REPO, process.env.OLINK_BIN_DIR || 'build/default');
const SERVICE_BIN = path.join(BIN_DIR, 'devservice', 'orvane-devservice');
const LINK_BIN = path.join(BIN_DIR, 'src', 'app', 'orvane-link');
const WAIT_MS = 30_000;

const CONTENT = 'written from the console';
const WRITE_ARGS = JSON.stringify({ action: 'create', path: 'hello.txt', content: CONTENT });

// ---- child processes: every one is killed when this process ends, however it ends ----

const running = new Set();

function killAll() {
  for (const child of running) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
  running.clear();
}

process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + os.constants.signals[signal]);
  });
}

// The status of a POST with exactly these headers (fetch would not let a Host through).
function postStatus(port, target, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: '127.0.0.1', port, path: target, method: 'POST', headers }, (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('error', reject);
    request.end('{}');
  });
}

class Proc {
  constructor(name, file, args, options) {
    this.name = name;
    this.command = [file, ...args].join(' ');
    this.output = '';
    this.listeners = new Set();
    this.child = spawn(file, args, { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
    running.add(this.child);
    this.exited = new Promise((resolve) => {
      this.child.on('error', (e) => {
        this.append(`[could not start: ${e.message}]\n`);
        running.delete(this.child);
        resolve({ code: null, signal: null, error: e });
      });
      this.child.on('exit', (code, signal) => {
        running.delete(this.child);
        resolve({ code, signal });
      });
    });
    this.done = null;
    this.exited.then((status) => {
      this.done = status;
      for (const wake of this.listeners) wake();
    });
    this.child.stdout.on('data', (chunk) => this.append(chunk.toString()));
    this.child.stderr.on('data', (chunk) => this.append(chunk.toString()));
    this.child.stdin.on('error', () => {});
  }

  append(text) {
    this.output += text;
    for (const wake of this.listeners) wake();
  }

  // Resolves with the first match of `pattern` (a string or a RegExp) in the output.
  waitFor(pattern, what) {
    const find = () => {
      if (typeof pattern === 'string') return this.output.includes(pattern) ? pattern : null;
      return this.output.match(pattern);
    };
    return new Promise((resolve, reject) => {
      const finish = (fn, value) => {
        clearTimeout(timer);
        this.listeners.delete(check);
        fn(value);
      };
      const check = () => {
        const found = find();
        if (found) return finish(resolve, found);
        if (this.done) finish(reject, new Error(`${this.name} ended (${describe(this.done)}) before ${what}`));
      };
      const timer = setTimeout(() => finish(reject, new Error(`${this.name}: no ${what} within ${WAIT_MS / 1000} s`)), WAIT_MS);
      this.listeners.add(check);
      check();
    });
  }

  async exit(what) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${this.name} did not end within ${WAIT_MS / 1000} s ${what}`)), WAIT_MS);
    });
    try {
      return await Promise.race([this.exited, late]);
    } finally {
      clearTimeout(timer);
    }
  }
}

// `promise`, unless `proc` ends first: a process that died fails the wait at once, with
// its reason, rather than as a time-out on the page.
function whileRunning(proc, promise, what) {
  const died = proc.exited.then((status) => {
    throw new Error(`${proc.name} ended (${describe(status)}) while waiting for ${what}`);
  });
  died.catch(() => {});
  return Promise.race([promise, died]);
}

function describe(status) {
  if (status.error) return status.error.message;
  return status.signal ? `signal ${status.signal}` : `exit code ${status.code}`;
}

// ---- what the tests share ----

// Processes this test did not start itself but must end: the installed copy of the
// desktop application and the session bus's daemon, both started by another process.
const strays = new Set();

function killStrays() {
  for (const pid of strays) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  strays.clear();
}
process.on('exit', killStrays);

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it gives something truthy, which it resolves with.
async function eventually(check, what, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`no ${what} within ${ms / 1000} s`);
    await sleep(100);
  }
}

// Asks a stray process to end, and kills it when it does not in time.
async function endStray(pid) {
  try {
    process.kill(pid, 'SIGTERM');
    await eventually(() => !alive(pid), `end of process ${pid}`, 5000);
  } catch {
    if (alive(pid)) process.kill(pid, 'SIGKILL');
  }
  strays.delete(pid);
}

function assertBuilt() {
  for (const bin of [SERVICE_BIN, LINK_BIN]) {
    assert.ok(fs.existsSync(bin), `${bin} is missing: build first (make build), or set OLINK_BIN_DIR`);
  }
}

// One test's world: a temporary folder with a computer's home, the processes started
// in it, and the console in a browser. On failure it prints everything it knows and
// keeps the folder.
async function inWorld(body) {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'olink-console-'));
  const home = path.join(temp, 'home');
  for (const dir of ['home', 'config', 'data']) fs.mkdirSync(path.join(temp, dir));
  const linkEnv = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(temp, 'config'),
    XDG_DATA_HOME: path.join(temp, 'data'),
    // No keyring in a test: the device key goes to its file in the temporary folder.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' };
  delete linkEnv.ORVANE_SERVER;
  const world = {
    temp, home, procs: [], strays: [], pageNotes: [], pageErrors: [], browser: null, page: null,
    spawn(name, file, args, options) {
      const p = new Proc(name, file, args, options);
      this.procs.push(p);
      return p;
    },
    // orvane-link in the computer's home; `env` is added over the home's environment.
    link(name, args, env = {}) {
      return this.spawn(name, LINK_BIN, args, { cwd: home, env: { ...linkEnv, ...env } });
    },
    adopt(pid) {
      strays.add(pid);
      this.strays.push(pid);
    },
  };
  let passed = false;
  try {
    await body(world);
    assert.deepEqual(world.pageErrors, [], 'the page threw');
    passed = true;
  } finally {
    if (!passed) await report(world);
    if (world.browser) await world.browser.close().catch(() => {});
    await Promise.all(world.strays.map(endStray));
    for (const p of world.procs) {
      if (!p.done) p.child.kill('SIGTERM');
    }
    await Promise.all(world.procs.map((p) => p.exit('when stopped').catch(() => p.child.kill('SIGKILL'))));
    if (passed) fs.rmSync(temp, { recursive: true, force: true });
  }
}

async function report(world) {
  for (const p of world.procs) {
    console.error(`\n----- ${p.name}: ${p.command} (${p.done ? describe(p.done) : 'still running'})\n${p.output}`);
  }
  // The desktop application's own activity log, since its output goes nowhere.
  const logs = path.join(world.home, '.orvane');
  for (const file of fs.existsSync(logs) ? fs.readdirSync(logs).filter((f) => f.endsWith('.log')) : []) {
    console.error(`\n----- ${file}\n${fs.readFileSync(path.join(logs, file), 'utf8')}`);
  }
  if (world.page) {
    const text = await world.page.locator('main').innerText({ timeout: 2000 }).catch((e) => `(no page text: ${e.message})`);
    console.error(`\n----- page\n${text}`);
  }
  const notes = [...world.pageNotes, ...world.pageErrors];
  if (notes.length) console.error(`\n----- browser\n${notes.join('\n')}`);
  console.error(`\n(temporary files kept in ${world.temp})`);
}

async function startService(world) {
  const service = world.spawn('devservice', SERVICE_BIN, ['--port', '0'], { cwd: world.temp, env: process.env });
  const listening = await service.waitFor(/listening on http:\/\/127\.0\.0\.1:(\d+)/, 'listening line');
  const port = Number(listening[1]);
  return { port, serverUrl: `http://127.0.0.1:${port}` };
}

// The console in a browser whose virtual authenticator makes and uses the passkey.
async function openConsole(world, port) {
  world.browser = await launchChromium();
  const context = await world.browser.newContext();
  context.setDefaultTimeout(WAIT_MS);
  const page = await context.newPage();
  world.page = page;
  page.on('console', (m) => world.pageNotes.push(`console.${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => world.pageErrors.push(String(e && e.stack ? e.stack : e)));
  const cdp = await context.newCDPSession(page);
  await cdp.send('WebAuthn.enable');
  await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: { protocol: 'ctap2', transport: 'internal', hasResidentKey: true, hasUserVerification: true,
      isUserVerified: true, automaticPresenceSimulation: true },
  });
  await page.goto(`http://localhost:${port}/`);
  return page;
}

const byTest = (page) => (name) => page.locator(`[data-test="${name}"]`);

// Pairs the computer with the page's code, typed into the pair command as a person
// would, and this browser's passkey; gives the device id.
async function pairThroughPage(world, page, serverUrl) {
  const t = byTest(page);
  await t('add-computer').click();
  await page.waitForFunction(() => /^\d{6}$/.test(document.querySelector('[data-test="code"]')?.textContent ?? ''));
  const code = (await t('code').textContent()).trim();
  const pair = world.link('pair', ['pair', '--server', serverUrl]);
  pair.child.stdin.end(`${code}\n`);

  // The page learns which device used the code, and offers to register the passkey for it.
  await whileRunning(pair, page.waitForFunction(
    () => /Used by computer \S+\./.test(document.querySelector('[data-test="code-state"]')?.textContent ?? '')),
  'the page to show the device that used the code');
  const deviceId = (await t('code-state').textContent()).match(/Used by computer (\S+)\./)[1];
  await page.locator(`[data-test="register"][data-device-id="${deviceId}"]`).click();

  const words = page.locator(`[data-test="words"][data-device-id="${deviceId}"]`);
  await whileRunning(pair, words.waitFor(), 'the page to show the words');
  const phrase = (await words.textContent()).trim();
  assert.match(phrase, /^[a-z]+ [a-z]+ [a-z]+ [a-z]+$/, `the page shows four words, not ${JSON.stringify(phrase)}`);
  await pair.waitFor(phrase, `the words "${phrase}" the page shows`);

  await page.locator(`[data-test="match"][data-device-id="${deviceId}"]`).click();
  const paired = await pair.exit('after "They match"');
  assert.equal(paired.code, 0, `pair: ${describe(paired)}`);
  return deviceId;
}

async function setLevel(world, level) {
  const command = world.link('level', ['level', String(level)]);
  command.child.stdin.end();
  const set = await command.exit('setting the level');
  assert.equal(set.code, 0, `level ${level}: ${describe(set)}`);
}

// ---- the tests ----

const TITLE = 'the console page pairs a computer and approves a call';
if (browserAvailable(TITLE)) {
  test(TITLE, { timeout: 200_000 }, async () => {
    assertBuilt();
    await inWorld(approvedCall);
  });
}

async function approvedCall(world) {
  const { port, serverUrl } = await startService(world);

  // Another site cannot drive the service through the person's browser: not under a
  // rebound host name, not from its own origin, not with a form-like body.
  for (const [what, headers] of [
    ['another host name', { Host: `attacker.example:${port}`, 'Content-Type': 'application/json' }],
    ['another origin', { Origin: 'http://attacker.example', 'Content-Type': 'application/json' }],
    ['a plain-text body', { 'Content-Type': 'text/plain' }],
  ]) {
    const status = await postStatus(port, '/control/code', headers);
    assert.equal(status, 403, `a code request from ${what}`);
  }

  const page = await openConsole(world, port);
  const t = byTest(page);
  const deviceId = await pairThroughPage(world, page, serverUrl);
  await setLevel(world, 2);

  const run = world.link('run', ['run']);
  await run.waitFor('Connected. Orvane can reach this computer.', 'connection');

  // An approved write, signed by the passkey registered above.
  await t('device').selectOption(deviceId);
  await t('tool').selectOption('files.write');
  await t('args').fill(WRITE_ARGS);
  await t('level').selectOption('3');
  await t('send').click();
  await whileRunning(run, page.waitForFunction(
    () => ['ok', 'error'].includes(document.querySelector('[data-test="result"]').dataset.state)), 'the result');
  const answer = await t('result').innerText();
  assert.equal(await t('result').getAttribute('data-state'), 'ok', `the call failed: ${answer}`);
  assert.match(answer, /"result"/, 'the pane shows the computer\'s result');
  const written = path.join(world.home, 'Orvane', 'hello.txt');
  assert.ok(fs.existsSync(written), `${written} was not written`);
  assert.equal(fs.readFileSync(written, 'utf8'), CONTENT);

  // The same approval a second time is refused by the computer.
  await t('resend').click();
  await whileRunning(run, page.waitForFunction(
    () => (document.querySelector('[data-test="result"]').textContent ?? '').includes('approval rejected: already used')),
  'the refusal of the replayed approval');
  assert.equal(await t('result').getAttribute('data-state'), 'error', 'a refusal is shown as an error');

  run.child.kill('SIGINT');
  const stopped = await run.exit('after Ctrl+C');
  assert.equal(stopped.code, 0, `run: ${describe(stopped)}`);
}

// ---- screen control ----

// A screen larger than a screenshot (1,280 pixels at most across): the picture is
// scaled, and the page shows it narrower still, so a click is scaled twice.
const SCREEN = { width: 1600, height: 1000 };
const SHOT = { width: 1280, height: 800 };
// The programs this test needs besides the browser, and where they come from.
const DESKTOP_PARTS = [['Xvfb', 'xvfb'], ['dbus-daemon', 'dbus-daemon'], ['xmessage', 'x11-utils'], ['xwininfo', 'x11-utils']];

function onPath(program) {
  return (process.env.PATH || '/usr/bin:/bin').split(':').some((dir) => {
    try {
      fs.accessSync(path.join(dir, program), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

const SCREEN_TITLE = 'the console page starts a control session and uses the desktop application\'s screen';
if (browserAvailable(SCREEN_TITLE)) {
  const missing = DESKTOP_PARTS.filter(([program]) => !onPath(program))
    .map(([program, pkg]) => `${program} is missing (apt-get install ${pkg})`);
  const skip = missing.length > 0 && process.env.CI !== 'true' ? missing.join('; ') : false;
  test(SCREEN_TITLE, { timeout: 240_000, skip }, async () => {
    assert.deepEqual(missing, [], 'with CI=true nothing may be missing');
    assertBuilt();
    await inWorld(screenControl);
  });
}

// An X server of the test's own on a free display number; gives the display's name.
async function startXvfb(world) {
  for (let tried = 0; tried < 20; tried++) {
    const n = 50 + crypto.randomInt(50);
    if (fs.existsSync(`/tmp/.X${n}-lock`) || fs.existsSync(`/tmp/.X11-unix/X${n}`)) continue;
    const server = world.spawn(`Xvfb :${n}`, 'Xvfb',
      [`:${n}`, '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp', '-noreset'], { env: process.env });
    // Another server may take the number first: this one then ends.
    await eventually(() => server.done || fs.existsSync(`/tmp/.X11-unix/X${n}`), `display :${n}`);
    if (!server.done) return `:${n}`;
  }
  throw new Error('no free display number for Xvfb');
}

// A session bus of the test's own; gives its address.
function startBus(world) {
  const started = spawnSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'],
    { encoding: 'utf8', timeout: WAIT_MS });
  const [address, pid] = (started.stdout || '').trim().split('\n');
  assert.ok(address && Number(pid) > 0, `dbus-daemon did not start: ${started.stderr || started.error}`);
  world.adopt(Number(pid));
  return address;
}

// The process running `file`, once there is one.
function processRunning(file) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === file) return Number(entry);
    } catch {
      // gone, or not ours to read
    }
  }
  return 0;
}

// The label and the button of the xmessage window placed at (x, y), as screen
// rectangles, once it is shown: the message's form holds the label above the button.
async function messageParts(display, x, y) {
  return eventually(() => {
    const tree = spawnSync('xwininfo', ['-display', display, '-root', '-tree'], { encoding: 'utf8' }).stdout || '';
    const rows = tree.split('\n').map((line) => {
      const m = line.match(/^(\s*)0x[0-9a-f]+ (.*?)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+([+-]-?\d+)([+-]-?\d+)\s*$/);
      return m && { indent: m[1].length, name: m[2], w: Number(m[3]), h: Number(m[4]), x: Number(m[5]), y: Number(m[6]) };
    }).filter(Boolean);
    const top = rows.findIndex((r) => r.name.startsWith('"xmessage"') && r.x === x && r.y === y);
    if (top < 0) return null;
    const inside = [];
    for (const r of rows.slice(top + 1)) {
      if (r.indent <= rows[top].indent) break;
      inside.push(r);
    }
    if (inside.length === 0) return null;
    const formChildren = inside.filter((r) => r.indent === Math.min(...inside.filter((c) => c.indent > inside[0].indent).map((c) => c.indent)));
    if (formChildren.length < 2) return null;
    formChildren.sort((a, b) => a.y - b.y);
    return { label: formChildren[0], button: formChildren[formChildren.length - 1] };
  }, `xmessage window at +${x}+${y}`);
}

const centre = (r) => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

// The width and height a JPEG's frame header gives; null for anything else.
function jpegSize(bytes) {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  for (let i = 2; i + 9 < bytes.length && bytes[i] === 0xff;) {
    const marker = bytes[i + 1];
    if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
      return { width: bytes.readUInt16BE(i + 7), height: bytes.readUInt16BE(i + 5) };
    }
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  return null;
}

// What the screen panel's result pane shows after `act`, which sends one call: the
// pane is "pending" from the click on until the answer.
async function screenOutcome(page, act) {
  await act();
  await page.waitForFunction(() => ['ok', 'error'].includes(document.querySelector('[data-test="screen-result"]').dataset.state));
  const pane = page.locator('[data-test="screen-result"]');
  return { state: await pane.getAttribute('data-state'), text: await pane.innerText() };
}

async function screenControl(world) {
  const display = await startXvfb(world);
  const bus = startBus(world);
  const { port, serverUrl } = await startService(world);
  const page = await openConsole(world, port);
  const at = byTest(page);
  const deviceId = await pairThroughPage(world, page, serverUrl);
  await setLevel(world, 3);

  // The desktop application as a person starts it; the first start installs it and
  // hands over to the installed copy, which runs on.
  const runtime = path.join(world.temp, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const first = world.link('desktop', [], { DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: bus, XDG_RUNTIME_DIR: runtime,
    ORVANE_SERVER: serverUrl, NO_AT_BRIDGE: '1', LC_ALL: 'en_US.UTF-8' });
  first.child.stdin.end();
  const handedOver = await first.exit('after installing itself');
  assert.equal(handedOver.code, 0, `the first start: ${describe(handedOver)}`);
  const installed = path.join(world.temp, 'data', 'orvane-link', 'orvane-link');
  world.adopt(await eventually(() => processRunning(installed), `process running ${installed}`));

  await at('device').selectOption(deviceId);
  await at('level').selectOption('3');
  await page.waitForFunction(() => document.querySelector('[data-test="info-connected"]')?.textContent === 'yes');
  await at('screen-panel').waitFor();

  // A control session, approved with the passkey.
  await at('session-purpose').fill('the console test');
  await at('session-minutes').fill('5');
  const started = await screenOutcome(page, () => at('session-start').click());
  assert.equal(started.state, 'ok', `session.start: ${started.text}`);
  assert.match(started.text, /"session": "[0-9a-f]{16}"/);
  await page.waitForFunction(() => /^until /.test(document.querySelector('[data-test="screen-session"]').textContent));

  // Input points into the latest screenshot: there is none yet.
  await at('key').fill('enter');
  const early = await screenOutcome(page, () => at('press-key').click());
  assert.equal(early.state, 'error', early.text);
  assert.match(early.text, /take a screenshot first/);

  // Two windows to use: one closes when its button is clicked, the other on Return.
  const xEnv = { ...process.env, DISPLAY: display };
  const clickMe = world.spawn('xmessage (click)', 'xmessage', ['-geometry', '+300+200', '-buttons', 'Done:0', 'Click Done'], { env: xEnv });
  const pressMe = world.spawn('xmessage (Return)', 'xmessage',
    ['-geometry', '+1000+600', '-default', 'Done', '-buttons', 'Done:0', 'Press Return'], { env: xEnv });
  const clickParts = await messageParts(display, 300, 200);
  const pressParts = await messageParts(display, 1000, 600);

  const captured = await screenOutcome(page, () => at('capture').click());
  assert.equal(captured.state, 'ok', `screen.capture: ${captured.text}`);
  const shot = await at('shot').evaluate((img) => ({ src: img.src, width: img.naturalWidth, height: img.naturalHeight }));
  assert.deepEqual({ width: shot.width, height: shot.height }, SHOT, 'the screenshot as the browser decoded it');
  const jpeg = Buffer.from(shot.src.slice(shot.src.indexOf(',') + 1), 'base64');
  assert.deepEqual(jpegSize(jpeg), SHOT, 'the picture is a JPEG of the screen\'s shape');

  // A point of the screen, clicked where it shows on the page's screenshot.
  const clickAt = async (point) => {
    const box = await at('shot').boundingBox();
    const x = Math.floor((point.x * SHOT.width) / SCREEN.width);
    const y = Math.floor((point.y * SHOT.height) / SCREEN.height);
    const outcome = await screenOutcome(page, () => at('shot').click({
      position: { x: ((x + 0.5) * box.width) / SHOT.width, y: ((y + 0.5) * box.height) / SHOT.height } }));
    assert.equal(outcome.state, 'ok', `input click at ${x}, ${y}: ${outcome.text}`);
    assert.match(outcome.text, /"did": "click"/);
  };
  await clickAt(centre(clickParts.button));
  const clicked = await clickMe.exit('after its button was clicked');
  assert.equal(clicked.code, 0, `the clicked window: ${describe(clicked)}`);

  // The pointer on the other window gives it the keys; Return presses its button.
  await clickAt(centre(pressParts.label));
  const pressed = await screenOutcome(page, () => at('press-key').click());
  assert.equal(pressed.state, 'ok', `input key: ${pressed.text}`);
  const returned = await pressMe.exit('after Return');
  assert.equal(returned.code, 0, `the window given Return: ${describe(returned)}`);

  // Escape from the page is the assistant's own: the session goes on, unlike after the
  // person's Escape, so the screen can still be captured.
  await at('key').fill('escape');
  const escaped = await screenOutcome(page, () => at('press-key').click());
  assert.equal(escaped.state, 'ok', `input key escape: ${escaped.text}`);
  const again = await screenOutcome(page, () => at('capture').click());
  assert.equal(again.state, 'ok', `a screenshot after Escape: ${again.text}`);

  // The live view shows the pictures the computer streams during the session.
  await at('live').click();
  await page.waitForFunction(() => document.querySelector('[data-test="live-state"]').dataset.state === 'on' &&
    document.querySelector('[data-test="live-frame"]').naturalWidth > 0);
  const frame = await at('live-frame').evaluate((img) => ({ width: img.naturalWidth, height: img.naturalHeight }));
  assert.deepEqual(frame, SHOT, 'the live picture');
  if (process.env.OLINK_CONSOLE_SHOT) await page.screenshot({ path: process.env.OLINK_CONSOLE_SHOT, fullPage: true });

  // Ending the session stops the pictures; the computer says why.
  const ended = await screenOutcome(page, () => at('session-end').click());
  assert.equal(ended.state, 'ok', `session.end: ${ended.text}`);
  assert.match(ended.text, /"ended": true/);
  await page.waitForFunction(() => document.querySelector('[data-test="screen-session"]').textContent === 'none');
  await page.waitForFunction(() => document.querySelector('[data-test="live-state"]').dataset.state === 'no-session');
  await at('live').click();
  await page.waitForFunction(() => document.querySelector('[data-test="live-state"]').dataset.state === 'off');
}
