// The orb: a dot that opens into a pill with the assistant's words and the person's
// buttons. Renders each "orb:state" record; every text comes from the record's strings.
(() => {
  const bridge = window.orvane;
  const $ = (id) => document.getElementById(id);

  const MARGIN = 12;
  const ANNOUNCE_MS = 4_000;
  const STAY_OPEN_MS = 8_000;
  const WAIT_SHOWN_MS = 8_000;
  const DONE_MS = 1_500;
  // The fold is drawn a little after the words' time is up, so that "now" has passed it.
  const AFTER_MS = 50;
  const DRAG_START_PX = 4;
  const NEEDS_ANSWER = ['ask', 'held'];
  const CALM = ['working', 'session', 'paused'];
  const FINISHES = ['working', 'session'];

  // Button id, its label's key and the event it sends, in the order the pill shows them.
  const BUTTONS = [
    ['allow', 'orb.allow', 'orb:allow'],
    ['deny', 'orb.notNow', 'orb:deny'],
    ['carry', 'orb.continue', 'orb:continue'],
    ['open', 'orb.open', 'orb:open'],
    ['pause', 'orb.pause', 'orb:pause'],
    ['resume', 'orb.resume', 'orb:resume'],
    ['stop', 'orb.stop', 'orb:stop'],
  ];

  let record = { state: 'hidden', line: '', link: false, busy: false, session: false };
  let strings = {};
  let open = false;
  let until = 0;
  let foldTimer = 0;
  let untilTimer = 0;
  let doneTimer = 0;
  let sentWidth = 0;

  const t = (key) => (typeof strings[key] === 'string' ? strings[key] : '');

  // Which buttons a record shows; `expanded` and `open` as the render computes them.
  function visibleButtons(r, expanded) {
    const s = r.state;
    return {
      allow: s === 'ask',
      deny: s === 'ask',
      carry: s === 'held',
      open: s === 'waiting' && Boolean(r.link),
      pause: expanded && open && s !== 'ask' && s !== 'paused',
      resume: expanded && s === 'paused',
      stop: expanded && open && s !== 'ask' && Boolean(r.session),
    };
  }

  function render() {
    const s = record.state;
    const shown = s !== 'hidden' && s !== 'done';
    const expanded = shown && (NEEDS_ANSWER.includes(s) || open || Date.now() < until);
    const line = shown ? String(record.line ?? '') : '';
    const dock = $('dock');
    dock.dataset.state = s;
    dock.classList.toggle('expanded', expanded);
    dock.classList.toggle('busy', Boolean(record.busy));

    $('line').textContent = line;
    $('line').classList.toggle('sr-only', !expanded);
    $('ball').title = line;
    $('ball').setAttribute('aria-label', line || t('app') || 'Orvane Link');
    $('ball').setAttribute('aria-expanded', String(expanded));

    const visible = visibleButtons(record, expanded);
    for (const [id] of BUTTONS) $(id).hidden = !visible[id];
    $('actions').hidden = !(expanded && Object.values(visible).some(Boolean));
    requestAnimationFrame(sendSize);
  }

  // The window is the pill plus the shadow's margin on each side; transforms do not count.
  function sendSize() {
    const width = $('dock').offsetWidth + 2 * MARGIN;
    if (width === sentWidth) return;
    sentWidth = width;
    bridge.emit('orb:size', width);
  }

  function fold() {
    open = false;
    until = 0;
    clearTimeout(foldTimer);
  }

  function showWordsFor(ms) {
    until = Date.now() + ms;
    clearTimeout(untilTimer);
    untilTimer = setTimeout(render, ms + AFTER_MS);
  }

  function label() {
    for (const [id, key] of BUTTONS) $(id).textContent = t(key);
  }

  function onState(next) {
    if (!next || typeof next !== 'object') return;
    if (next.strings && typeof next.strings === 'object') {
      strings = next.strings;
      label();
    }
    const previous = record;
    clearTimeout(doneTimer);
    if (next.state === 'hidden' && FINISHES.includes(previous.state)) {
      record = { ...next, state: 'done', line: '', busy: false };
      fold();
      render();
      doneTimer = setTimeout(() => {
        if (record.state !== 'done') return;
        record = { ...record, state: 'hidden' };
        render();
      }, DONE_MS);
      return;
    }
    record = { ...next, line: String(next.line ?? '') };
    if (record.state === 'hidden') fold();
    if (CALM.includes(record.state) && record.state !== previous.state) showWordsFor(ANNOUNCE_MS);
    if (record.state === 'waiting' && (previous.state !== 'waiting' || previous.line !== record.line)) {
      showWordsFor(WAIT_SHOWN_MS);
    }
    render();
  }

  function startFoldTimer() {
    clearTimeout(foldTimer);
    foldTimer = setTimeout(() => { fold(); render(); }, STAY_OPEN_MS);
  }

  function onBallClick() {
    if (open) {
      fold();
    } else {
      open = true;
      startFoldTimer();
    }
    render();
  }

  function onButton(event) {
    fold();
    render();
    bridge.emit(event);
  }

  // The window moves with the pointer once a press on the pill (not a button) travels a
  // few pixels; a press that stays put is a click.
  function watchDrag() {
    let press = null;
    $('dock').addEventListener('pointerdown', (event) => {
      const onButtonRow = event.target.closest('.actions button');
      press = event.button === 0 && !onButtonRow ? { x: event.screenX, y: event.screenY } : null;
    });
    $('dock').addEventListener('pointermove', (event) => {
      if (open) startFoldTimer();
      if (!press || !(event.buttons & 1)) return;
      if (Math.hypot(event.screenX - press.x, event.screenY - press.y) < DRAG_START_PX) return;
      press = null;
      bridge.emit('orb:drag');
    });
    window.addEventListener('pointerup', () => { press = null; });
  }

  for (const [id, , event] of BUTTONS) $(id).addEventListener('click', () => onButton(event));
  $('ball').addEventListener('click', onBallClick);
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !open) return;
    event.preventDefault();
    fold();
    render();
  });
  watchDrag();

  bridge.on('orb:state', onState);
  render();
  bridge.emit('orb:ready');
})();
