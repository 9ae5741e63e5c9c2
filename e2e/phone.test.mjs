// The shipped pages on a phone: a visitor with a touch screen 390 px wide
// logs in, enters each forum, chats, ignores a participant, changes forum
// and leaves, all by tapping; a screen 320 px wide meets a forum of 100
// participants and messages of long unbroken words and addresses. On every
// page the document is no wider than the screen, every control a visitor
// needs lies within the screen and is at least 40 px high, and no text is
// smaller than 12 px. The pages without a style sheet of their own (the
// refusal, the time-out, a forum without templates) must at least need no
// sideways scrolling. On a desktop screen the chat page reads as a conversation.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer } from './lib/server.mjs';
import { Visitor, Visitors, navigating } from './lib/visitor.mjs';

const kMinTarget = 40;
const kMinText = 12;

function phone(width, height) {
  return { viewport: { width, height }, screen: { width, height }, hasTouch: true, isMobile: true,
           deviceScaleFactor: 2 };
}

const tapping = (page, locator) => navigating(page, () => locator.tap());

// What the page looks like on its screen: the document's width, the
// smallest text shown, and the place and size of each control that
// `selectors` name ({ label: css }, every match counted; a label that
// begins with "?" may match nothing).
async function facts(page, selectors) {
  return page.evaluate((selectors) => {
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    let smallest = { size: Infinity, text: '' };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.nodeValue.trim();
      if (!text || !node.parentElement || !shown(node.parentElement)) continue;
      const size = parseFloat(getComputedStyle(node.parentElement).fontSize);
      if (size < smallest.size) smallest = { size, text: text.slice(0, 40) };
    }
    const controls = [];
    for (const [label, css] of Object.entries(selectors)) {
      const found = [...document.querySelectorAll(css)];
      if (found.length === 0 && !label.startsWith('?')) controls.push({ label, missing: true });
      for (const el of found) {
        const r = el.getBoundingClientRect();
        controls.push({ label, shown: shown(el), left: r.left + scrollX, right: r.right + scrollX,
                        width: r.width, height: r.height });
      }
    }
    return { scrollWidth: document.documentElement.scrollWidth, innerWidth, scale: visualViewport.scale,
             smallest, controls };
  }, selectors);
}

// A page of the shipped templates fits a screen `width` px wide.
async function assertFits(page, width, what, selectors) {
  const f = await facts(page, selectors);
  assert.equal(f.innerWidth, width, `${what}: the page is laid out for the screen's width`);
  assert.ok(f.scrollWidth <= width, `${what}: the document is ${f.scrollWidth} px wide on a ${width} px screen`);
  assert.ok(f.smallest.size >= kMinText,
            `${what}: text of ${f.smallest.size} px ("${f.smallest.text}") is too small to read`);
  for (const c of f.controls) {
    const where = `${what}: ${c.label}`;
    assert.ok(!c.missing, `${where} is missing`);
    assert.ok(c.shown && c.width > 0, `${where} is not shown`);
    assert.ok(c.left >= 0 && c.right <= width + 0.5, `${where} lies at ${c.left}..${c.right}, off the screen`);
    assert.ok(c.height >= kMinTarget, `${where} is ${c.height} px high, under ${kMinTarget} px`);
  }
  return f;
}

// A page without a style sheet (no viewport declared): the browser zooms
// it out to the screen's width; nothing may stick out beyond that.
async function assertNoSidewaysScroll(page, what) {
  const f = await facts(page, {});
  assert.ok(f.scrollWidth <= f.innerWidth, `${what}: ${f.scrollWidth} px wide in a ${f.innerWidth} px layout`);
  return f;
}

