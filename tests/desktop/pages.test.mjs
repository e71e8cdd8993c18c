// The pairing window's page (src/desktop/ui) in a real browser with a stand-in bridge:
// every view in two languages, the code input, the events it sends, the colour schemes
// and reduced motion.
//
//   node --test tests/desktop/pages.test.mjs   (a missing browser shows as a skipped test)
//   node tests/desktop/pages.test.mjs          (the same, exit code 77 when skipped)
//
// OLINK_SHOTS=<folder>: also saves a screenshot of every view, in both schemes and languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { browserAvailable, launchChromium } from '../browser-support.mjs';
import { UI, STRINGS_FILE, serveFolder, fakeWebKit, withPage as openPage } from './page-support.mjs';

const SHOTS = process.env.OLINK_SHOTS;
const WINDOW = { width: 420, height: 580 };
const OS = 'linux';
const PHRASE = 'amber river quiet stone';
const FOLDERS = '/home/ada/Orvane, /home/ada/Documents/Projects';

// The elements a view may show; each case names the ones it shows.
const PARTS = ['code-form', 'phrase', 'perms', 'wait', 'hint', 'error', 'again', 'applications', 'reopen', 'close'];

// A case's texts are a key of the table or a function of the table.
const filled = (key, values) => (t) => Object.entries(values(t))
  .reduce((text, [word, value]) => text.replaceAll(`{${word}}`, value), t[key]);

const VIEWS = [
  { name: 'code', view: { view: 'code' }, title: 'window.codeTitle', lead: 'window.codeLead',
    shown: ['code-form'], focus: 'code' },
  { name: 'working', view: { view: 'working' }, title: 'window.codeTitle', lead: 'window.codeLead',
    shown: ['code-form', 'wait'], texts: { 'wait-text': 'window.working' }, continueDisabled: true },
  { name: 'phrase', view: { view: 'phrase', phrase: PHRASE }, title: 'window.phraseTitle', lead: 'window.phraseLead',
    shown: ['phrase', 'wait'], texts: { phrase: () => PHRASE, 'wait-text': 'window.phraseWait' } },
  { name: 'done', view: { view: 'done', folder: FOLDERS }, title: 'window.doneTitle',
    lead: filled('window.doneLead', (t) => ({ folder: FOLDERS, where: t[`where.${OS}`] })),
    shown: ['close'], focus: 'close' },
  { name: 'status-online', view: { view: 'status', online: true }, title: 'window.statusTitle', lead: 'window.statusOnline',
    shown: ['hint', 'close'], texts: { hint: filled('window.statusHint', (t) => ({ where: t[`where.${OS}`] })) } },
  { name: 'status-offline', view: { view: 'status', online: false }, title: 'window.statusTitle', lead: 'window.statusOffline',
    shown: ['hint', 'close'], texts: { hint: filled('window.statusHint', (t) => ({ where: t[`where.${OS}`] })) } },
  { name: 'error', view: (t) => ({ view: 'error', error: t['error.code'] }), title: 'window.codeTitle', lead: 'window.codeLead',
    shown: ['error', 'again'], texts: { error: 'error.code' }, focus: 'again' },
  { name: 'move', view: { view: 'move' }, title: 'window.moveTitle', lead: 'window.moveLead',
    shown: ['applications', 'close'], texts: { close: 'window.quit' }, focus: 'applications' },
  { name: 'permissions', view: { view: 'permissions', perms: { screen: false, input: false, accessibility: false, postEvent: false } },
    title: 'window.permTitle', lead: 'window.permLead', shown: ['perms'],
    perms: ['window.permOpen', 'window.permOpen'] },
  { name: 'permissions-reopen', view: { view: 'permissions', reopen: true, perms: { screen: true, input: false, accessibility: true, postEvent: false } },
    title: 'window.permTitle', lead: 'window.permLead', shown: ['perms', 'hint', 'reopen'], texts: { hint: 'window.permHint' },
    perms: ['window.permAllowed', 'window.permReopenNeeded'] },
  { name: 'permissions-ready', view: { view: 'permissions', perms: { screen: true, input: true, accessibility: true, postEvent: true } },
    title: 'window.permReadyTitle', lead: 'window.permReadyLead', shown: ['perms', 'close'], focus: 'close',
    perms: ['window.permAllowed', 'window.permAllowed'] },
];

