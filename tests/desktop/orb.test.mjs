// The orb's page (src/desktop/ui/orb.html) in a real browser with a stand-in bridge and a
// paused clock: every state's words and buttons in two languages, the events the buttons
// send, "orb:size" after each render, the page's timings, and its looks in both schemes.
//
//   node --test tests/desktop/orb.test.mjs   (a missing browser shows as a skipped test)
//   node tests/desktop/orb.test.mjs          (the same, exit code 77 when skipped)
//
// OLINK_SHOTS=<folder>: also saves screenshots of the orb over a plain desktop backdrop.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { browserAvailable, launchChromium } from '../browser-support.mjs';
import { UI, STRINGS_FILE, serveFolder, fakeWebKit, withPage } from './page-support.mjs';

const SHOTS = process.env.OLINK_SHOTS;
// Wider than any pill: the program sizes the real window from "orb:size".
const VIEWPORT = { width: 720, height: 68 };
const START = Date.parse('2025-03-14T09:00:00Z');
const FRAME_MS = 20;
const MARGIN = 12;
const BUTTON_ORDER = ['allow', 'deny', 'carry', 'open', 'pause', 'resume', 'stop'];
const LABELS = { allow: 'orb.allow', deny: 'orb.notNow', carry: 'orb.continue', open: 'orb.open',
  pause: 'orb.pause', resume: 'orb.resume', stop: 'orb.stop' };
const MAIN = ['allow', 'carry', 'open'];
const EVENTS = { allow: 'orb:allow', deny: 'orb:deny', carry: 'orb:continue', open: 'orb:open',
  pause: 'orb:pause', resume: 'orb:resume', stop: 'orb:stop' };

// A record's line is a key of the table, or a function of the table.
const filled = (key, values) => (t) => Object.entries(values)
  .reduce((text, [word, value]) => text.replaceAll(`{${word}}`, value), t[key]);

const RECORDS = {
  working: { state: 'working', line: filled('orb.files.read', { name: 'Quarterly report 2025.xlsx' }), busy: true },
  ask: { state: 'ask', line: 'orb.ask.level3' },
  askFolder: { state: 'ask', line: filled('orb.ask.folder', { name: 'Projects' }), session: true },
  held: { state: 'held', line: 'orb.held', session: true },
  waitingLink: { state: 'waiting', line: (t) => `${t['orb.wait.approval']} · Rename the photos`, link: true },
  waitingLinkSession: { state: 'waiting', line: 'orb.wait.reply', link: true, session: true },
  waiting: { state: 'waiting', line: 'orb.wait.turn' },
  session: { state: 'session', line: 'orb.session', busy: true, session: true },
  sessionIdle: { state: 'session', line: filled('orb.session.idle.watched', { time: '15:42' }), session: true },
  paused: { state: 'paused', line: filled('orb.paused', { time: '15:42' }) },
  hidden: { state: 'hidden', line: '' },
};

// What each state shows right after it arrives (calm states and waits announce their words).
const ARRIVALS = [
  { record: 'working', expanded: true, buttons: [] },
  { record: 'ask', expanded: true, buttons: ['allow', 'deny'] },
  { record: 'askFolder', expanded: true, buttons: ['allow', 'deny'] },
  { record: 'held', expanded: true, buttons: ['carry'] },
  { record: 'waitingLink', expanded: true, buttons: ['open'] },
  { record: 'waiting', expanded: true, buttons: [] },
  { record: 'session', expanded: true, buttons: [] },
  { record: 'sessionIdle', expanded: true, buttons: [] },
  { record: 'paused', expanded: true, buttons: ['resume'] },
  { record: 'hidden', expanded: false, buttons: [] },
];

// What each state shows once the person opened the pill with a click on the dot.
const OPENED = [
  { record: 'working', buttons: ['pause'] },
  { record: 'session', buttons: ['pause', 'stop'] },
  { record: 'held', buttons: ['carry', 'pause', 'stop'] },
  { record: 'ask', buttons: ['allow', 'deny'] },
  { record: 'askFolder', buttons: ['allow', 'deny'] },
  { record: 'paused', buttons: ['resume'] },
  { record: 'waitingLink', buttons: ['open', 'pause'] },
  { record: 'waitingLinkSession', buttons: ['open', 'pause', 'stop'] },
  { record: 'waiting', buttons: ['pause'] },
];

