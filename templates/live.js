// The chat page in real time. Where scripts run:
// - one waiting "Listen" (POST /palaverix/wait) is kept open; the server
//   holds it until something is new for the visitor and answers with only
//   that, which goes into the page: new messages on top of those shown,
//   the participants and the recipient list replaced when they changed.
//   What the visitor types, his focus, caret and scroll position are never
//   touched. On an error the page falls back to the timed "Listen" every
//   few seconds and tries a wait again later;
// - "Chat" posts the form's fields in the background, as the form would:
//   the new rows go into the page, the message box is emptied once the
//   message was stored (a refusal keeps the text and shows its line), the
//   focus and the chosen recipient stay, and no history entry is added;
// - the visitor's own messages are marked, the times the rows carry are
//   shown in his own time zone, and while the tab is hidden its title
//   counts the messages that came.
// A time-out, refusal or login page in answer replaces the page, as a
// press of "Listen" would.
//
// The server fills in the two numbers below from its settings
// ("RefreshSeconds=", 0 for no refresh at all). Without scripts the page
// works as it always did.
(() => {
  'use strict';

  const kRefreshSeconds = Number('<-REFRESHSECONDS->');
  const kSlowestSeconds = Number('<-SLOWESTREFRESH->');
  const kStoreKey = 'palaverix.refreshByItself';
  const kWaitPath = '/palaverix/wait';
  const kTimedBeforeWait = 3;       // timed refreshes after an error before a wait again

  // The chat form: the one with a visible message box and the visitor's ID.
  function chatFormOf(doc) {
    for (const form of doc.forms) {
      const message = form.elements.namedItem('Message');
      if (message && message.type !== 'hidden' && form.elements.namedItem('UniqueID')) return form;
    }
    return null;
  }

  const form = chatFormOf(document);
  if (!form) return;
  const base = kRefreshSeconds > 0 ? kRefreshSeconds : 0;
  const slowest = Math.max(base, kSlowestSeconds > 0 ? kSlowestSeconds : 60);

  // ---- The page's parts ------------------------------------------------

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
  function noticeRowOf(table) {
    const cell = table.querySelector('td[role="alert" i]');
    return cell ? cell.closest('tr') : null;
  }
  // The participants table: the first table after the message table.
  function participantsTableOf(f, table) {
    return [...f.querySelectorAll('table')]
      .find((t) => t !== table && !t.contains(table) &&
                   (table.compareDocumentPosition(t) & Node.DOCUMENT_POSITION_FOLLOWING)) || null;
  }

  const table = messageTableOf(form);
  const box = form.elements.namedItem('Message');
  // The rows stand in a polite live region of the server's markup (a body
  // of the table of their own, without the message box and the recipient
  // list): new rows go there, a refusal's line before it.
  const liveBody = () => table.querySelector('tbody[aria-live]');

  // The visitor's name: the first cell of the message table.
  const ownName = (() => {
    const cell = table.rows[0] && table.rows[0].cells[0];
    return cell ? cell.textContent.trim() : '';
  })();

  // ---- What every row shows ----------------------------------------------

  // The sender of a message row as shown (his name, without the details
  // and the time beside it).
  function senderOf(row) {
    const cell = row.cells[0];
    const strong = cell.querySelector('strong');
    const first = strong ? strong.firstChild : cell.firstChild;
    return first && first.nodeType === Node.TEXT_NODE ? first.textContent.trim() : (first ? first.textContent.trim() : '');
  }
  function decorate(row) {
    if (isPlaceholder(row)) return;
    if (ownName && senderOf(row) === ownName) row.classList.add('palaverix-own');
    for (const time of row.querySelectorAll('time[datetime]')) {
      const when = new Date(time.getAttribute('datetime'));
      if (!Number.isNaN(when.getTime())) {
        time.textContent = when.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
        time.title = when.toLocaleString();
      }
    }
  }
  const style = document.createElement('style');
  style.textContent = '.palaverix-own td:first-child { font-style: italic; }';
  document.head.append(style);
  for (const row of messageRows(table)) decorate(row);

  // While the tab is hidden, its title counts the messages that came.
  const title = (() => {
    const current = form.ownerDocument.querySelector('input[type="hidden" i][name="NewForum"]:not([value="LOGOUT"])');
    const list = document.querySelector('select[name="NewForum"]');
    if (current && list) {
      const option = [...list.options].find((o) => Number(o.value) === Number(current.value));
      if (option && option.text.trim()) return option.text.trim();
    }
    return document.title;
  })();
  let unseen = 0;
  function counted(n) {
    if (!document.hidden || n <= 0) return;
    unseen += n;
    document.title = `(${unseen}) ${title}`;
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    unseen = 0;
    document.title = title;
  });

  // ---- Putting an answer into the page -------------------------------------

  // The newest message each inserted row came up to, so that an answer
  // that arrives late goes below the rows of a later one.
  const rowLast = new WeakMap();
  let shownLast = 0;

  // The rows in place: on top of those shown (below rows of later
  // answers), or, for a whole history, only the rows that differ, so that
  // a polite screen reader hears the new messages and not the whole
  // history again.
  function putMessages(rows, whole, last) {
    const shown = messageRows(table);
    const anchorParent = shown.length ? shown[0].parentNode : liveBody() || table.tBodies[table.tBodies.length - 1] || table;
    if (whole) {
      const oldHtml = shown.map((r) => r.outerHTML);
      const newHtml = rows.map((r) => r.outerHTML);
      let k = 0;
      while (k < rows.length && !newHtml.slice(k).every((h, i) => h === oldHtml[i])) k += 1;
      const kept = rows.length - k;
      for (const row of shown.slice(kept)) row.remove();
      const at = kept > 0 ? shown[0] : null;
      for (const row of rows.slice(0, k)) {
        anchorParent.insertBefore(row, at);
        decorate(row);
      }
      counted(rows.slice(0, k).filter((r) => !isPlaceholder(r)).length);
      return;
    }
    const fresh = rows.filter((r) => !isPlaceholder(r));
    if (!fresh.length) return;
    for (const row of shown) if (isPlaceholder(row)) row.remove();
    const rest = messageRows(table);
    const at = rest.find((r) => (rowLast.get(r) || 0) < last) || null;
    const parent = at ? at.parentNode : anchorParent;
    for (const row of fresh) {
      rowLast.set(row, last);
      parent.insertBefore(row, at);
      decorate(row);
    }
    counted(fresh.length);
  }

  // The participants table replaced; each ignore box keeps the state the
  // visitor gave it meanwhile, and the focus stays on the box it was on.
  function replaceParticipants(oldTable, newTable) {
    const focused = document.activeElement;
    const focusName = oldTable.contains(focused) ? focused.name : null;
    for (const tick of newTable.querySelectorAll('input[type="checkbox" i]')) {
      const old = oldTable.querySelector(`input[name="${CSS.escape(tick.name)}"]`);
      if (old) tick.checked = old.checked;
    }
    if (oldTable.outerHTML === newTable.outerHTML && !focusName) return;
    oldTable.replaceWith(newTable);
    if (focusName) {
      const tick = newTable.querySelector(`input[name="${CSS.escape(focusName)}"]`);
      if (tick) tick.focus({ preventScroll: true });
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

  let gone = false;
  // A time-out, refusal or login page: it takes the page's place.
  function replacePage(doc) {
    gone = true;
    stopAll();
    document.title = doc.title;
    document.documentElement.replaceWith(document.importNode(doc.documentElement, true));
  }

  // A chat page in answer (a "Listen" or a "Chat"): its rows, participants
  // and recipient list into the page.
  function apply(doc, whole, last) {
    const answerForm = chatFormOf(doc);
    if (!answerForm) {
      replacePage(doc);
      return null;
    }
    const answerTable = messageTableOf(answerForm);
    putMessages(messageRows(answerTable).map((row) => document.importNode(row, true)), whole, last);
    if (last > shownLast) shownLast = last;
    const oldParticipants = participantsTableOf(form, table);
    const newParticipants = participantsTableOf(answerForm, answerTable);
    if (oldParticipants && newParticipants) replaceParticipants(oldParticipants, document.importNode(newParticipants, true));
    const list = form.elements.namedItem('PRIVATELIST');
    const newList = answerForm.elements.namedItem('PRIVATELIST');
    if (list && newList && list.tagName === 'SELECT') replaceOptions(list, newList);
    return answerForm;
  }

  // A wait's answer: the document of /palaverix/wait.
  function applyNews(news) {
    const last = Number(news.getAttribute('data-last')) || 0;
    const [rowsTable, newParticipants] = news.querySelectorAll(':scope > table');
    if (rowsTable) putMessages([...rowsTable.rows].map((row) => document.importNode(row, true)), false, last);
    if (last > shownLast) shownLast = last;
    const oldParticipants = participantsTableOf(form, table);
    if (oldParticipants && newParticipants) replaceParticipants(oldParticipants, document.importNode(newParticipants, true));
    const list = form.elements.namedItem('PRIVATELIST');
    const newList = news.querySelector('select');
    if (list && newList && list.tagName === 'SELECT') replaceOptions(list, newList);
  }

  // ---- Talking to the server ---------------------------------------------

  function decoded(bytes) {
    try { return new TextDecoder(document.characterSet).decode(bytes); } catch { return new TextDecoder().decode(bytes); }
  }
  async function post(url, body, signal) {
    const answer = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body,
      credentials: 'same-origin',
      cache: 'no-store',
      signal,
    });
    if (!answer.ok) throw new Error(`status ${answer.status}`);
    const text = decoded(await answer.arrayBuffer());
    return { answer, doc: new DOMParser().parseFromString(text, 'text/html') };
  }
  function lastOf(answer) {
    return Number(answer.headers.get('X-Palaverix-Last')) || 0;
  }

  // The body a press of "Listen" sends, with the message box empty.
  function listenBody() {
    const data = new FormData(form);
    data.set('Message', '');
    return new URLSearchParams(data).toString();
  }
  // A wait's: the same fields without the message, and the newest message
  // the page shows.
  function waitBody() {
    const data = new FormData(form);
    data.delete('Message');
    data.set('After', String(shownLast));
    return new URLSearchParams(data).toString();
  }

  // ---- The switch --------------------------------------------------------

  // Beside the buttons: a check box of no name, so that the form never
  // sends it.
  const label = document.createElement('label');
  label.className = 'refresh-switch';
  const toggle = document.createElement('input');
  toggle.type = 'checkbox';
  toggle.id = 'refresh-by-itself';
  label.append(toggle, ' Refresh by itself');
  // With the refresh off for everyone ("RefreshSeconds=0") there is none.
  const buttons = form.querySelectorAll('input[type="submit" i]');
  const lastButton = buttons[buttons.length - 1];
  if (base > 0) {
    if (lastButton) lastButton.after(label); else form.prepend(label);
  }

  function storedOn() {
    try { return localStorage.getItem(kStoreKey) !== 'off'; } catch { return true; }
  }
  function store(on) {
    try { localStorage.setItem(kStoreKey, on ? 'on' : 'off'); } catch { /* not kept */ }
  }

  // ---- Refreshing by itself: the wait, and the timed "Listen" --------------

  let timer = 0;
  let delay = base;
  let busy = false;            // a timed "Listen" is on its way
  let waiting = null;          // the AbortController of the open wait
  let timedLeft = 0;           // timed refreshes before the next wait
  let waitsOff = false;        // the server holds no waits

  function on() { return !gone && toggle.checked && base > 0; }

  function stopAll() {
    clearTimeout(timer);
    if (waiting) waiting.abort();
    waiting = null;
  }

  // What comes next: a wait, or, after an error, the timed "Listen".
  function next() {
    clearTimeout(timer);
    if (!on()) return;
    if (!waitsOff && timedLeft <= 0) {
      startWait();
      return;
    }
    timer = setTimeout(refresh, delay * 1000);
  }

  async function startWait() {
    if (!on() || waiting) return;
    const controller = new AbortController();
    waiting = controller;
    let pause = 0;
    const asked = Date.now();
    try {
      const { doc } = await post(new URL(kWaitPath, form.action), waitBody(), controller.signal);
      if (waiting !== controller) return;  // switched off or replaced meanwhile
      const news = doc.getElementById('palaverix-wait');
      if (!news) {
        // The visitor is gone: what a "Listen" would show.
        if (!chatFormOf(doc)) replacePage(doc); else apply(doc, false, 0);
        return;
      }
      const state = news.getAttribute('data-state');
      if (state === 'off') waitsOff = true;
      // Another page of the same visitor waits now: this one asks less often.
      if (state === 'replaced') pause = delay * 1000;
      // Nothing new at once (the server had no room to hold it): not again at once.
      if (state === 'none' && Date.now() - asked < 500) pause = 1000;
      applyNews(news);
      delay = base;
    } catch {
      if (waiting !== controller) return;
      // No answer: the timed "Listen" for a while.
      timedLeft = kTimedBeforeWait;
      delay = Math.min(Math.max(delay * 2, base), slowest);
    } finally {
      if (waiting === controller) {
        waiting = null;
        if (pause) {
          clearTimeout(timer);
          timer = setTimeout(next, pause);
        } else {
          next();
        }
      }
    }
  }

  async function refresh() {
    if (!on() || busy) return;
    busy = true;
    try {
      const { answer, doc } = await post(form.action, listenBody());
      // Asked too often, the server answers in short and asks to wait.
      const wait = Number(answer.headers.get('Retry-After'));
      if (wait > 0) {
        await new Promise((resume) => setTimeout(resume, wait * 1000));
        return;
      }
      const whole = answer.headers.get('X-Palaverix-Messages') === 'all';
      if (!toggle.checked) return;  // switched off while the answer came
      apply(doc, whole, lastOf(answer));
      delay = base;
    } catch {
      delay = Math.min(delay * 2, slowest);  // no answer: try again later
    } finally {
      busy = false;
      timedLeft -= 1;
      next();
    }
  }

  // ---- "Chat" in the background ------------------------------------------

  let sending = false;
  function isChat(button) {
    return button && buttons.length > 0 && button === buttons[0];
  }
  function showNotice(answerTable) {
    const old = noticeRowOf(table);
    const fresh = answerTable ? noticeRowOf(answerTable) : null;
    if (old) old.remove();
    if (!fresh) return;
    const row = document.importNode(fresh, true);
    const region = liveBody();
    if (region && region.previousElementSibling && region.previousElementSibling.tagName === 'TBODY') {
      region.previousElementSibling.append(row);
      return;
    }
    const first = messageRows(table)[0] || null;
    (first ? first.parentNode : table.tBodies[table.tBodies.length - 1] || table).insertBefore(row, first);
  }

  form.addEventListener('submit', async (event) => {
    if (!isChat(event.submitter) || gone) return;  // "Listen" posts the form as before
    event.preventDefault();
    if (sending) return;  // one on its way: nothing is sent twice
    sending = true;
    const sent = box.value;
    const body = new URLSearchParams(new FormData(form)).toString();
    try {
      const { answer, doc } = await post(form.action, body);
      const answerForm = apply(doc, answer.headers.get('X-Palaverix-Messages') === 'all', lastOf(answer));
      if (!answerForm) return;
      const kept = answerForm.elements.namedItem('Message');
      const refused = noticeRowOf(messageTableOf(answerForm));
      showNotice(refused ? messageTableOf(answerForm) : null);
      // Stored: the box loses what was sent (and keeps what was typed since).
      if (!refused && !(kept && kept.value)) {
        if (box.value === sent) box.value = '';
        else if (box.value.startsWith(sent)) box.value = box.value.slice(sent.length);
      }
    } catch {
      // Not sent: the text stays for another press.
    } finally {
      sending = false;
      if (!gone && document.activeElement !== box) box.focus({ preventScroll: true });
    }
  });

  toggle.checked = storedOn();
  toggle.addEventListener('change', () => {
    store(toggle.checked);
    delay = base;
    timedLeft = 0;
    stopAll();
    next();
  });
  next();
})();