// The texts every view sets on the buttons it may show (a case can say otherwise).
const BUTTON_TEXTS = { 'code-label': 'window.codeLabel', continue: 'window.continue', again: 'window.again',
  applications: 'window.moveOpen', reopen: 'window.permReopen', close: 'window.close' };

const SCHEMES = {
  light: { background: 'rgb(245, 245, 247)', text: 'rgb(29, 29, 31)', secondary: 'rgb(110, 110, 115)',
    accent: 'rgb(45, 103, 169)', danger: 'rgb(215, 0, 21)' },
  dark: { background: 'rgb(10, 10, 11)', text: 'rgb(245, 245, 247)', secondary: 'rgb(161, 161, 166)',
    accent: 'rgb(59, 120, 194)', danger: 'rgb(255, 69, 58)' },
};

if (browserAvailable('the pairing window page')) {
  let browser = null;
  let server = null;
  let origin = '';
  let tables = null;

  before(async () => {
    assert.ok(fs.existsSync(STRINGS_FILE), `${STRINGS_FILE} is missing`);
    tables = JSON.parse(fs.readFileSync(STRINGS_FILE, 'utf8'));
    server = await serveFolder(UI);
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await launchChromium();
  });

  after(async () => {
    if (browser) await browser.close();
    if (server) server.close();
  });

  // A fresh page of the window's size (see page-support.mjs for what is checked after).
  function withPage(options, fn) {
    return openPage(browser, origin, { viewport: WINDOW, ...options }, fn);
  }

  const emitted = (page) => page.evaluate(() => window.__emitted);
  const sent = async (page) => (await emitted(page)).filter((e) => e.name !== 'ui:ready');

  function sendState(page, lang, view, os = OS) {
    const strings = tables[lang];
    return page.evaluate((state) => window.orvane.receive('ui:state', state), { view: { online: false, ...view }, strings, os });
  }

  function caseView(c, t) {
    return typeof c.view === 'function' ? c.view(t) : c.view;
  }

  const text = (t, value) => (typeof value === 'function' ? value(t) : t[value]);

  // What the page shows now: visible parts, texts, focus and whether the card fits.
  function readPage(page) {
    return page.evaluate((parts) => {
      const byId = (id) => document.getElementById(id);
      const card = document.querySelector('.card').getBoundingClientRect();
      return {
        shown: parts.filter((id) => byId(id).checkVisibility()),
        texts: Object.fromEntries(['title', 'lead', 'phrase', 'wait-text', 'hint', 'error', 'code-label', 'continue',
          'again', 'applications', 'reopen', 'close'].map((id) => [id, byId(id).textContent])),
        continueDisabled: byId('continue').disabled,
        focus: document.activeElement === document.body ? null : document.activeElement.id,
        perms: [...document.querySelectorAll('#perms li > :last-child')].map((e) => e.textContent),
        card: { left: card.left, top: card.top, right: card.right, bottom: card.bottom },
        scroll: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
      };
    }, PARTS);
  }

  async function checkViews(lang, scheme) {
    const t = tables[lang];
    assert.ok(t, `no "${lang}" table in ${STRINGS_FILE}`);
    await withPage({ scheme }, async (page) => {
      for (const c of VIEWS) {
        await page.evaluate(() => document.activeElement?.blur());
        await sendState(page, lang, caseView(c, t));
        const now = await readPage(page);
        const where = `${lang} ${c.name}`;
        assert.deepEqual(now.shown, PARTS.filter((id) => c.shown.includes(id)), `${where}: shown parts`);
        assert.equal(now.texts.title, t[c.title], `${where}: title`);
        assert.equal(now.texts.lead, text(t, c.lead), `${where}: lead`);
        for (const [id, value] of Object.entries({ ...BUTTON_TEXTS, ...c.texts })) {
          assert.equal(now.texts[id], text(t, value), `${where}: text of ${id}`);
        }
        assert.equal(now.focus, c.focus ?? null, `${where}: focus`);
        assert.equal(now.continueDisabled, Boolean(c.continueDisabled), `${where}: continue disabled`);
        if (c.perms) assert.deepEqual(now.perms, c.perms.map((key) => t[key]), `${where}: permission rows`);
        assert.ok(now.card.left >= 0 && now.card.top >= 0 && now.card.right <= WINDOW.width && now.card.bottom <= WINDOW.height,
          `${where}: the card leaves the window: ${JSON.stringify(now.card)}`);
        assert.deepEqual(now.scroll, WINDOW, `${where}: the page scrolls`);
        if (SHOTS) {
          fs.mkdirSync(SHOTS, { recursive: true });
          await page.screenshot({ path: path.join(SHOTS, `${lang}-${scheme}-${c.name}.png`), animations: 'disabled' });
        }
      }
    });
  }

  test('the page asks for the state once loaded', async () => {
    await withPage({}, async (page) => {
      assert.deepEqual(await emitted(page), [{ name: 'ui:ready', data: null }]);
      assert.equal(await page.evaluate(() => document.querySelector('.icon').naturalWidth), 256, 'icon.png is 256 pixels wide');
    });
  });

  const languages = SHOTS ? [['en', 'light'], ['en', 'dark'], ['de', 'light'], ['de', 'dark']] : [['en', 'light'], ['de', 'dark']];
  for (const [lang, scheme] of languages) {
    test(`every view renders in "${lang}" (${scheme})`, () => checkViews(lang, scheme));
  }

  test('{where} is the text for the os sent, else the one for windows; a word without a value stays', async () => {
    const t = tables.en;
    await withPage({}, async (page) => {
      await sendState(page, 'en', { view: 'status' }, 'plan9');
      assert.equal(await page.textContent('#hint'), t['window.statusHint'].replaceAll('{where}', t['where.windows']));
      await sendState(page, 'en', { view: 'done' }, 'linux');
      assert.equal(await page.textContent('#lead'),
        t['window.doneLead'].replaceAll('{where}', t['where.linux']), 'done without folders keeps {folder}');
      assert.match(await page.textContent('#lead'), /\{folder\}/);
    });
  });

  test('the status view follows the connection live', async () => {
    const t = tables.en;
    await withPage({}, async (page) => {
      for (const online of [true, false, true]) {
        await sendState(page, 'en', { view: 'status', online });
        assert.equal(await page.textContent('#lead'), t[online ? 'window.statusOnline' : 'window.statusOffline']);
      }
    });
  });

  test('the code input takes six digits and sends them', async () => {
    const typed = [
      { keys: '123-456', shows: '123 456', submit: 'Enter', sends: '123456' },
      { keys: 'a1b2c3 4d5e6f789', shows: '123 456', submit: 'Enter', sends: '123456' },
      { keys: '654321', shows: '654 321', submit: 'click', sends: '654321' },
      { keys: '12345', shows: '123 45', submit: 'Enter', sends: null },
      { keys: '12', shows: '12', submit: 'click', sends: null },
      { keys: '123', shows: '123', submit: 'Enter', sends: null },
    ];
    await withPage({}, async (page) => {
      const input = page.locator('#code');
      assert.deepEqual(await input.evaluate((e) => [e.inputMode, e.autocomplete, e.maxLength, e.placeholder]),
        ['numeric', 'one-time-code', 7, '000 000']);
      for (const c of typed) {
        await page.evaluate(() => { window.__emitted.length = 0; });
        await sendState(page, 'en', { view: 'error', error: 'x' });
        await sendState(page, 'en', { view: 'code' });
        assert.equal(await input.inputValue(), '', 'the code view starts empty');
        await input.pressSequentially(c.keys);
        assert.equal(await input.inputValue(), c.shows, `typing ${c.keys}`);
        if (c.submit === 'Enter') await input.press('Enter');
        else await page.click('#continue');
        assert.deepEqual(await emitted(page), c.sends ? [{ name: 'pair:code', data: c.sends }] : [], `${c.keys}, then ${c.submit}`);
        if (!c.sends) assert.equal(await page.evaluate(() => document.activeElement.id), 'code', 'the focus goes back to the input');
      }
    });
  });

  test('while the code is checked, submitting sends nothing', async () => {
    await withPage({}, async (page) => {
      await sendState(page, 'en', { view: 'code' });
      await page.locator('#code').pressSequentially('123456');
      await sendState(page, 'en', { view: 'working' });
      assert.equal(await page.inputValue('#code'), '123 456', 'the code stays while it is checked');
      await page.locator('#code').press('Enter');
      assert.deepEqual(await sent(page), []);
    });
  });

  test('the buttons and the Escape key send their events', async () => {
    const presses = [
      { view: { view: 'done' }, act: (page) => page.click('#close'), sends: { name: 'ui:close', data: null } },
      { view: { view: 'error', error: 'x' }, act: (page) => page.click('#again'), sends: { name: 'ui:again', data: null } },
      { view: { view: 'code' }, act: (page) => page.keyboard.press('Escape'), sends: { name: 'ui:close', data: null } },
      { view: { view: 'status' }, act: (page) => page.keyboard.press('Escape'), sends: { name: 'ui:close', data: null } },
      { view: { view: 'phrase', phrase: PHRASE }, act: (page) => page.keyboard.press('Escape'), sends: { name: 'ui:close', data: null } },
      { view: { view: 'move' }, act: (page) => page.click('#applications'), sends: { name: 'move:open', data: null } },
      { view: { view: 'permissions', perms: { screen: false, input: false } },
        act: (page) => page.click('[data-perm="screen"]'), sends: { name: 'perm:open', data: 'screen' } },
      { view: { view: 'permissions', perms: { screen: true, input: false } },
        act: (page) => page.click('[data-perm="input"]'), sends: { name: 'perm:open', data: 'input' } },
      { view: { view: 'permissions', reopen: true, perms: { screen: true, input: false, accessibility: true } },
        act: (page) => page.click('#reopen'), sends: { name: 'perm:reopen', data: null } },
    ];
    await withPage({}, async (page) => {
      for (const p of presses) {
        await page.evaluate(() => { window.__emitted.length = 0; });
        await sendState(page, 'en', p.view);
        await p.act(page);
        assert.deepEqual(await emitted(page), [p.sends], `${p.view.view}: ${p.act}`);
      }
    });
  });

  test('the bridge carries events through the WebKit message handler and back', async () => {
    await withPage({ bridge: fakeWebKit }, async (page) => {
      const posted = () => page.evaluate(() => window.__posted.map((text) => JSON.parse(text)));
      assert.deepEqual(await posted(), [{ name: 'ui:ready', data: null }]);
      await sendState(page, 'en', { view: 'code' });
      assert.equal(await page.textContent('#title'), tables.en['window.codeTitle']);
      await page.locator('#code').pressSequentially('987654');
      await page.locator('#code').press('Enter');
      await page.keyboard.press('Escape');
      assert.deepEqual((await posted()).slice(1), [{ name: 'pair:code', data: '987654' }, { name: 'ui:close', data: null }]);
    });
  });

  for (const [scheme, colours] of Object.entries(SCHEMES)) {
    test(`the ${scheme} scheme has its colours`, async () => {
      await withPage({ scheme }, async (page) => {
        await sendState(page, 'en', { view: 'error', error: 'x' });
        const seen = await page.evaluate(() => {
          const style = (selector) => getComputedStyle(document.querySelector(selector));
          return { background: style('body').backgroundColor, text: style('body').color, secondary: style('#lead').color,
            accent: style('#again').backgroundColor, danger: style('#error').color };
        });
        assert.deepEqual(seen, colours);
      });
    });
  }

  test('the background drifts and the icon breathes, unless motion is reduced', async () => {
    const running = (page) => page.evaluate(() => document.getAnimations().map((a) => ({
      name: a.animationName, target: a.effect.target.className, duration: a.effect.getTiming().duration,
      scales: a.effect.getKeyframes().map((k) => k.transform).filter(Boolean),
    })));
    await withPage({}, async (page) => {
      await sendState(page, 'en', { view: 'working' });
      const animations = await running(page);
      const drifts = animations.filter((a) => a.name === 'drift');
      assert.equal(drifts.length, 3, 'three drifting circles');
      for (const drift of drifts) assert.equal(drift.duration, 18_000);
      const breathe = animations.find((a) => a.name === 'breathe');
      assert.equal(breathe?.target, 'icon');
      assert.equal(breathe.duration, 5_000);
      assert.ok(breathe.scales.includes('scale(1.04)'), `the icon grows to 104 %: ${breathe.scales}`);
    });
    await withPage({ motion: 'reduce' }, async (page) => {
      await sendState(page, 'en', { view: 'working' });
      assert.deepEqual(await running(page), []);
    });
  });

  test('the code digits are monospaced and spaced', async () => {
    await withPage({}, async (page) => {
      await sendState(page, 'en', { view: 'code' });
      const style = await page.evaluate(() => {
        const s = getComputedStyle(document.getElementById('code'));
        return { size: s.fontSize, weight: s.fontWeight, spacing: s.letterSpacing, mono: /monospace/.test(s.fontFamily) };
      });
      assert.deepEqual(style, { size: '28px', weight: '600', spacing: '7px', mono: true });
    });
  });
}
