// The chat page's refresh: every few seconds the chat form's "Listen" is
// sent in the background, with the ignore boxes as they stand and the
// message box left alone, and what the answer holds is put into the page:
// new messages on top of those shown (or the whole history, where the
// server sends it whole), the participants and the recipient list
// replaced. What the visitor types, his focus and his scroll position are
// never touched; his own "Chat" and "Listen" post the form as before. A
// time-out, refusal or login page in answer replaces the page, as a press
// of "Listen" would.
//
// The server fills in the two numbers below from its settings
// ("RefreshSeconds=", 0 for no refresh at all). Without scripts the page
// works as it always did.
(() => {
  'use strict';

  const kRefreshSeconds = Number('<-REFRESHSECONDS->');
  const kSlowestSeconds = Number('<-SLOWESTREFRESH->');
  const kIdleAfterMs = 60000;       // no key, pointer or scroll for this long: idle
  const kStoreKey = 'palaverix.refreshByItself';

  // The chat form: the one with a visible message box and the visitor's ID.
  function chatFormOf(doc) {
    for (const form of doc.forms) {
      const message = form.elements.namedItem('Message');
      if (message && message.type !== 'hidden' && form.elements.namedItem('UniqueID')) return form;
    }
    return null;
  }

  const form = chatFormOf(document);
  if (!form || !(kRefreshSeconds > 0)) return;
  const base = kRefreshSeconds;
  const slowest = Math.max(base, kSlowestSeconds > 0 ? kSlowestSeconds : 60);

  // The message table holds the message box; its rows of two cells below
  // the box are the messages, newest first (the recipient list, the spacer
  // and a notice about the visitor's own message span both columns).
  function messageTableOf(f) {
    return f.elements.namedItem('Message').closest('table');
  }
  function isMessageRow(row) {
    return row.cells.length === 2 && !row.querySelector('input, select, textarea');
  }
  // "No New Messages": a row whose first cell has no width.
  function isPlaceholder(row) {
    return !row.cells[0].hasAttribute('width');
  }
  function messageRows(table) {
    return [...table.rows].filter(isMessageRow);
  }
  // The participants table: the first table after the message table.
  function participantsTableOf(f, table) {
    return [...f.querySelectorAll('table')]
      .find((t) => t !== table && !t.contains(table) &&
                   (table.compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING)) || null;
  }

  const table = messageTableOf(form);
  table.setAttribute('aria-live', 'polite');

  // The switch, beside the buttons: a check box of no name, so that the
  // form never sends it.
  const label = document.createElement('label');
  label.className = 'refresh-switch';
  const toggle = document.createElement('input');
  toggle.type = 'checkbox';
  toggle.id = 'refresh-by-itself';
  label.append(toggle, ' Refresh by itself');
  const buttons = form.querySelectorAll('input[type="submit" i]');
  const lastButton = buttons[buttons.length - 1];
  if (lastButton) lastButton.after(label); else form.prepend(label);

  function storedOn() {
    try { return localStorage.getItem(kStoreKey) !== 'off'; } catch { return true; }
  }
  function store(on) {
    try { localStorage.setItem(kStoreKey, on ? 'on' : 'off'); } catch { /* not kept */ }
  }

  let timer = 0;
  let delay = base;
  let lastActivity = Date.now();
  let busy = false;
  let gone = false;

  function idle() {
    return document.hidden || Date.now() - lastActivity > kIdleAfterMs;
  }
  function schedule() {
    clearTimeout(timer);
    if (gone || !toggle.checked) return;
    delay = idle() ? Math.min(delay * 2, slowest) : base;
    timer = setTimeout(refresh, delay * 1000);
  }
  function active() {
    const wasSlow = delay > base;
    lastActivity = Date.now();
    if (wasSlow && !busy) {
      delay = base;
      schedule();
    }
  }
  for (const type of ['keydown', 'pointerdown', 'pointermove', 'wheel', 'scroll', 'focusin', 'visibilitychange']) {
    addEventListener(type, active, { passive: true, capture: true });
  }

  // The body a press of "Listen" sends, with the message box empty.
  function listenBody() {
    const data = new FormData(form);
    data.set('Message', '');
    return new URLSearchParams(data).toString();
  }

  async function refresh() {
    if (gone || !toggle.checked || busy) return;
    busy = true;
    try {
      const answer = await fetch(form.action, {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: listenBody(),
        credentials: 'same-origin',
        cache: 'no-store',
      });
      // Asked too often, the server answers in short and asks to wait.
      const wait = Number(answer.headers.get('Retry-After'));
      if (wait > 0) {
        await new Promise((resume) => setTimeout(resume, wait * 1000));
        return;
      }
      const bytes = await answer.arrayBuffer();
      let text;
      try { text = new TextDecoder(document.characterSet).decode(bytes); } catch { text = new TextDecoder().decode(bytes); }
      const whole = answer.headers.get('X-Palaverix-Messages') === 'all';
      if (!toggle.checked) return;  // switched off while the answer came
      apply(new DOMParser().parseFromString(text, 'text/html'), whole);
    } catch {
      delay = Math.min(delay * 2, slowest);  // no answer: try again later
    } finally {
      busy = false;
      schedule();
    }
  }

  function apply(doc, whole) {
    const answerForm = chatFormOf(doc);
    if (!answerForm) {
      // A time-out, refusal or login page: it takes the page's place.
      gone = true;
      clearTimeout(timer);
      document.title = doc.title;
      document.documentElement.replaceWith(document.importNode(doc.documentElement, true));
      return;
    }
    const answerTable = messageTableOf(answerForm);
    putMessages(messageRows(answerTable).map((row) => document.importNode(row, true)), whole);
    const oldParticipants = participantsTableOf(form, table);
    const newParticipants = participantsTableOf(answerForm, answerTable);
    if (oldParticipants && newParticipants) replaceParticipants(oldParticipants, document.importNode(newParticipants, true));
    const list = form.elements.namedItem('PRIVATELIST');
    const newList = answerForm.elements.namedItem('PRIVATELIST');
    if (list && newList && list.tagName === 'SELECT') replaceOptions(list, newList);
  }

  // The rows in place: on top of those shown, or, for a whole history,
  // only the rows that differ, so that a polite screen reader hears the
  // new messages and not the whole history again.
  function putMessages(rows, whole) {
    const shown = messageRows(table);
    const anchorParent = shown.length ? shown[0].parentNode : table.tBodies[table.tBodies.length - 1] || table;
    const before = shown.length ? shown[0] : null;
    if (whole) {
      const oldHtml = shown.map((r) => r.outerHTML);
      const newHtml = rows.map((r) => r.outerHTML);
      let k = 0;
      while (k < rows.length && !newHtml.slice(k).every((h, i) => h === oldHtml[i])) k += 1;
      const kept = rows.length - k;
      for (const row of shown.slice(kept)) row.remove();
      const at = kept > 0 ? shown[0] : null;
      for (const row of rows.slice(0, k)) anchorParent.insertBefore(row, at);
      return;
    }
    const fresh = rows.filter((r) => !isPlaceholder(r));
    if (!fresh.length) return;
    for (const row of shown) if (isPlaceholder(row)) row.remove();
    const at = before && before.isConnected ? before : null;
    for (const row of fresh) anchorParent.insertBefore(row, at && at.parentNode === anchorParent ? at : null);
  }

  // The participants table replaced; each ignore box keeps the state the
  // visitor gave it meanwhile, and the focus stays on the box it was on.
  function replaceParticipants(oldTable, newTable) {
    const focused = document.activeElement;
    const focusName = oldTable.contains(focused) ? focused.name : null;
    for (const box of newTable.querySelectorAll('input[type="checkbox" i]')) {
      const old = oldTable.querySelector(`input[name="${CSS.escape(box.name)}"]`);
      if (old) box.checked = old.checked;
    }
    if (oldTable.outerHTML === newTable.outerHTML && !focusName) return;
    oldTable.replaceWith(newTable);
    if (focusName) {
      const box = newTable.querySelector(`input[name="${CSS.escape(focusName)}"]`);
      if (box) box.focus({ preventScroll: true });
    }
  }

  // The recipient list's choices replaced, the visitor's choice kept; left
  // alone while he is choosing.
  function replaceOptions(list, newList) {
    if (document.activeElement === list) return;
    const chosen = list.value;
    const same = list.options.length === newList.options.length &&
                 [...list.options].every((o, i) => o.value === newList.options[i].value &&
                                                  o.text === newList.options[i].text);
    if (same) return;
    list.replaceChildren(...[...newList.options].map((o) => document.importNode(o, true)));
    list.value = chosen;
    if (list.value !== chosen) list.selectedIndex = 0;
  }

  toggle.checked = storedOn();
  toggle.addEventListener('change', () => {
    store(toggle.checked);
    delay = base;
    schedule();
  });
  schedule();
})();
