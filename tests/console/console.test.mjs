// The console page in a real browser against the real dev service and the real
// orvane-link: pair with a passkey from a virtual authenticator, check the words match,
// send an approved files.write, and see its replay refused.
//
//   node --test tests/console/console.test.mjs     (a missing browser shows as a skipped test)
//   node tests/console/console.test.mjs            (the same, exit code 77 when skipped)
//
// OLINK_BIN_DIR: the build folder (default build/default, relative to the repository).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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

// ---- what is needed ----

const TITLE = 'the console page pairs a computer and approves a call';
if (browserAvailable(TITLE)) {
  test(TITLE, { timeout: 200_000 }, async () => {
    for (const bin of [SERVICE_BIN, LINK_BIN]) {
      assert.ok(fs.existsSync(bin), `${bin} is missing: build first (make build), or set OLINK_BIN_DIR`);
    }
    await flow();
  });
}

async function flow() {
  const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'olink-console-'));
  const home = path.join(temp, 'home');
  const config = path.join(temp, 'config');
  fs.mkdirSync(home);
  fs.mkdirSync(config);
  const linkEnv = { ...process.env, HOME: home, XDG_CONFIG_HOME: config,
    // No keyring in a test: the device key goes to its file in the temporary folder.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' };
  delete linkEnv.ORVANE_SERVER;
  const procs = [];
  const link = (name, args) => {
    const p = new Proc(name, LINK_BIN, args, { cwd: home, env: linkEnv });
    procs.push(p);
    return p;
  };
  const pageNotes = [];
  const pageErrors = [];
  let browser = null;
  let page = null;
  let passed = false;

  try {
    const service = new Proc('devservice', SERVICE_BIN, ['--port', '0'], { cwd: temp, env: process.env });
    procs.push(service);
    const listening = await service.waitFor(/listening on http:\/\/127\.0\.0\.1:(\d+)/, 'listening line');
    const port = Number(listening[1]);
    const serverUrl = `http://127.0.0.1:${port}`;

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

    browser = await launchChromium();
    const context = await browser.newContext();
    context.setDefaultTimeout(WAIT_MS);
    page = await context.newPage();
    page.on('console', (m) => pageNotes.push(`console.${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => pageErrors.push(String(e && e.stack ? e.stack : e)));
    const cdp = await context.newCDPSession(page);
    await cdp.send('WebAuthn.enable');
    await cdp.send('WebAuthn.addVirtualAuthenticator', {
      options: { protocol: 'ctap2', transport: 'internal', hasResidentKey: true, hasUserVerification: true,
        isUserVerified: true, automaticPresenceSimulation: true },
    });

    const t = (name) => page.locator(`[data-test="${name}"]`);
    await page.goto(`http://localhost:${port}/`);

    // Pairing: the page's code, typed into the pair command as a person would.
    await t('add-computer').click();
    await page.waitForFunction(() => /^\d{6}$/.test(document.querySelector('[data-test="code"]')?.textContent ?? ''));
    const code = (await t('code').textContent()).trim();
    const pair = link('pair', ['pair', '--server', serverUrl]);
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

    const level = link('level', ['level', '2']);
    level.child.stdin.end();
    const levelSet = await level.exit('setting the level');
    assert.equal(levelSet.code, 0, `level 2: ${describe(levelSet)}`);

    const run = link('run', ['run']);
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
    const written = path.join(home, 'Orvane', 'hello.txt');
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

    assert.deepEqual(pageErrors, [], 'the page threw');
    passed = true;
  } finally {
    if (!passed) {
      for (const p of procs) {
        console.error(`\n----- ${p.name}: ${p.command} (${p.done ? describe(p.done) : 'still running'})\n${p.output}`);
      }
      if (page) {
        const text = await page.locator('main').innerText({ timeout: 2000 }).catch((e) => `(no page text: ${e.message})`);
        console.error(`\n----- page\n${text}`);
      }
      if (pageNotes.length || pageErrors.length) console.error(`\n----- browser\n${[...pageNotes, ...pageErrors].join('\n')}`);
      console.error(`\n(temporary files kept in ${temp})`);
    }
    if (browser) await browser.close().catch(() => {});
    for (const p of procs) {
      if (!p.done) p.child.kill('SIGTERM');
    }
    await Promise.all(procs.map((p) => p.exit('when stopped').catch(() => p.child.kill('SIGKILL'))));
    if (passed) fs.rmSync(temp, { recursive: true, force: true });
  }
}
