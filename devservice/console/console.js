// The dev service's console: pair a computer with this browser's passkey, then send it
// tool calls, approving the ones that need it with that passkey, and use its screen in a
// control session. Plain DOM, no build step.
'use strict';

(() => {
  const POLL_MS = 1000;
  const POLL_TIMEOUT_MS = 5000;  // a hung service shows as not answering instead of freezing the page
  const LOG_LIMIT = 200;
  const RP_NAME = 'Orvane (development)';
  const CALLS = 'result';          // the result pane of the calls
  const SCREEN = 'screen-result';  // the result pane of the screen panel
  const SHOWN_IMAGE_CHARS = 60;    // of a picture's base64 in a result pane

  // Arguments offered when a tool is chosen; anything else starts from {}.
  const TEMPLATES = {
    'files.search': { query: 'budget' },
    'files.list': { path: '' },
    'files.read': { path: 'notes.txt' },
    'files.get': { path: 'notes.txt' },
    'files.summary': {},
    'files.check': {},
    'files.scan': { path: '' },
    'files.write': { action: 'create', path: 'hello.txt', content: 'Hello from the console' },
    'open': { kind: 'url', target: 'https://example.com' },
    'run': { command: 'ls' },
    'notify': { kind: 'turn', line: 'Orvane is waiting for you', url: '' },
    'session.start': { purpose: 'demo', minutes: 10 },
    'session.end': {},
    'browser': { action: 'tabs' },
    'browser.confirm': { ref: '', label: '', site: '' },
    'screen.capture': {},
    'input': { action: 'click', x: 0, y: 0 },
    'approvers.add': {},
  };

  const $ = (id) => document.getElementById(id);

  const state = {
    devices: [],
    codes: [],
    code: '',            // the code shown: asked for here, or the newest one seen unused
    seenCodes: new Set(),
    tools: new Map(),    // name → catalogue entry
    selected: '',        // the device calls go to
    lastApproved: null,  // { deviceId, tool, body } of the last call sent with an approval
    busy: false,
    polling: false,
    loadingCatalogue: false,
    serviceDown: '',     // the last poll failure, so it is logged once rather than every second
    renderedPending: '',
    renderedPicker: '',
    shot: null,          // { deviceId, width, height } of the screenshot shown
    live: null,          // { deviceId, since, frameAt } while the live view is on
  };

  // ---- small helpers ----

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
  }

  function b64url(buffer) {
    const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
    let text = '';
    for (const b of bytes) text += String.fromCharCode(b);
    return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function fromB64url(text) {
    if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url: ' + text);
    const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (text.length % 4)) % 4);
    const raw = atob(padded);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  function randomBytes(n) {
    return crypto.getRandomValues(new Uint8Array(n));
  }

  function clock() {
    return new Date().toLocaleTimeString([], { hour12: false });
  }

  function log(action, outcome, failed) {
    const list = $('log');
    list.prepend(el('li', { class: failed ? 'failed' : '' },
      el('time', { text: clock() }),
      el('span', { class: 'action', text: action }),
      el('span', { class: 'outcome', text: outcome })));
    while (list.children.length > LOG_LIMIT) list.lastElementChild.remove();
  }

  function credentialKey(deviceId) {
    return 'olink.credential.' + deviceId;
  }

  // One request to the service. `body` is sent as given when it is a string (the call
  // bodies are built by hand so the arguments reach the computer byte for byte), as
  // JSON otherwise. Resolves to { ok, status, data }; data is the parsed answer, or
  // { error } when the answer was not JSON. Rejects only when the service is unreachable
  // or, with a timeout, too slow. Calls get none: the computer may take its time.
  async function request(method, path, body, timeoutMs) {
    const init = { method, headers: { Accept: 'application/json' }, cache: 'no-store' };
    if (timeoutMs) init.signal = AbortSignal.timeout(timeoutMs);
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
    }
    const response = await fetch(path, init);
    const text = await response.text();
    let data;
    try {
      data = text === '' ? {} : JSON.parse(text);
    } catch {
      data = { error: `HTTP ${response.status}, not JSON: ${text.slice(0, 200)}` };
    }
    return { ok: response.ok, status: response.status, data };
  }

  function errorText(answer) {
    const message = answer.data && typeof answer.data === 'object' && typeof answer.data.error === 'string'
      ? answer.data.error : JSON.stringify(answer.data);
    return `HTTP ${answer.status}: ${message}`;
  }

  // A request whose failure is shown and logged, then thrown for the caller to stop on.
  async function must(action, method, path, body) {
    let answer;
    try {
      answer = await request(method, path, body);
    } catch (e) {
      log(action, 'service unreachable: ' + e.message, true);
      throw e;
    }
    if (!answer.ok) {
      const text = errorText(answer);
      log(action, text, true);
      throw new Error(text);
    }
    return answer.data;
  }

  function hint(node, text, isError) {
    node.textContent = text;
    node.classList.toggle('error', Boolean(isError));
    node.hidden = !text;
  }

  // ---- polling ----

  async function poll() {
    if (state.polling) return;
    state.polling = true;
    try {
      const [codes, devices] = await Promise.all([
        request('GET', '/control/codes', undefined, POLL_TIMEOUT_MS),
        request('GET', '/control/devices', undefined, POLL_TIMEOUT_MS),
      ]);
      const bad = [codes, devices].find((a) => !a.ok);
      if (bad) throw new Error(errorText(bad));
      if (!Array.isArray(codes.data) || !Array.isArray(devices.data)) throw new Error('unexpected answer shape');
      state.codes = codes.data;
      state.devices = devices.data;
      adoptNewCodes();
      if (state.serviceDown) log('Service', 'reachable again');
      state.serviceDown = '';
      setStatus(`Service reachable · ${state.devices.filter(live).length} computer(s)`, false);
      render();
      await pollLive();
    } catch (e) {
      const text = e.message || String(e);
      if (state.serviceDown !== text) log('Poll', text, true);
      state.serviceDown = text;
      setStatus('Asking the service failed: ' + text, true);
    } finally {
      state.polling = false;
    }
    if (state.tools.size === 0 && !state.serviceDown) await loadCatalogue();
  }

  function setStatus(text, isError) {
    const node = $('service-status');
    node.textContent = text;
    node.classList.toggle('error', isError);
  }

  const live = (d) => !d.removed;

  // ---- 1. pairing ----

  async function addComputer() {
    const button = $('add-computer');
    button.disabled = true;
    try {
      const data = await must('New pairing code', 'POST', '/control/code', {});
      if (typeof data.code !== 'string' || !/^\d{6}$/.test(data.code)) throw new Error('no code in ' + JSON.stringify(data));
      // Known from now on, not only after the next poll.
      state.codes = [...state.codes.filter((c) => c.code !== data.code), { code: data.code, deviceId: '' }];
      state.seenCodes.add(data.code);
      showCode(data.code);
      log('New pairing code', data.code);
    } catch (e) {
      hint($('code-state'), e.message, true);
      $('code-box').hidden = false;
    } finally {
      button.disabled = false;
    }
  }

  function showCode(code) {
    state.code = code;
    $('code').textContent = code;
    $('pair-command').textContent = `orvane-link pair --server ${location.origin}`;
    $('code-box').hidden = false;
    renderCodeState();
  }

  // A code asked for elsewhere (make run asks the service itself) is shown as soon as it
  // appears, so the person sees the code their computer is using.
  function adoptNewCodes() {
    const fresh = state.codes.filter((c) => !state.seenCodes.has(c.code));
    for (const c of state.codes) state.seenCodes.add(c.code);
    const unused = fresh.filter((c) => !c.deviceId);
    if (unused.length > 0) {
      const code = unused[unused.length - 1].code;
      showCode(code);
      log('Pairing code', `${code} (asked for elsewhere)`);
    }
  }

  function renderCodeState() {
    if (!state.code) return;
    const entry = state.codes.find((c) => c.code === state.code);
    let text = 'Waiting for the computer to use it…';
    if (!entry) text = 'The service no longer knows this code: ask for a new one.';
    else if (entry.deviceId) text = `Used by computer ${entry.deviceId}.`;
    $('code-state').textContent = text;
    $('code-state').classList.toggle('error', !entry);
  }

  function renderPending() {
    const pending = state.devices.filter((d) => live(d) && (d.status === 'waiting' || d.status === 'confirm'));
    // Rebuilt only when something shown changed, so buttons are not swapped under the pointer.
    const key = JSON.stringify(pending.map((d) => [d.id, d.status, d.phrase || '', d.name, d.os]));
    if (key === state.renderedPending) return;
    state.renderedPending = key;
    const box = $('pending-devices');
    box.replaceChildren(...pending.map((d) => (d.status === 'waiting' ? waitingCard(d) : confirmCard(d))));
  }

  function deviceLine(d) {
    return el('p', { class: 'device-line' },
      el('strong', { text: d.name || '(no name)' }), ` · ${d.os || 'unknown system'} · `, el('code', { text: d.id }));
  }

  function waitingCard(d) {
    const note = el('p', { class: 'field-error', hidden: true });
    const button = el('button', {
      type: 'button', class: 'primary', 'data-test': 'register', 'data-device-id': d.id,
      text: "Register this browser's passkey",
      onclick: () => registerPasskey(d, button, note),
    });
    return el('div', { class: 'card', 'data-test': 'waiting-device', 'data-device-id': d.id },
      el('p', { class: 'label', text: 'A computer is waiting' }), deviceLine(d),
      el('div', { class: 'row' }, button), note);
  }

  function confirmCard(d) {
    const note = el('p', { class: 'field-error', hidden: true });
    const button = el('button', {
      type: 'button', class: 'primary', 'data-test': 'match', 'data-device-id': d.id, text: 'They match',
      onclick: () => activate(d, button, note),
    });
    return el('div', { class: 'card', 'data-test': 'confirm-device', 'data-device-id': d.id },
      deviceLine(d),
      el('p', { text: 'Check that your computer shows the same four words:' }),
      el('p', { class: 'words', 'data-test': 'words', 'data-device-id': d.id, text: d.phrase || '(no words yet)' }),
      el('div', { class: 'row' }, button), note);
  }

  function webauthnProblem() {
    if (!window.isSecureContext || !window.PublicKeyCredential || !navigator.credentials) {
      return 'This page cannot use passkeys here: open it at http://localhost:' + location.port + '/';
    }
    if (/^[\d.]+$/.test(location.hostname) || location.hostname.includes(':')) {
      return 'Passkeys need a name, not an address: open http://localhost:' + location.port + '/';
    }
    return '';
  }

  async function registerPasskey(device, button, note) {
    const problem = webauthnProblem();
    if (problem) {
      hint(note, problem, true);
      log('Register passkey', problem, true);
      return;
    }
    button.disabled = true;
    hint(note, 'Follow your browser to create the passkey…', false);
    try {
      let credential;
      try {
        credential = await navigator.credentials.create({
          publicKey: {
            challenge: randomBytes(32),
            rp: { id: location.hostname, name: RP_NAME },
            user: { id: randomBytes(16), name: 'you@localhost', displayName: 'You' },
            pubKeyCredParams: [
              { type: 'public-key', alg: -7 },
              { type: 'public-key', alg: -8 },
              { type: 'public-key', alg: -257 },
            ],
            authenticatorSelection: { userVerification: 'required', residentKey: 'discouraged' },
            attestation: 'none',
            timeout: 60000,
          },
        });
      } catch (e) {
        throw new Error(`the browser made no passkey (${e.name}: ${e.message})`);
      }
      if (!credential) throw new Error('the browser made no passkey');
      const spki = credential.response.getPublicKey && credential.response.getPublicKey();
      if (!spki) throw new Error('the browser does not give this passkey\'s public key');
      const data = await must('Register passkey', 'POST', '/control/passkey', {
        deviceId: device.id,
        credentialId: credential.id,
        publicKey: b64url(spki),
        algorithm: credential.response.getPublicKeyAlgorithm(),
        origin: location.origin,
        rpId: location.hostname,
      });
      localStorage.setItem(credentialKey(device.id), credential.id);
      log('Register passkey', `${device.id}: passkey ${credential.id.slice(0, 12)}…, status ${data.status}`);
      // Show the words now rather than on the next poll.
      state.devices = state.devices.map((d) => (d.id === data.id ? data : d));
      render();
    } catch (e) {
      button.disabled = false;
      hint(note, e.message, true);
      if (!/^HTTP /.test(e.message)) log('Register passkey', e.message, true);
    }
  }

  async function activate(device, button, note) {
    button.disabled = true;
    try {
      const data = await must('Activate', 'POST', '/control/activate', { deviceId: device.id });
      log('Activate', `${device.id}: status ${data.status}`);
      state.devices = state.devices.map((d) => (d.id === data.id ? data : d));
      state.selected = device.id;
      render();
    } catch (e) {
      button.disabled = false;
      hint(note, e.message, true);
    }
  }

  // ---- 2. computer ----

  function activeDevices() {
    return state.devices.filter((d) => live(d) && d.status === 'active');
  }

  function selectedDevice() {
    return activeDevices().find((d) => d.id === state.selected) || null;
  }

  function renderPicker() {
    const devices = activeDevices();
    if (!devices.some((d) => d.id === state.selected)) state.selected = devices.length ? devices[0].id : '';
    const key = JSON.stringify([state.selected, devices.map((d) => [d.id, d.name, d.connected])]);
    if (key === state.renderedPicker) return;
    state.renderedPicker = key;
    const picker = $('device');
    picker.replaceChildren(...devices.map((d) => el('option', {
      value: d.id, selected: d.id === state.selected,
      text: `${d.name || d.id} (${d.connected ? 'connected' : 'not connected'})`,
    })));
    picker.disabled = devices.length === 0;
    $('device-row').hidden = devices.length === 0;
  }

  function renderDevice() {
    const d = selectedDevice();
    $('no-device').hidden = Boolean(d);
    $('device-info').hidden = !d;
    $('call-target').textContent = d ? `${d.name || d.id} (${d.connected ? 'connected' : 'not connected'})` : 'no computer chosen';
    if (!d) return;
    const hello = latestHello(d);
    $('info-name').textContent = d.name || '(no name)';
    $('info-os').textContent = d.os || 'unknown';
    $('info-id').textContent = d.id;
    $('info-connected').textContent = d.connected ? 'yes' : 'no';
    $('info-connected').className = d.connected ? 'yes' : 'no';
    const has = (k) => hello && Object.prototype.hasOwnProperty.call(hello, k);
    $('info-level').textContent = has('level') ? String(hello.level) : '—';
    $('info-version').textContent = has('version') ? String(hello.version) : '—';
    $('info-session').textContent = sessionText(hello);
    const raw = hello ? JSON.stringify(hello, null, 2) : 'Nothing announced yet.';
    if ($('info-hello').textContent !== raw) $('info-hello').textContent = raw;
  }

  // The control session the computer last announced.
  function sessionText(hello) {
    if (!hello || !Object.prototype.hasOwnProperty.call(hello, 'session')) return '—';
    return hello.session === null ? 'none' : describeSession(hello.session);
  }

  function latestHello(d) {
    const hellos = d && Array.isArray(d.hellos) ? d.hellos : [];
    return hellos.length ? hellos[hellos.length - 1] : null;
  }

  function describeSession(session) {
    if (!session || typeof session !== 'object') return JSON.stringify(session);
    const parts = [];
    if (session.until) parts.push('until ' + session.until);
    if ('files' in session) parts.push(session.files ? 'files allowed' : 'no files');
    if (session.plan) parts.push('with a plan');
    return parts.join(', ') || JSON.stringify(session);
  }

  async function removeDevice() {
    const d = selectedDevice();
    if (!d) return;
    if (!confirm(`Remove ${d.name || d.id}? The computer stops and must be paired again.`)) return;
    const button = $('remove-device');
    button.disabled = true;
    try {
      await must('Remove computer', 'POST', '/control/revoke', { deviceId: d.id });
      localStorage.removeItem(credentialKey(d.id));
      log('Remove computer', `${d.id} removed`);
      await poll();
    } catch (e) {
      showResult(CALLS, 'error', 'Removing the computer failed', e.message);
    } finally {
      button.disabled = false;
    }
  }

  // ---- 3. calls ----

  // Tried again on every poll until it loads; a failure is logged once.
  async function loadCatalogue() {
    if (state.loadingCatalogue) return;
    state.loadingCatalogue = true;
    let tools = null;
    try {
      const answer = await request('GET', '/control/catalogue', undefined, POLL_TIMEOUT_MS);
      if (!answer.ok) throw new Error(errorText(answer));
      tools = answer.data && Array.isArray(answer.data.tools) ? answer.data.tools : null;
      if (!tools) throw new Error('no tool list in ' + JSON.stringify(answer.data));
    } catch (e) {
      const text = 'The tool list did not load: ' + e.message;
      if ($('tool-note').textContent !== text) log('Catalogue', e.message, true);
      $('tool-note').textContent = text;
      $('tool-note').classList.add('error');
      return;
    } finally {
      state.loadingCatalogue = false;
    }
    $('tool-note').classList.remove('error');
    state.tools = new Map(tools.map((t) => [t.name, t]));
    const picker = $('tool');
    picker.replaceChildren(...tools.map((t) => {
      const marks = [`level ${t.level}`];
      if (t.needsApproval) marks.push('passkey');
      if (t.needsSession) marks.push('control session');
      return el('option', { value: t.name, text: `${t.name} — ${marks.join(', ')}` });
    }));
    const first = state.tools.has('files.search') ? 'files.search' : tools.length ? tools[0].name : '';
    picker.value = first;
    chooseTool();
    log('Catalogue', `${tools.length} tools`);
  }

  function chooseTool() {
    const name = $('tool').value;
    const template = Object.prototype.hasOwnProperty.call(TEMPLATES, name) ? TEMPLATES[name] : {};
    $('args').value = JSON.stringify(template, null, 2);
    hint($('args-error'), '', false);
    const t = state.tools.get(name);
    const notes = [];
    if (t) {
      notes.push(`Needs level ${t.level}.`);
      if (t.needsApproval) notes.push('Your passkey approves it.');
      if (t.needsSession) notes.push('Needs a control session on the computer.');
    }
    $('tool-note').textContent = notes.join(' ');
  }

  // Shows an outcome in the result pane with the id `pane`.
  function showResult(pane, kind, title, body) {
    const node = $(pane);
    node.dataset.state = kind;
    node.querySelector('.result-title').textContent = title;
    node.querySelector('pre').textContent = body;
  }

  // A picture's base64 is shortened for reading; the rest is shown as it came.
  function abridged(key, value) {
    if (key !== 'image' || typeof value !== 'string' || value.length <= SHOWN_IMAGE_CHARS) return value;
    return `${value.slice(0, SHOWN_IMAGE_CHARS)}… (${value.length} characters)`;
  }

  // The computer's answer in `pane`: a result message, or an error from the computer or
  // the service. Gives the reason of a failure, '' for a result.
  function showAnswer(pane, answer) {
    const data = answer.data;
    const pretty = JSON.stringify(data, abridged, 2);
    const failed = !answer.ok || !data || typeof data !== 'object' || 'error' in data || !('result' in data);
    if (failed) {
      const reason = data && typeof data.error === 'string' ? data.error : 'no result in the answer';
      // A result message with an error is the computer refusing; anything else is the service.
      const fromComputer = answer.ok && data && data.type === 'result';
      showResult(pane, 'error', fromComputer ? `The computer refused or failed: ${reason}`
        : `The service answered HTTP ${answer.status}: ${reason}`, pretty);
      return reason;
    }
    showResult(pane, 'ok', 'Result from the computer', pretty);
    return '';
  }

  async function sendCall() {
    if (state.busy) return;
    const device = selectedDevice();
    const tool = $('tool').value;
    const argsText = $('args').value;
    const level = Number($('level').value);
    let parsed;
    try {
      parsed = JSON.parse(argsText);
    } catch (e) {
      hint($('args-error'), 'The arguments are not valid JSON: ' + e.message, true);
      return showResult(CALLS, 'error', 'Not sent', 'The arguments are not valid JSON: ' + e.message);
    }
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
      hint($('args-error'), 'The arguments must be a JSON object.', true);
      return showResult(CALLS, 'error', 'Not sent', 'The arguments must be a JSON object, like {}.');
    }
    hint($('args-error'), '', false);
    if (!device) return showResult(CALLS, 'error', 'No computer chosen', 'Pair a computer first, then choose it under Computer.');
    if (!tool) return showResult(CALLS, 'error', 'No tool chosen', 'The tool list has not loaded.');

    await whileBusy(async () => {
      const sent = await runCall(CALLS, device, tool, argsText, level);
      if (sent && sent.approved) state.lastApproved = { deviceId: device.id, tool, body: sent.body };
    });
  }

  // Runs `work` with the buttons that send calls disabled, one call at a time.
  async function whileBusy(work) {
    if (state.busy) return;
    state.busy = true;
    setBusy(true);
    try {
      await work();
    } finally {
      state.busy = false;
      setBusy(false);
    }
  }

  // Sends one call, first approved with the passkey when the tool needs it, and shows
  // the outcome in `pane`. Gives null when nothing was sent, else { body, approved,
  // data }: data is the computer's result message, null when the call failed.
  async function runCall(pane, device, tool, argsText, level) {
    let approval = null;
    if (state.tools.get(tool)?.needsApproval) {
      showResult(pane, 'pending', 'Waiting for your passkey…', '');
      approval = await approve(pane, device, tool, argsText);
      if (!approval) return null;
    }
    // Built by hand: the arguments go exactly as typed, since the approval covers them.
    const body = '{"deviceId":' + JSON.stringify(device.id) + ',"name":' + JSON.stringify(tool) +
      ',"level":' + level + ',"arguments":' + argsText +
      (approval ? ',"approval":' + JSON.stringify(approval) : '') + '}';
    const data = await deliver(pane, `Call ${tool}${approval ? ' (approved)' : ''}`, body);
    return { body, approved: Boolean(approval), data };
  }

  // Asks the service for the challenge of this exact call and has the passkey sign it.
  async function approve(pane, device, tool, argsText) {
    const body = '{"deviceId":' + JSON.stringify(device.id) + ',"name":' + JSON.stringify(tool) +
      ',"arguments":' + argsText + '}';
    let challenge;
    try {
      challenge = await must('Challenge', 'POST', '/control/challenge', body);
    } catch (e) {
      showResult(pane, 'error', 'No challenge from the service', e.message);
      return null;
    }
    const problem = webauthnProblem();
    if (problem) {
      showResult(pane, 'error', 'Cannot approve here', problem);
      log('Approve', problem, true);
      return null;
    }
    const ids = [challenge.credentialId, localStorage.getItem(credentialKey(device.id))]
      .filter((id, i, all) => typeof id === 'string' && id !== '' && all.indexOf(id) === i);
    let assertion;
    try {
      assertion = await navigator.credentials.get({
        publicKey: {
          challenge: fromB64url(challenge.challenge),
          rpId: location.hostname,
          allowCredentials: ids.map((id) => ({ type: 'public-key', id: fromB64url(id) })),
          userVerification: 'required',
          timeout: 60000,
        },
      });
    } catch (e) {
      const text = `the passkey did not sign (${e.name}: ${e.message})`;
      showResult(pane, 'error', 'Not approved', text);
      log('Approve', text, true);
      return null;
    }
    if (!assertion) {
      showResult(pane, 'error', 'Not approved', 'the browser gave no signature');
      log('Approve', 'no signature', true);
      return null;
    }
    log('Approve', `${tool} signed with passkey ${assertion.id.slice(0, 12)}…`);
    return {
      nonce: challenge.nonce,
      exp: challenge.exp,
      credentialId: assertion.id,
      authenticatorData: b64url(assertion.response.authenticatorData),
      clientDataJSON: b64url(assertion.response.clientDataJSON),
      signature: b64url(assertion.response.signature),
    };
  }

  // Sends a call and shows its answer in `pane`; gives the result message, or null when
  // there is none.
  async function deliver(pane, action, body) {
    showResult(pane, 'pending', 'Waiting for the computer…', '');
    let answer;
    try {
      answer = await request('POST', '/control/call', body);
    } catch (e) {
      showResult(pane, 'error', 'The service did not answer', e.message);
      log(action, 'service unreachable: ' + e.message, true);
      return null;
    }
    const reason = showAnswer(pane, answer);
    log(action, reason ? reason : 'result', Boolean(reason));
    return reason ? null : answer.data;
  }

  async function resend() {
    if (!state.lastApproved) return;
    const { tool, body } = state.lastApproved;
    await whileBusy(() => deliver(CALLS, `Resend ${tool} (same approval)`, body));
  }

  function setBusy(busy) {
    $('send').disabled = busy;
    $('resend').disabled = busy || !state.lastApproved;
    for (const id of ['session-start', 'session-end', 'capture', 'press-key']) $(id).disabled = busy;
  }

  // ---- 4. screen control ----

  // What the live view's state means, as the computer reports it.
  const WATCHING = {
    on: 'On: the computer sends a picture about once a second.',
    'no-session': 'No pictures: the computer has no control session (start one above).',
    paused: 'No pictures: the person paused Orvane on the computer.',
    unavailable: 'No pictures: the computer could not take one.',
  };

  function renderScreen() {
    const d = selectedDevice();
    $('screen-none').hidden = Boolean(d);
    $('screen-panel').hidden = !d;
    if (state.shot && (!d || state.shot.deviceId !== d.id)) clearShot();
    if (state.live && (!d || state.live.deviceId !== d.id || !d.connected)) {
      stopLive(d && state.live.deviceId === d.id ? 'the computer is not connected' : 'another computer was chosen');
    }
    if (d) $('screen-session').textContent = sessionText(latestHello(d));
  }

  // A call from the screen panel, with the company level chosen under Calls; gives the
  // computer's result, or null when the call failed or was not sent (the pane says why).
  async function screenCall(tool, args) {
    const device = selectedDevice();
    if (!device) return null;
    if (state.tools.size === 0) {
      showResult(SCREEN, 'error', 'Not sent', 'The tool list has not loaded.');
      return null;
    }
    let result = null;
    await whileBusy(async () => {
      const sent = await runCall(SCREEN, device, tool, JSON.stringify(args), Number($('level').value));
      result = sent && sent.data ? sent.data.result : null;
    });
    return result;
  }

  async function startSession() {
    const minutes = Number($('session-minutes').value);
    if (!Number.isInteger(minutes) || minutes < 1) {
      return showResult(SCREEN, 'error', 'Not sent', 'The minutes must be a whole number, 1 or more.');
    }
    await screenCall('session.start', { purpose: $('session-purpose').value.trim(), minutes });
  }

  async function endSession() {
    await screenCall('session.end', {});
  }

  async function capture() {
    const deviceId = state.selected;
    const shot = await screenCall('screen.capture', {});
    if (!shot) return;
    const { image, mime, width, height } = shot;
    if (typeof image !== 'string' || !Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) {
      showResult(SCREEN, 'error', 'The computer sent no picture', JSON.stringify(shot, abridged, 2));
      return;
    }
    state.shot = { deviceId, width, height };
    const img = $('shot');
    img.width = width;
    img.height = height;
    img.src = `data:${typeof mime === 'string' && mime ? mime : 'image/jpeg'};base64,${image}`;
    $('shot-mark').hidden = true;
    $('shot-box').hidden = false;
    $('shot-note').textContent = `${width}×${height}, taken at ${clock()}.`;
  }

  function clearShot() {
    state.shot = null;
    $('shot').removeAttribute('src');
    $('shot-box').hidden = true;
    $('shot-note').textContent = '';
  }

  // One axis of a click: the offset on the shown picture in the picture's own pixels.
  function shotPixel(offset, shown, size) {
    return Math.min(size - 1, Math.max(0, Math.floor((offset * size) / shown)));
  }

  async function clickShot(event) {
    if (!state.shot || state.busy) return;
    const box = $('shot').getBoundingClientRect();
    if (box.width <= 0 || box.height <= 0) return;
    const left = event.clientX - box.left;
    const top = event.clientY - box.top;
    const { width, height } = state.shot;
    const x = shotPixel(left, box.width, width);
    const y = shotPixel(top, box.height, height);
    const mark = $('shot-mark');
    mark.style.left = `${left}px`;
    mark.style.top = `${top}px`;
    mark.hidden = false;
    const did = await screenCall('input', { action: 'click', x, y });
    if (did) $('shot-note').textContent = `Clicked at ${x}, ${y} of the ${width}×${height} screenshot; take a new one to see what changed.`;
  }

  // "escape", "f5", "ctrl+a": modifiers first, joined with +.
  function keyArguments(text) {
    const parts = text.split('+').map((p) => p.trim()).filter(Boolean);
    const args = { action: 'key', key: parts.length ? parts[parts.length - 1] : '' };
    if (parts.length > 1) args.modifiers = parts.slice(0, -1);
    return args;
  }

  async function pressKey() {
    await screenCall('input', keyArguments($('key').value));
  }

  // The live view: the computer sends pictures to the service, which keeps them in the
  // device's stream; the page shows the newest one of this watch.
  async function toggleLive() {
    if (state.live) {
      stopLive('');
      log('Live view', 'off');
      return;
    }
    const d = selectedDevice();
    if (!d) return;
    const button = $('live');
    button.disabled = true;
    try {
      const before = await must('Live view', 'POST', '/control/stream', { deviceId: d.id });
      await must('Live view', 'POST', '/control/watch', { deviceId: d.id, on: true });
      state.live = { deviceId: d.id, since: before.count, frameAt: -1 };
      showLive('Waiting for the computer…', '');
      log('Live view', 'on');
    } catch (e) {
      showLive(e.message, 'error');
    } finally {
      button.disabled = false;
    }
  }

  // The computer is told to stop too, when it can still hear it; a stream it keeps
  // sending otherwise ends with its connection.
  function stopLive(reason) {
    const { deviceId } = state.live;
    state.live = null;
    request('POST', '/control/watch', { deviceId, on: false }, POLL_TIMEOUT_MS).catch(() => {});
    $('live-box').hidden = true;
    $('live-frame').removeAttribute('src');
    showLive(reason ? `Off: ${reason}.` : 'Off.', 'off');
    if (reason) log('Live view', 'off: ' + reason);
  }

  function showLive(text, watching) {
    const on = Boolean(state.live);
    $('live').textContent = on ? 'Turn the live view off' : 'Turn the live view on';
    $('live').setAttribute('aria-pressed', String(on));
    $('live-state').textContent = text;
    $('live-state').dataset.state = watching;
  }

  async function pollLive() {
    const watch = state.live;
    if (!watch) return;
    const answer = await request('POST', '/control/stream', { deviceId: watch.deviceId }, POLL_TIMEOUT_MS);
    if (state.live !== watch) return;  // turned off meanwhile
    if (!answer.ok) return showLive(errorText(answer), 'error');
    const { frame, frameAt, watching, watchingAt } = answer.data;
    if (frame && frameAt >= watch.since && frameAt !== watch.frameAt && typeof frame.image === 'string') {
      watch.frameAt = frameAt;
      const img = $('live-frame');
      img.width = frame.width;
      img.height = frame.height;
      img.src = `data:${frame.mime || 'image/jpeg'};base64,${frame.image}`;
      $('live-box').hidden = false;
      watch.at = clock();
    }
    if (typeof watching === 'string' && watchingAt >= watch.since) {
      const text = WATCHING[watching] || `The computer reports "${watching}".`;
      showLive(watch.at && watching === 'on' ? `${text} Newest picture: ${watch.at}.` : text, watching);
    }
  }

  // ---- updates ----

  function showRelease(release) {
    $('release-key').textContent = release.key;
    $('release').textContent = release.version ? `Published: ${release.version}, ${release.size} bytes` : 'Nothing published';
  }

  async function loadRelease() {
    try {
      showRelease(await must('Release', 'GET', '/control/release'));
    } catch {
      // logged by must
    }
  }

  async function publish() {
    const body = { version: $('release-version').value.trim(), path: $('release-path').value.trim() };
    try {
      const release = await must('Publish', 'POST', '/control/publish', body);
      showRelease(release);
      log('Publish', `${release.version} at ${release.url}`);
    } catch {
      // logged by must
    }
  }

  // ---- wiring ----

  function render() {
    renderCodeState();
    renderPending();
    renderPicker();
    renderDevice();
    renderScreen();
  }

  function start() {
    const problem = webauthnProblem();
    if (problem) {
      $('origin-warning').textContent = problem;
      $('origin-warning').hidden = false;
    }
    $('add-computer').addEventListener('click', addComputer);
    $('device').addEventListener('change', () => {
      state.selected = $('device').value;
      render();
    });
    $('remove-device').addEventListener('click', removeDevice);
    $('tool').addEventListener('change', chooseTool);
    $('args').addEventListener('input', () => hint($('args-error'), '', false));
    $('send').addEventListener('click', sendCall);
    $('resend').addEventListener('click', resend);
    $('publish').addEventListener('click', publish);
    $('session-start').addEventListener('click', startSession);
    $('session-end').addEventListener('click', endSession);
    $('capture').addEventListener('click', capture);
    $('shot').addEventListener('click', clickShot);
    $('press-key').addEventListener('click', pressKey);
    $('key').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') pressKey();
    });
    $('live').addEventListener('click', toggleLive);
    loadRelease();
    log('Console', 'opened at ' + location.origin);
    poll();
    setInterval(poll, POLL_MS);
  }

  start();
})();
