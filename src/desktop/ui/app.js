// The pairing window: renders each "ui:state" record from the program and answers with
// named events. Every text comes from the record's string table; the page has none.
(() => {
  const bridge = window.orvane;
  const $ = (id) => document.getElementById(id);

  // Elements that a view may show; everything a view does not name stays hidden.
  const PARTS = ['code-form', 'phrase', 'perms', 'wait', 'hint', 'error', 'again', 'applications', 'reopen', 'close'];
  const CODE_DIGITS = 6;

  let shownView = null;

  // "{word}" becomes values[word]; a word without a value stays as written.
  function fill(text, values) {
    return text.replace(/\{(\w+)\}/g, (whole, word) =>
      Object.hasOwn(values, word) && values[word] != null ? String(values[word]) : whole);
  }

  function digitsOf(text) {
    return text.replace(/\D/g, '');
  }

  // "123456" shows as "123 456"; up to three digits show as typed.
  function grouped(digits) {
    return digits.length > 3 ? `${digits.slice(0, 3)} ${digits.slice(3)}` : digits;
  }

  function show(parts) {
    for (const id of PARTS) $(id).hidden = !parts.includes(id);
  }

  function setText(id, text) {
    $(id).textContent = text;
  }

  function permRow(t, name, label, detail, state) {
    const row = document.createElement('li');
    row.className = 'perm';
    const words = document.createElement('div');
    words.className = 'perm-words';
    const title = document.createElement('span');
    title.className = 'perm-name';
    title.textContent = t(label);
    const text = document.createElement('span');
    text.className = 'perm-text';
    text.textContent = t(detail);
    words.append(title, text);
    let end;
    if (state === 'open') {
      end = document.createElement('button');
      end.type = 'button';
      end.className = 'button small';
      end.dataset.perm = name;
      end.textContent = t('window.permOpen');
    } else {
      end = document.createElement('span');
      end.className = `perm-state ${state}`;
      end.textContent = t(state === 'allowed' ? 'window.permAllowed' : 'window.permReopenNeeded');
    }
    row.append(words, end);
    return row;
  }

  function renderPerms(t, view) {
    const perms = view.perms ?? {};
    const inputState = perms.input ? 'allowed'
      : perms.accessibility && !perms.postEvent ? 'reopen' : 'open';
    $('perms').replaceChildren(
      permRow(t, 'screen', 'window.perm.screen', 'window.perm.screenText', perms.screen ? 'allowed' : 'open'),
      permRow(t, 'input', 'window.perm.input', 'window.perm.inputText', inputState));
    return Boolean(perms.screen && perms.input);
  }

  // One function per view: sets the title and lead, and returns the parts to show and the
  // element to focus (null leaves the focus where it is).
  const VIEWS = {
    code(t, view, context) {
      setText('title', t('window.codeTitle'));
      setText('lead', t('window.codeLead'));
      if (context.entered) $('code').value = '';
      return { parts: ['code-form'], focus: 'code' };
    },
    working(t) {
      setText('title', t('window.codeTitle'));
      setText('lead', t('window.codeLead'));
      setText('wait-text', t('window.working'));
      $('continue').disabled = true;
      return { parts: ['code-form', 'wait'], focus: null };
    },
    phrase(t, view) {
      setText('title', t('window.phraseTitle'));
      setText('lead', t('window.phraseLead'));
      setText('phrase', view.phrase ?? '');
      setText('wait-text', t('window.phraseWait'));
      return { parts: ['phrase', 'wait'], focus: null };
    },
    done(t, view, context) {
      setText('title', t('window.doneTitle'));
      setText('lead', fill(t('window.doneLead'), { folder: view.folder, where: context.where }));
      return { parts: ['close'], focus: 'close' };
    },
    status(t, view, context) {
      setText('title', t('window.statusTitle'));
      setText('lead', t(view.online ? 'window.statusOnline' : 'window.statusOffline'));
      setText('hint', fill(t('window.statusHint'), { where: context.where }));
      return { parts: ['hint', 'close'], focus: null };
    },
    error(t, view) {
      setText('title', t('window.codeTitle'));
      setText('lead', t('window.codeLead'));
      setText('error', view.error ?? '');
      return { parts: ['error', 'again'], focus: 'again' };
    },
    move(t) {
      setText('title', t('window.moveTitle'));
      setText('lead', t('window.moveLead'));
      setText('close', t('window.quit'));
      return { parts: ['applications', 'close'], focus: 'applications' };
    },
    permissions(t, view) {
      const ready = renderPerms(t, view);
      setText('title', t(ready ? 'window.permReadyTitle' : 'window.permTitle'));
      setText('lead', t(ready ? 'window.permReadyLead' : 'window.permLead'));
      if (ready) return { parts: ['perms', 'close'], focus: 'close' };
      setText('hint', t('window.permHint'));
      return view.reopen
        ? { parts: ['perms', 'hint', 'reopen'], focus: null }
        : { parts: ['perms'], focus: null };
    },
  };

  function render(state) {
    const strings = state?.strings ?? {};
    const view = state?.view ?? {};
    const t = (key) => (typeof strings[key] === 'string' ? strings[key] : '');
    const where = t(`where.${state?.os}`) || t('where.windows');
    const draw = VIEWS[view.view];
    if (!draw) return;

    document.title = t('app');
    setText('code-label', t('window.codeLabel'));
    setText('continue', t('window.continue'));
    setText('again', t('window.again'));
    setText('applications', t('window.moveOpen'));
    setText('close', t('window.close'));
    setText('reopen', t('window.permReopen'));
    $('continue').disabled = false;

    const { parts, focus } = draw(t, view, { where, entered: shownView !== view.view });
    shownView = view.view;
    document.querySelector('.card').classList.toggle('dense', view.view === 'permissions');
    show(parts);
    if (focus) $(focus).focus();
  }

  function onCodeInput() {
    const input = $('code');
    const text = grouped(digitsOf(input.value).slice(0, CODE_DIGITS));
    if (input.value !== text) {
      input.value = text;
      input.setSelectionRange(text.length, text.length);
    }
  }

  function onCodeSubmit(event) {
    event.preventDefault();
    const digits = digitsOf($('code').value);
    if (digits.length === CODE_DIGITS && !$('continue').disabled) {
      bridge.emit('pair:code', digits);
    } else {
      $('code').focus();
    }
  }

  $('code').addEventListener('input', onCodeInput);
  $('code-form').addEventListener('submit', onCodeSubmit);
  $('again').addEventListener('click', () => bridge.emit('ui:again'));
  $('close').addEventListener('click', () => bridge.emit('ui:close'));
  $('applications').addEventListener('click', () => bridge.emit('move:open'));
  $('reopen').addEventListener('click', () => bridge.emit('perm:reopen'));
  $('perms').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-perm]');
    if (button) bridge.emit('perm:open', button.dataset.perm);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    bridge.emit('ui:close');
  });

  bridge.on('ui:state', render);
  bridge.emit('ui:ready');
})();