const kLoginControls = { 'the name box': 'input[name="UserName"]', 'the log-in button': 'button[type="submit"]' };
const kChoiceControls = {
  '"Enter This Forum"': 'input[type="submit" i][value="Enter This Forum"]',
  '?a password box': 'input[name="ForumPassword"]',
};
const kChatControls = {
  'the message box': 'form [name="Message"]:not([type="hidden" i])',
  '"Chat"': 'input[value="Chat"]',
  '"Listen"': 'input[value="Listen"]',
  'the recipient list': 'select[name="PRIVATELIST"]',
  'an ignore box': 'input[type="checkbox" i]',
  'the forum list': 'select[name="NewForum"]',
  'a forum in the list': 'select[name="NewForum"] option',
  '"Change Forum"': 'input[value="Change Forum"]',
  '"Show Previous Messages"': 'input[value="Show Previous Messages"]',
  '"Leave Chat Forum"': 'input[value="Leave Chat Forum"]',
};

function entryButton(page, forum) {
  const code = 'X' + String(forum).padStart(4, '0');
  return page.locator(`tr:has(input[name="Message"][value="${code}"]) input[type="submit" i]`);
}

async function tapLogin(page, server, name, width) {
  await page.goto(`${server.base}/palaverix/`);
  await assertFits(page, width, 'the login page', kLoginControls);
  await page.locator('input[name="UserName"]').tap();
  await page.keyboard.type(name);
  await tapping(page, page.locator('button[type="submit"]'));
  await assertFits(page, width, 'the forum-choice page', kChoiceControls);
}

async function tapChat(page, text) {
  await page.locator('[name="Message"]').tap();
  await page.keyboard.type(text);
  await tapping(page, page.locator('input[value="Chat"]'));
}

async function tapChangeForum(page, forum) {
  const option = page.locator(`select[name="NewForum"] option[value="${forum}"]`);
  await option.tap();
  assert.equal(await page.locator('select[name="NewForum"]').inputValue(), String(forum),
               'a tap on the forum list chooses the forum');
  await tapping(page, page.locator('input[value="Change Forum"]'));
}

// A visitor over plain HTTP, for company: logs in, enters `forum`, posts.
async function httpVisitor(request, server, name, forum, messages = []) {
  const post = async (path, fields) => {
    const answer = await request.post(server.base + path, { form: fields });
    return answer.text();
  };
  const choice = await post('/USERLOGIN.X', { UserName: name });
  const id = /NAME="UniqueID" VALUE="([^"]*)"/i.exec(choice)?.[1];
  assert.ok(id, `${name} logs in`);
  await post('/Forum.X', { Message: 'X' + String(forum).padStart(4, '0'), UniqueID: id });
  for (const message of messages) await post('/Forum.X', { UniqueID: id, Message: message, PRIVATELIST: '' });
}

const kLongWord = 'Pneumonoultramicroscopicsilicovolcanoconiosis'.repeat(3);
const kLongUrl = 'https://example.com/' + 'a-very-long-path-segment/'.repeat(10) + 'index.html?query=' + '0'.repeat(60);

