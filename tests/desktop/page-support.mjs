// What the desktop page tests share: the ui folder served over loopback as the program's
// page server would serve it, the stand-in bridges, and a page that reports what went wrong.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BROWSER_WAIT_MS } from '../browser-support.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(HERE, '..', '..');
export const UI = path.join(REPO, 'src', 'desktop', 'ui');
export const STRINGS_FILE = path.join(REPO, 'src', 'strings', 'strings.json');

const CONTENT_TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png',
  '.svg': 'image/svg+xml' };

// The ui folder over loopback HTTP, as the program's page server would serve it.
export function serveFolder(root) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Stands in for the program: records what the page sends, hands it what the test sends.
export function fakeBridge() {
  window.__emitted = [];
  const subscribers = new Map();
  window.orvane = {
    emit(name, data) { window.__emitted.push({ name, data: data ?? null }); },
    on(name, fn) { subscribers.set(name, [...(subscribers.get(name) ?? []), fn]); },
    receive(name, data) { for (const fn of subscribers.get(name) ?? []) fn(data); },
  };
}

// What WebKitGTK gives the page: a script message handler named "orvane".
export function fakeWebKit() {
  window.__posted = [];
  window.webkit = { messageHandlers: { orvane: { postMessage(text) { window.__posted.push(text); } } } };
}

// Runs `fn` on a fresh page at `origin + address`; `prepare(page)` runs before the page
// loads. Afterwards checks that the page threw nothing, loaded all it asked for, and asked
// nothing of any other origin.
export async function withPage(browser, origin, options, fn) {
  const { address = '/', viewport, scale = 1, scheme = 'light', motion = 'no-preference', bridge = fakeBridge,
    prepare = async () => {} } = options;
  const page = await browser.newPage({ viewport, deviceScaleFactor: scale, colorScheme: scheme, reducedMotion: motion });
  page.setDefaultTimeout(BROWSER_WAIT_MS);
  const problems = [];
  const foreign = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('request', (r) => { if (!r.url().startsWith(`${origin}/`)) foreign.push(r.url()); });
  page.on('requestfailed', (r) => problems.push(`failed: ${r.url()}`));
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()}: ${r.url()}`); });
  try {
    await page.addInitScript(bridge);
    await prepare(page);
    await page.goto(`${origin}${address}`);
    await fn(page);
    assert.deepEqual(foreign, [], 'requests that left the page\'s origin');
    assert.deepEqual(problems, [], 'the page had problems');
  } finally {
    await page.close();
  }
}
