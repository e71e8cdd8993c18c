// What the browser tests share: Debian's Chromium through playwright-core (installed in
// tests/console by scripts/setup-deps), and the rule that a missing browser or package
// skips outside CI (exit code 77 when a file runs on its own) and fails under CI=true.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const TESTS = path.dirname(fileURLToPath(import.meta.url));
const PACKAGES = path.join(TESTS, 'console');

// The binary itself: the /usr/bin/chromium wrapper adds flags of its own.
export const CHROMIUM = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((file) => fs.existsSync(file))
  ?? '/usr/lib/chromium/chromium';

export const BROWSER_WAIT_MS = 30_000;

function missingParts() {
  const missing = [];
  if (!fs.existsSync(CHROMIUM)) missing.push(`${CHROMIUM} is missing (apt-get install chromium)`);
  if (!fs.existsSync(path.join(PACKAGES, 'node_modules', 'playwright-core', 'package.json'))) {
    missing.push(`playwright-core is missing (npm install in ${path.relative(path.dirname(TESTS), PACKAGES)})`);
  }
  return missing;
}

// True when the browser tests can run. Otherwise, outside CI, registers `title` as a
// skipped test (or exits with 77 when not under node --test); under CI=true registers
// `title` as a failing test.
export function browserAvailable(title) {
  const missing = missingParts();
  if (missing.length === 0) return true;
  const reason = missing.join('; ');
  if (process.env.CI === 'true') {
    test(title, () => assert.fail(`with CI=true nothing may be missing: ${reason}`));
  } else if (process.env.NODE_TEST_CONTEXT) {
    test(title, { skip: reason }, () => {});
  } else {
    console.log(`skipped: ${reason}`);
    process.exit(77);
  }
  return false;
}

// A headless Chromium that talks to nothing on its own.
export async function launchChromium() {
  const entry = createRequire(path.join(PACKAGES, 'package.json')).resolve('playwright-core');
  const playwright = await import(pathToFileURL(entry).href);
  const { chromium } = playwright.chromium ? playwright : playwright.default;
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}