const SCHEMES = {
  light: { glass: 'rgba(255, 255, 255, 0.9)', accent: 'rgb(45, 103, 169)', success: 'rgb(36, 138, 61)' },
  dark: { glass: 'rgba(44, 44, 46, 0.92)', accent: 'rgb(59, 120, 194)', success: 'rgb(48, 209, 88)' },
};

if (browserAvailable('the orb page')) {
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

  // The orb page with its clock stopped at START: time moves only when a test says so.
  function withOrb(options, fn) {
    const prepare = async (page) => {
      await page.clock.install({ time: START });
      await page.clock.pauseAt(START + 1_000);
    };
    return withPage(browser, origin, { address: '/orb.html', viewport: VIEWPORT, prepare, ...options }, fn);
  }

  const lineOf = (t, line) => (typeof line === 'function' ? line(t) : t[line] ?? line);

  function recordFor(lang, name, extra = {}) {
    const t = tables[lang];
    const { line, ...rest } = RECORDS[name];
    return { link: false, busy: false, session: false, ...rest, line: lineOf(t, line), strings: t, ...extra };
  }

  // Hands the page a record and lets one frame pass, so that "orb:size" can follow.
  async function send(page, lang, name, extra) {
    await page.evaluate((r) => window.orvane.receive('orb:state', r), recordFor(lang, name, extra));
    await page.clock.runFor(FRAME_MS);
  }

  const emitted = (page) => page.evaluate(() => window.__emitted);
  const forget = (page) => page.evaluate(() => { window.__emitted.length = 0; });
  const sizes = async (page) => (await emitted(page)).filter((e) => e.name === 'orb:size').map((e) => e.data);
  const events = async (page) => (await emitted(page)).filter((e) => e.name !== 'orb:size').map((e) => e.name);

  async function clickAndFrame(page, selector) {
    await page.click(selector);
    await page.clock.runFor(FRAME_MS);
  }

  // What the orb shows now.
  function readOrb(page) {
    return page.evaluate((order) => {
      // Fades and slides end at once, so that what is read is where they go.
      for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
      const dock = document.getElementById('dock');
      const line = document.getElementById('line');
      const ball = document.getElementById('ball');
      return {
        state: dock.dataset.state,
        expanded: dock.classList.contains('expanded'),
        line: line.textContent,
        lineVisible: line.getBoundingClientRect().width > 1,
        lineLive: line.getAttribute('aria-live'),
        buttons: order.filter((id) => document.getElementById(id).checkVisibility()),
        labels: Object.fromEntries(order.map((id) => [id, document.getElementById(id).textContent])),
        domOrder: [...document.querySelectorAll('.actions button')].map((b) => b.id),
        actionsShown: document.getElementById('actions').checkVisibility(),
        pip: getComputedStyle(document.querySelector('.pip')).opacity === '1',
        ballName: ball.getAttribute('aria-label'),
        ballTip: ball.title,
        width: dock.offsetWidth,
        box: { left: dock.offsetLeft, top: dock.offsetTop, right: dock.offsetLeft + dock.offsetWidth, height: dock.offsetHeight },
        scroll: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
      };
    }, BUTTON_ORDER);
  }

  // The last "orb:size" is the pill's layout width plus both margins, and a window of that
  // size holds the pill with its shadow margin.
  async function checkSize(page, where, expanded) {
    const now = await readOrb(page);
    const sent = await sizes(page);
    assert.ok(sent.length > 0, `${where}: no "orb:size" was sent`);
    const last = sent.at(-1);
    assert.equal(last, now.width + 2 * MARGIN, `${where}: "orb:size" follows the render`);
    assert.ok(last >= 68 && last <= 640, `${where}: ${last} is outside 68..640`);
    if (expanded) assert.ok(last > 68 + 40, `${where}: an open pill of ${last} holds no words`);
    else assert.equal(last, 68, `${where}: a folded pill is the 44-pixel dot`);
    assert.ok(now.box.right <= last - MARGIN + 1, `${where}: the pill passes its window's margin: ${now.box.right} in ${last}`);
    for (let i = 1; i < sent.length; i++) assert.notEqual(sent[i], sent[i - 1], `${where}: the same size sent twice: ${sent}`);
  }

  async function checkShows(page, lang, c, where) {
    const t = tables[lang];
    const now = await readOrb(page);
    const record = recordFor(lang, c.record);
    const shown = record.state !== 'hidden';
    assert.equal(now.state, record.state, `${where}: state`);
    assert.equal(now.expanded, c.expanded ?? true, `${where}: expanded`);
    assert.equal(now.line, shown ? record.line : '', `${where}: words`);
    assert.equal(now.lineVisible, now.expanded, `${where}: words on the pill only while it is open`);
    assert.equal(now.lineLive, 'polite', `${where}: words announced politely`);
    assert.deepEqual(now.buttons, c.buttons, `${where}: buttons`);
    assert.equal(now.actionsShown, c.buttons.length > 0, `${where}: button row`);
    for (const id of BUTTON_ORDER) assert.equal(now.labels[id], t[LABELS[id]], `${where}: label of ${id}`);
    assert.deepEqual(now.domOrder, BUTTON_ORDER, `${where}: button order`);
    assert.equal(now.ballName, shown ? record.line : t.app, `${where}: the dot's name`);
    assert.equal(now.ballTip, shown ? record.line : '', `${where}: the dot's tooltip`);
    assert.deepEqual({ left: now.box.left, top: now.box.top, height: now.box.height }, { left: 12, top: 12, height: 44 },
      `${where}: the pill's place`);
    assert.deepEqual(now.scroll, VIEWPORT, `${where}: the page scrolls`);
    await checkSize(page, where, now.expanded);
  }

  test('on load the page asks for the state, reports the dot\'s size and keeps the electrons still', async () => {
    await withOrb({}, async (page) => {
      await page.clock.runFor(FRAME_MS);
      assert.deepEqual(await emitted(page), [{ name: 'orb:ready', data: null }, { name: 'orb:size', data: 68 }]);
      const playing = await page.evaluate(() => document.getAnimations()
        .filter((a) => /^swing/.test(a.animationName)).map((a) => a.playState));
      assert.equal(playing.length, 6, 'three electrons, two swings each');
      assert.ok(playing.every((s) => s === 'paused'), `electrons: ${playing}`);
      assert.equal(await page.evaluate(() => document.getElementById('ball').getAttribute('aria-label')), 'Orvane Link');
    });
  });

  for (const lang of ['en', 'de']) {
    test(`every state shows its words and buttons in "${lang}"`, async () => {
      for (const c of ARRIVALS) {
        await withOrb({}, async (page) => {
          await send(page, lang, c.record);
          await checkShows(page, lang, c, `${lang} ${c.record}`);
        });
      }
    });

    test(`a click on the dot opens every state with its buttons in "${lang}"`, async () => {
      for (const c of OPENED) {
        await withOrb({}, async (page) => {
          await send(page, lang, c.record);
          await page.clock.runFor(9_000);
          await clickAndFrame(page, '#ball');
          await checkShows(page, lang, { ...c, expanded: true }, `${lang} ${c.record} opened`);
        });
      }
    });
  }

  test('strings stay from the last record that had them; a missing key labels nothing', async () => {
    await withOrb({}, async (page) => {
      await send(page, 'de', 'ask');
      const { strings, ...bare } = recordFor('de', 'held');
      await page.evaluate((r) => window.orvane.receive('orb:state', r), bare);
      assert.equal(await page.textContent('#carry'), tables.de['orb.continue']);
      const partial = { ...tables.en };
      delete partial['orb.continue'];
      await page.evaluate((r) => window.orvane.receive('orb:state', r), { ...bare, strings: partial });
      assert.equal(await page.textContent('#carry'), '');
      assert.equal(await page.textContent('#allow'), tables.en['orb.allow']);
    });
  });

  test('each button folds the pill and sends its event', async () => {
    const presses = [
      { record: 'ask', button: 'allow' },
      { record: 'ask', button: 'deny' },
      { record: 'held', button: 'carry' },
      { record: 'waitingLink', button: 'open' },
      { record: 'session', open: true, button: 'pause' },
      { record: 'paused', button: 'resume' },
      { record: 'session', open: true, button: 'stop' },
      { record: 'held', open: true, button: 'stop' },
    ];
    for (const p of presses) {
      await withOrb({}, async (page) => {
        const where = `${p.record}: ${p.button}`;
        await send(page, 'en', p.record);
        if (p.open) await clickAndFrame(page, '#ball');
        await forget(page);
        await clickAndFrame(page, `#${p.button}`);
        assert.deepEqual(await events(page), [EVENTS[p.button]], where);
        const now = await readOrb(page);
        const needsAnswer = ['ask', 'held'].includes(now.state);
        assert.equal(now.expanded, needsAnswer, `${where}: folded unless the state needs an answer`);
        if (!needsAnswer) assert.deepEqual(await sizes(page), [68], `${where}: the folded size follows`);
      });
    }
  });

  test('calm states show their words for 4,000 ms, then fold', async () => {
    await withOrb({}, async (page) => {
      await send(page, 'en', 'working');
      await page.clock.runFor(3_999 - FRAME_MS);
      assert.equal((await readOrb(page)).expanded, true, 'open until 4,000 ms');
      await page.clock.runFor(51 + FRAME_MS);
      assert.equal((await readOrb(page)).expanded, false, 'folded after 4,000 ms');
      assert.equal((await sizes(page)).at(-1), 68);

      // The same calm state with other words does not announce again.
      await send(page, 'en', 'session');
      await page.clock.runFor(3_000);
      await send(page, 'en', 'session', { line: 'Using this computer · shown in Orvane · Esc to stop' });
      await page.clock.runFor(1_100);
      assert.equal((await readOrb(page)).expanded, false, 'a new line of the same state is not announced');

      // A different calm state announces again.
      await send(page, 'en', 'paused');
      assert.equal((await readOrb(page)).expanded, true);
    });
  });

  test('a new wait shows its words for 8,000 ms; the folded dot keeps a waiting mark', async () => {
    await withOrb({}, async (page) => {
      await send(page, 'en', 'waiting');
      await page.clock.runFor(7_999 - FRAME_MS);
      assert.equal((await readOrb(page)).expanded, true, 'open until 8,000 ms');
      assert.equal((await readOrb(page)).pip, false, 'no mark while the words show');
      await page.clock.runFor(51 + FRAME_MS);
      let now = await readOrb(page);
      assert.deepEqual([now.expanded, now.pip], [false, true], 'folded with the waiting mark');
      assert.equal((await sizes(page)).at(-1), 68);

      await send(page, 'en', 'waiting');
      assert.equal((await readOrb(page)).expanded, false, 'the same wait again stays folded');
      await send(page, 'en', 'waiting', { line: `${tables.en['orb.wait.turn']} · Pick a photo` });
      now = await readOrb(page);
      assert.deepEqual([now.expanded, now.pip], [true, false], 'a changed wait shows its words again');
      await send(page, 'en', 'working');
      assert.equal((await readOrb(page)).pip, false, 'no waiting mark on other states');
    });
  });

  test('states that need an answer stay open', async () => {
    for (const name of ['ask', 'held']) {
      await withOrb({}, async (page) => {
        await send(page, 'en', name);
        await page.clock.runFor(600_000);
        assert.equal((await readOrb(page)).expanded, true, name);
        await page.keyboard.press('Escape');
        assert.equal((await readOrb(page)).expanded, true, `${name}: Escape does not hide a question`);
      });
    }
  });

  test('an opened pill stays 8,000 ms after the last pointer move; a click or Escape folds it', async () => {
    await withOrb({}, async (page) => {
      await send(page, 'en', 'session');
      await page.clock.runFor(5_000);
      await clickAndFrame(page, '#ball');
      assert.equal((await readOrb(page)).expanded, true);
      await page.clock.runFor(6_000);
      await page.mouse.move(200, 30);
      await page.mouse.move(210, 31);
      await page.clock.runFor(7_999);
      assert.equal((await readOrb(page)).expanded, true, 'a pointer move restarts the 8,000 ms');
      await page.clock.runFor(1 + FRAME_MS);
      assert.equal((await readOrb(page)).expanded, false, 'folded 8,000 ms after the last move');
      assert.equal((await sizes(page)).at(-1), 68);

      await clickAndFrame(page, '#ball');
      assert.equal((await readOrb(page)).expanded, true);
      await page.keyboard.press('Escape');
      await page.clock.runFor(FRAME_MS);
      assert.equal((await readOrb(page)).expanded, false, 'Escape folds');

      await clickAndFrame(page, '#ball');
      await clickAndFrame(page, '#ball');
      assert.equal((await readOrb(page)).expanded, false, 'a second click folds');
      assert.deepEqual(await events(page), ['orb:ready'], 'opening and folding send nothing');
    });
  });

  test('a finished task shows the check for 1,500 ms, then hides; new work keeps the orb', async () => {
    for (const finished of ['working', 'session']) {
      await withOrb({}, async (page) => {
        await send(page, 'en', finished);
        await send(page, 'en', 'hidden');
        let now = await readOrb(page);
        assert.deepEqual([now.state, now.expanded, now.line], ['done', false, ''], `${finished}: done`);
        assert.equal((await sizes(page)).at(-1), 68);
        await page.clock.runFor(1_499 - FRAME_MS);
        assert.equal((await readOrb(page)).state, 'done', `${finished}: still done at 1,499 ms`);
        await page.clock.runFor(1);
        now = await readOrb(page);
        assert.equal(now.state, 'hidden', `${finished}: hidden at 1,500 ms`);
      });
    }
    await withOrb({}, async (page) => {
      await send(page, 'en', 'working');
      await send(page, 'en', 'hidden');
      await page.clock.runFor(1_000);
      await send(page, 'en', 'working');
      await page.clock.runFor(1_000);
      assert.equal((await readOrb(page)).state, 'working', 'new work within 1,500 ms stays');
    });
    await withOrb({}, async (page) => {
      await send(page, 'en', 'ask');
      await send(page, 'en', 'hidden');
      assert.equal((await readOrb(page)).state, 'hidden', 'an answered question hides without a check');
    });
  });

  test('a press on the pill that travels starts a window move; a press that stays put is a click', async () => {
    await withOrb({}, async (page) => {
      await send(page, 'en', 'held');
      const line = await page.locator('#line').boundingBox();
      await forget(page);
      await page.mouse.move(line.x + 10, line.y + 5);
      await page.mouse.down();
      await page.mouse.move(line.x + 30, line.y + 5, { steps: 4 });
      await page.mouse.up();
      assert.deepEqual(await events(page), ['orb:drag'], 'a drag on the words');

      await forget(page);
      const carry = await page.locator('#carry').boundingBox();
      // In the middle: the button's rounded corners are the row's, not the button's.
      const middle = { x: carry.x + carry.width / 2, y: carry.y + carry.height / 2 };
      await page.mouse.move(middle.x, middle.y);
      await page.mouse.down();
      await page.mouse.move(middle.x + 20, middle.y, { steps: 4 });
      await page.mouse.up();
      assert.ok(!(await events(page)).includes('orb:drag'), 'a press on a button never moves the window');

      await forget(page);
      await clickAndFrame(page, '#ball');
      assert.deepEqual(await events(page), [], 'a click is no move');
      assert.equal((await readOrb(page)).buttons.includes('pause'), true, 'the click opened the pill');
    });
  });

  for (const [scheme, colours] of Object.entries(SCHEMES)) {
    test(`the ${scheme} scheme: transparent page, glass pill, accent buttons, grey atom when held`, async () => {
      await withOrb({ scheme, motion: 'reduce' }, async (page) => {
        await send(page, 'en', 'held');
        const seen = await page.evaluate(() => {
          const style = (selector) => getComputedStyle(document.querySelector(selector));
          return {
            page: [style('html').backgroundColor, style('body').backgroundColor],
            glass: style('#dock').backgroundColor,
            shadow: /rgba\(0, 0, 0, 0\.2\) 0px 3px 9px/.test(style('#dock').boxShadow),
            radius: style('#dock').borderRadius,
            text: [style('#line').fontSize, style('#line').lineHeight],
            main: style('#carry').backgroundColor,
            core: style('.core').fill,
            grey: style('.atom').filter,
            ball: [style('#ball').width, style('#ball').borderRadius],
            atom: [style('.atom').width, style('.atom').height],
            check: [style('.check').width, style('.check').height],
            button: [style('#carry').height, style('#carry').borderRadius, style('#carry').fontWeight],
          };
        });
        assert.deepEqual(seen, {
          page: ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'], glass: colours.glass, shadow: true, radius: '22px',
          text: ['13px', '18px'], main: colours.accent, core: colours.accent, grey: 'grayscale(0.8)',
          ball: ['43px', '50%'], atom: ['30px', '30px'], check: ['22px', '22px'], button: ['32px', '16px', '600'],
        });
        await send(page, 'en', 'working');
        assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.atom')).filter), 'none');
        await send(page, 'en', 'hidden');
        const done = await page.evaluate(() => ({
          atom: getComputedStyle(document.querySelector('.atom')).opacity,
          check: getComputedStyle(document.querySelector('.check')).opacity,
          stroke: getComputedStyle(document.querySelector('.check')).stroke,
          drawn: getComputedStyle(document.querySelector('.check path')).strokeDashoffset,
        }));
        assert.deepEqual(done, { atom: '0', check: '1', stroke: colours.success, drawn: '0px' });
        await page.clock.runFor(1_500);
        const hidden = await page.evaluate(() => {
          const style = getComputedStyle(document.getElementById('dock'));
          return [style.opacity, style.transform, style.pointerEvents];
        });
        assert.deepEqual(hidden, ['0', 'matrix(0.85, 0, 0, 0.85, 0, 0)', 'none']);
      });
    });
  }

  test('long words take at most 340 pixels and two lines', async () => {
    await withOrb({}, async (page) => {
      const line = `${'Looking through a folder with a rather long name '.repeat(6)}end`;
      await send(page, 'en', 'ask', { line });
      const seen = await page.evaluate(() => {
        const words = document.getElementById('line');
        return { width: words.offsetWidth, height: words.offsetHeight, cut: words.scrollHeight > words.clientHeight };
      });
      assert.ok(seen.width <= 340, `width ${seen.width}`);
      assert.equal(seen.height, 36, 'two 18-pixel lines');
      assert.ok(seen.cut, 'the rest is cut');
      await checkSize(page, 'long ask', true);
    });
  });

  test('the electrons run their orbits while busy, unless motion is reduced', async () => {
    const swings = (page) => page.evaluate(() => document.getAnimations()
      .filter((a) => /^swing/.test(a.animationName))
      .map((a) => ({ name: a.animationName, period: 2 * a.effect.getTiming().duration, direction: a.effect.getTiming().direction,
        delay: a.effect.getTiming().delay, state: a.playState })));
    await withOrb({}, async (page) => {
      await send(page, 'en', 'working');
      const running = await swings(page);
      assert.deepEqual(running.filter((a) => a.name === 'swing-x').map((a) => [a.period, a.delay]),
        [[2_600, 0], [3_200, -1_100], [3_800, -2_300]], 'periods and starting points');
      for (const a of running) {
        assert.equal(a.state, 'running');
        assert.equal(a.direction, 'alternate');
      }
      for (const x of running.filter((a) => a.name === 'swing-x')) {
        const y = running.find((a) => a.name === 'swing-y' && a.period === x.period);
        assert.equal(y.delay, x.delay - 0.75 * x.period, 'y runs a quarter turn behind x');
      }
      await send(page, 'en', 'session', { busy: false });
      assert.ok((await swings(page)).every((a) => a.state === 'paused'), 'a session between actions stands still');
    });
    await withOrb({ motion: 'reduce' }, async (page) => {
      await send(page, 'en', 'working');
      assert.ok((await swings(page)).every((a) => a.state === 'paused'), 'reduced motion');
    });
  });

  test('the page talks through the WebKit message handler', async () => {
    await withOrb({ bridge: fakeWebKit }, async (page) => {
      await page.clock.runFor(FRAME_MS);
      await page.evaluate((r) => window.orvane.receive('orb:state', r), recordFor('en', 'ask'));
      await page.clock.runFor(FRAME_MS);
      await page.click('#allow');
      const posted = await page.evaluate(() => window.__posted.map((text) => JSON.parse(text)));
      assert.deepEqual(posted.map((p) => p.name), ['orb:ready', 'orb:size', 'orb:size', 'orb:allow']);
      assert.equal(posted[1].data, 68);
      assert.ok(posted[2].data > 68);
    });
  });

  if (SHOTS) {
    const shots = [
      { name: 'working', record: 'working' },
      { name: 'ask', record: 'ask' },
      { name: 'held', record: 'held' },
      { name: 'session', record: 'session', open: true },
      { name: 'paused', record: 'paused' },
      { name: 'waiting-folded', record: 'waiting', later: 9_000 },
      { name: 'done', record: 'working', then: 'hidden' },
    ];
    const BACKDROPS = { light: 'linear-gradient(135deg, #d9dee8, #eef0f4)', dark: 'linear-gradient(135deg, #16181d, #272a31)' };
    for (const scheme of ['light', 'dark']) {
      test(`screenshots (${scheme})`, async () => {
        fs.mkdirSync(SHOTS, { recursive: true });
        for (const s of shots) {
          await withOrb({ scheme, scale: 2 }, async (page) => {
            await send(page, 'en', s.record);
            if (s.open) await clickAndFrame(page, '#ball');
            if (s.later) await page.clock.runFor(s.later);
            if (s.then) await send(page, 'en', s.then);
            // The program gives the window the size the page asked for; a desktop lies behind it.
            await page.setViewportSize({ width: (await sizes(page)).at(-1), height: 68 });
            await page.addStyleTag({ content: `html { background: ${BACKDROPS[scheme]} !important; }` });
            await page.waitForTimeout(700);
            await page.screenshot({ path: path.join(SHOTS, `orb-${scheme}-${s.name}.png`) });
          });
        }
      });
    }
  }
}