export function phoneTests(getBrowser) {
  describe('the pages on a phone', () => {
    let server;
    const visitors = new Visitors(getBrowser, () => server);
    const visitor = (name, options) => visitors.visitor(name, options);

    before(async () => {
      server = await startServer({
        forums: [{ name: 'Lounge', max: 120 }, { name: 'Help Desk', password: 'secret' }],
      });
    });
    after(async () => {
      await visitors.closeAll({ noDialogs: true });
      await server.stop();
    });

    test('a visitor does everything by tapping on a 390 px screen', async () => {
      const bob = await visitor('Bob');
      await bob.loginAndEnter(0);
      const pia = await visitor('Pia', phone(390, 844));
      const { page } = pia;

      await tapLogin(page, server, 'Pia', 390);
      await tapping(page, entryButton(page, 0));
      assert.equal(await page.innerText('h1'), 'Main Forum');
      await assertFits(page, 390, 'the chat page of Main Forum', kChatControls);

      await tapChat(page, 'Hello from a phone');
      assert.equal((await pia.messages())[0].text, 'Hello from a phone', 'the tap on "Chat" posted');
      await bob.say('Bob says hi');
      await tapping(page, page.locator('input[value="Listen"]'));
      assert.equal((await pia.messages())[0].text, 'Bob says hi', 'the tap on "Listen" brought it');

      // The recipient list takes a tap (its choices open in the browser's own picker).
      await page.locator('select[name="PRIVATELIST"]').tap();
      await page.locator('select[name="PRIVATELIST"]').selectOption({ label: 'Everyone' });

      const bobsBox = pia.ignoreBox('Bob');
      await bobsBox.tap();
      assert.ok(await bobsBox.isChecked(), 'a tap ticks the ignore box');
      await tapping(page, page.locator('input[value="Listen"]'));
      await bob.say('Pia should not see this');
      await tapping(page, page.locator('input[value="Listen"]'));
      assert.ok(!(await pia.messageTexts()).includes('Pia should not see this'), 'Bob is ignored');
      assert.ok(await pia.ignoreBox('Bob').isChecked());
      await assertFits(page, 390, 'the chat page with a ticked box', kChatControls);

      await tapChangeForum(page, 1);
      assert.equal(await page.innerText('h1'), 'Lounge');
      await assertFits(page, 390, 'the chat page of Lounge', kChatControls);
      await tapping(page, page.locator('input[value="Show Previous Messages"]'));
      assert.equal(await page.innerText('h1'), 'Lounge');
      await assertFits(page, 390, 'Lounge after "Show Previous Messages"', kChatControls);

      // A protected forum is entered from the forum-choice page only.
      await tapChangeForum(page, 2);
      assert.match(await pia.text(), /password protected/);
      await assertNoSidewaysScroll(page, 'the password refusal page');

      // Each login is a visitor of its own, under a name of its own.
      await tapLogin(page, server, 'Pia 2', 390);
      await tapping(page, entryButton(page, 1));
      assert.equal(await page.innerText('h1'), 'Lounge', 'Lounge entered from the forum-choice page');
      await assertFits(page, 390, 'the chat page of Lounge', kChatControls);
      await tapping(page, page.locator('input[value="Leave Chat Forum"]'));
      assert.equal(await page.locator('input[name="UserName"]').count(), 1, 'left for the login page');
      await assertFits(page, 390, 'the login page after leaving', kLoginControls);

      // Help Desk has no templates of its own: a bare page.
      await tapLogin(page, server, 'Pia 3', 390);
      const row = page.locator('tr:has(input[name="Message"][value="X0002"])');
      await row.locator('input[name="ForumPassword"]').tap();
      await page.keyboard.type('secret');
      await tapping(page, entryButton(page, 2));
      assert.equal(await page.locator('input[value="Chat"]').count(), 1, 'in Help Desk');
      await assertNoSidewaysScroll(page, 'the chat page of a forum without templates');
    });

    test('100 participants and long unbroken messages on a 320 px screen', async () => {
      const { request } = (await visitor('company')).context;
      await httpVisitor(request, server, 'W'.repeat(40), 1, [kLongWord, kLongUrl]);
      for (let i = 1; i < 100; i += 1) {
        const messages = i % 25 === 0 ? [`Message ${i}: ${kLongWord}`, `See ${kLongUrl}`] : [];
        if (i === 1) messages.push('a few words');
        await httpVisitor(request, server, `Visitor${String(i).padStart(3, '0')}`, 1, messages);
      }
      // The forum-choice page's user list is rebuilt every five seconds.
      await sleep(5500);

      for (const width of [320, 390]) {
        const { page } = await visitor(`Quinn${width}`, phone(width, 640));
        await tapLogin(page, server, `Quinn${width}`, width);
        assert.ok((await page.innerText('body')).includes('Visitor099'), 'the user list shows them all');
        await tapping(page, entryButton(page, 1));
        const f = await assertFits(page, width, `Lounge with 100 participants at ${width} px`, kChatControls);
        const boxes = f.controls.filter((c) => c.label === 'an ignore box').length;
        assert.ok(boxes >= 101, `an ignore box for every participant (${boxes})`);
        assert.ok((await page.innerText('body')).includes(kLongWord.slice(0, 20)), 'the long word is shown');
        await page.locator('input[type="checkbox" i]').last().tap();
        await tapping(page, page.locator('input[value="Leave Chat Forum"]'));
      }
    });

    test('on a desktop screen the chat page reads as a conversation and draws no filler cells', async () => {
      const eve = await visitor('Eve');
      await eve.loginAndEnter(1);
      await (await visitor('Fay')).loginAndEnter(1);
      for (const text of ['a first word', 'and a second']) assert.equal(await eve.postAsChatForm(text), 200);
      const dee = await visitor('Dee', { viewport: { width: 1280, height: 800 } });
      await dee.loginAndEnter(1);
      const layout = await dee.page.evaluate(() => {
        const box = (el) => el.getBoundingClientRect();
        const rows = [...document.querySelectorAll('tr')].filter((tr) => tr.cells.length === 2 &&
          tr.cells[0].getAttribute('width') === '175' && !tr.cells[1].hasAttribute('width'));
        // Each message: its sender over its text, at one left edge.
        const column = rows.every((tr) => box(tr.cells[0]).bottom <= box(tr.cells[1]).top + 1 &&
          Math.abs(box(tr.cells[0]).left - box(tr.cells[1]).left) <= 1);
        // The rows come newest first: the newest lowest, right above the box.
        const oldestOnTop = rows.every((tr, i) => i === 0 || box(tr).bottom <= box(rows[i - 1]).top + 1);
        const message = document.querySelector('form [name="Message"]:not([type="hidden" i])');
        const line = [message, document.querySelector('input[value="Chat"]'),
                      document.querySelector('input[value="Listen"]')].map((el) => (box(el).top + box(el).bottom) / 2);
        const together = Math.max(...line) - Math.min(...line) <= 4;
        const under = rows.length > 0 && box(rows[0]).bottom <= box(message).top;
        const participants = document.querySelector('table[width="575"] + table');
        const filled = [...participants.querySelectorAll('td')].filter((td) => td.getClientRects().length > 0);
        const drawnEmpty = filled.filter((td) => td.childNodes.length === 0).length;
        const cellTops = new Set(filled.slice(0, 3).map((td) => box(td).top));
        const forums = box(document.querySelector('select[name="NewForum"]'));
        return { rows: rows.length, column, oldestOnTop, together, under, drawnEmpty,
                 firstRowCells: filled.length >= 3 ? cellTops.size : -1, forumListHeight: forums.height,
                 scrollWidth: document.documentElement.scrollWidth };
      });
      assert.ok(layout.rows > 1 && layout.column, `sender over text: ${JSON.stringify(layout)}`);
      assert.ok(layout.oldestOnTop, 'read from the oldest at the top to the newest at the bottom');
      assert.ok(layout.together && layout.under, `the box and its buttons on one line under the messages: ${JSON.stringify(layout)}`);
      assert.equal(layout.drawnEmpty, 0, 'no empty filler cell is drawn');
      assert.equal(layout.firstRowCells, 1, 'three participants or more to a row');
      assert.ok(layout.forumListHeight < 120, `a compact forum list (${layout.forumListHeight} px)`);
      assert.ok(layout.scrollWidth <= 1280, `no sideways scrolling (${layout.scrollWidth} px)`);
    });
  });

  describe('the time-out page on a phone', () => {
    let server;
    let ida;
    before(async () => {
      server = await startServer({ idleLimit: 2 });
      ida = await Visitor.open(getBrowser(), server, 'Ida', phone(320, 640));
    });
    after(async () => {
      assert.deepEqual(ida.foreignRequests, []);
      await ida.close();
      await server.stop();
    });

    test('an idle visitor\'s time-out page needs no sideways scrolling', async () => {
      const { page } = ida;
      await tapLogin(page, server, 'Ida', 320);
      await tapping(page, entryButton(page, 0));
      await sleep(4000);
      await tapping(page, page.locator('input[value="Listen"]'));
      assert.match(await ida.text(), /You have timed out/);
      await assertNoSidewaysScroll(page, 'the time-out page');
      await tapping(page, page.locator('a'));
      await assertFits(page, 320, 'the login page from the time-out link', kLoginControls);
    });
  });
}
