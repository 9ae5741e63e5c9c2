// The chat page refreshes itself where the browser runs scripts: messages
// arrive without a press, in order, nothing lost or doubled, while what the
// visitor types stays; ignore boxes, the participants and the switch "Refresh
// by itself" work on the refreshed page; a time-out takes the page's place.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer } from './lib/server.mjs';
import { Visitors } from './lib/visitor.mjs';

const kRefreshSeconds = 1;
// A wait with nothing new is answered after this long.
const kWaitSeconds = 1;
const kScripts = { javaScriptEnabled: true, viewport: { width: 1280, height: 500 } };

// The page's background "Listen" requests, waiting or timed, counted as
// they are answered.
function countRefreshes(visitor) {
  const counter = { n: 0 };
  visitor.page.on('requestfinished', (request) => {
    if (request.method() === 'POST' && /\/(forum\.x|palaverix\/wait)$/i.test(new URL(request.url()).pathname) &&
        request.resourceType() === 'fetch') counter.n += 1;
  });
  return counter;
}

// Waits, with a bound, until `visitor`'s page shows `text` as a message.
async function seesMessage(visitor, text, timeout) {
  await visitor.page.waitForFunction((t) => [...document.querySelectorAll('td[width="175"] + td')]
    .some((td) => td.innerText.trim() === t), text, { timeout, polling: 100 });
}

async function refreshesPass(counter, count, page) {
  const target = counter.n + count;
  // A bound of ten times what the refreshes take.
  const limit = Date.now() + count * kRefreshSeconds * 10000;
  while (counter.n < target) {
    assert.ok(Date.now() < limit, `only ${counter.n} of ${target} refreshes came`);
    await page.waitForTimeout(100);
  }
}

// The text of each participant's cell in the participants table.
const participants = (visitor) => visitor.page.evaluate(() =>
  [...document.querySelectorAll('input[type="checkbox" i][name^="XX"]')].map((box) => box.closest('td').innerText));

function refreshTests(getBrowser, showAll) {
  describe(`the page refreshes itself ("Show All Messages" ${showAll ? 'ticked' : 'unticked'})`, () => {
    let server;
    const visitors = new Visitors(getBrowser, () => server);

    before(async () => {
      server = await startServer({ extraLines: [`RefreshSeconds=${kRefreshSeconds}`, `WaitSeconds=${kWaitSeconds}`,
                                                `ShowAllMessages=${showAll}`] });
    });
    after(async () => {
      await visitors.closeAll({ noDialogs: true });
      await server.stop();
    });

    test('messages arrive by themselves, in order, none lost or twice; typing, ignoring, joining, the switch', async () => {
      const alice = await visitors.visitor('Alice', kScripts);
      const bob = await visitors.visitor('Bob', kScripts);
      for (const v of [alice, bob]) await v.loginAndEnter(0);
      const bobRefreshes = countRefreshes(bob);
      assert.equal(await bob.page.getAttribute('form table tbody[aria-live]', 'aria-live'), 'polite');
      assert.ok(await bob.page.getByLabel('Refresh by itself').isChecked(), 'the switch starts on');

      // Each sees the other's message within a refresh and a second.
      const bound = (kRefreshSeconds + 1) * 1000;
      await alice.say('hello Bob');
      await seesMessage(bob, 'hello Bob', bound);
      await bob.say('hello Alice');
      await seesMessage(alice, 'hello Alice', bound);

      // A burst while Bob only watches: his page holds each once, newest first.
      const burst = Array.from({ length: 12 }, (_, i) => `burst ${i}`);
      for (const text of burst) assert.equal(await alice.postAsChatForm(text), 200);
      await seesMessage(bob, burst.at(-1), bound * 3);
      await refreshesPass(bobRefreshes, 2, bob.page);
      const rows = await bob.messages();
      assert.deepEqual(rows.map((m) => m.text).filter((t) => t.startsWith('burst')), [...burst].reverse());
      const keys = rows.map((m) => `${m.sender}: ${m.text}`);
      assert.equal(new Set(keys).size, keys.length, `no row twice: ${JSON.stringify(keys)}`);
      if (showAll) assert.equal(rows.at(-1).text, 'Welcome!', 'the whole history, oldest last');

      // Half a message typed, the box focused: ten refreshes later, with new
      // messages between them, it is as it was, and so is the view.
      const box = bob.page.locator('[name="Message"]');
      await box.fill('half a thought');
      await box.focus();
      const before = await bob.page.evaluate(() => ({
        y: scrollY, top: document.querySelector('[name="Message"]').getBoundingClientRect().top }));
      for (let i = 0; i < 10; i++) {
        if (i % 3 === 0) await alice.postAsChatForm(`meanwhile ${i}`);
        await refreshesPass(bobRefreshes, 1, bob.page);
      }
      await seesMessage(bob, 'meanwhile 9', bound);
      const afterTen = await bob.page.evaluate(() => ({
        value: document.querySelector('[name="Message"]').value,
        focused: document.activeElement?.name,
        y: scrollY, top: document.querySelector('[name="Message"]').getBoundingClientRect().top }));
      assert.deepEqual(afterTen, { value: 'half a thought', focused: 'Message', ...before });
      await box.fill('');

      // Alice ignored: what she says no longer reaches Bob's page.
      await bob.ignoreBox('Alice').check();
      await refreshesPass(bobRefreshes, 2, bob.page);
      await alice.postAsChatForm('said while ignored');
      await alice.postAsChatForm('said while ignored, again');
      await refreshesPass(bobRefreshes, 3, bob.page);
      const ignoring = await bob.messageTexts();
      assert.ok(!ignoring.some((t) => t.startsWith('said while ignored')), JSON.stringify(ignoring));
      assert.ok(await bob.ignoreBox('Alice').isChecked(), 'the box stays ticked through the refreshes');
      await bob.ignoreBox('Alice').uncheck();

      // A third visitor comes and goes: the participants and the recipient
      // list follow without a press.
      const carol = await visitors.visitor('Carol', kScripts);
      await carol.loginAndEnter(0);
      await bob.page.waitForFunction(() => [...document.querySelectorAll('select[name="PRIVATELIST"] option')]
        .some((o) => o.text.includes('Carol')), null, { timeout: bound * 3 });
      assert.ok((await participants(bob)).some((n) => n.includes('Carol')), JSON.stringify(await participants(bob)));
      await carol.leave();
      await bob.page.waitForFunction(() => ![...document.querySelectorAll('select[name="PRIVATELIST"] option')]
        .some((o) => o.text.includes('Carol')), null, { timeout: bound * 3 });
      assert.ok(!(await participants(bob)).some((n) => n.includes('Carol')));

      // The switch turns the refresh off, and it stays off on the next page.
      await bob.page.getByLabel('Refresh by itself').uncheck();
      const off = bobRefreshes.n;
      await alice.postAsChatForm('while switched off');
      await bob.page.waitForTimeout(kRefreshSeconds * 3000);  // three refreshes' time: none may come
      assert.ok(bobRefreshes.n <= off + 1, 'at most the one already under way');
      assert.ok(!(await bob.messageTexts()).includes('while switched off'));
      await bob.listen();
      assert.equal(await bob.page.getByLabel('Refresh by itself').isChecked(), false, 'still off after a new page');
      await bob.page.reload();
      assert.equal(await bob.page.getByLabel('Refresh by itself').isChecked(), false, 'and after a reload');
      const offAgain = bobRefreshes.n;
      await bob.page.waitForTimeout(kRefreshSeconds * 3000);
      assert.equal(bobRefreshes.n, offAgain);
      await bob.page.getByLabel('Refresh by itself').check();
      await refreshesPass(bobRefreshes, 1, bob.page);
    });
  });
}

function timeOutTests(getBrowser) {
  describe('a page left open keeps its visitor in; a time-out replaces it', () => {
    const kIdleLimit = 3;
    let server;
    const visitors = new Visitors(getBrowser, () => server);

    before(async () => {
      server = await startServer({ idleLimit: kIdleLimit, extraLines: [`RefreshSeconds=${kRefreshSeconds}`, `WaitSeconds=${kWaitSeconds}`] });
    });
    after(async () => {
      await visitors.closeAll({ noDialogs: true });
      await server.stop();
    });

    test('refreshing, Ida stays past the idle limit; with the switch off she times out, and the page says so', async () => {
      const ida = await visitors.visitor('Ida', kScripts);
      await ida.loginAndEnter(0);
      // Past the limit by more than a whole second, however the seconds fall.
      await sleep((kIdleLimit + 2) * 1000);
      const counter = countRefreshes(ida);
      await refreshesPass(counter, 1, ida.page);
      assert.equal(await ida.page.locator('input[value="Listen"]').count(), 1, 'still chatting');

      await ida.page.getByLabel('Refresh by itself').uncheck();
      await sleep((kIdleLimit + 2) * 1000);
      await ida.page.getByLabel('Refresh by itself').check();
      await ida.page.waitForFunction(() => /You have timed out/.test(document.body.innerText), null,
                                     { timeout: kRefreshSeconds * 10000 });
      assert.equal(await ida.page.locator('input[value="Listen"]').count(), 0, 'the chat form is gone');
      await ida.page.click('a:has-text("Forum Selection form to login again.")');
      await ida.page.waitForSelector('input[name="UserName"]');
    });
  });
}

// Refreshed too often (here by a flood of "Listen"s with her UniqueID from
// elsewhere), the server asks the page to wait: the page stays as it is,
// asks again no sooner than the second it was told, and refreshes on.
function waitTests(getBrowser) {
  describe('asked to wait, the page waits and refreshes on', () => {
    let server;
    const visitors = new Visitors(getBrowser, () => server);

    before(async () => {
      // No waiting "Listen" held: the page refreshes by the timed "Listen",
      // which the bound on a visitor's refreshes answers.
      server = await startServer({ extraLines: [`RefreshSeconds=${kRefreshSeconds}`, 'MaxWaitingListens=0'] });
    });
    after(async () => {
      await visitors.closeAll({ noDialogs: true });
      await server.stop();
    });

    test('a refresh answered "wait" leaves the page and comes again a second later', async () => {
      const wendy = await visitors.visitor('Wendy', kScripts);
      const alice = await visitors.visitor('Alice', kScripts);
      for (const v of [wendy, alice]) await v.loginAndEnter(0);
      const counter = countRefreshes(wendy);
      await refreshesPass(counter, 1, wendy.page);
      const asked = [];  // [what, time] of her page's refreshes
      wendy.page.on('request', (r) => { if (r.resourceType() === 'fetch') asked.push(['asked', Date.now()]); });
      wendy.page.on('response', (r) => {
        if (r.request().resourceType() === 'fetch' && r.headers()['retry-after'] === '1') asked.push(['wait', Date.now()]);
      });

      const id = await wendy.uniqueId();
      const listen = () => fetch(`${server.base}/Forum.X`, {
        method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body: `UniqueID=${id}&Message=&`,
      }).then((a) => a.arrayBuffer());
      // Until her page has been asked to wait, with a bound; 16 at a time, so
      // that a slow build on a busy machine still floods past the bound.
      const until = Date.now() + 20000;
      while (!asked.some(([what]) => what === 'wait') && Date.now() < until) {
        await Promise.all(Array.from({ length: 16 }, listen));
        await sleep(50);
      }
      const waits = asked.filter(([what]) => what === 'wait');
      assert.ok(waits.length >= 1, `her page was not asked to wait: ${JSON.stringify(asked)}`);
      assert.equal(await wendy.page.locator('input[value="Listen"]').count(), 1, 'still her chat page');
      assert.ok(!/Please wait/.test(await wendy.text()), 'the short answer is not shown');
      // The next request after each wait comes a second later at the soonest.
      for (const [, at] of waits) {
        const next = asked.find(([what, t]) => what === 'asked' && t > at);
        if (next) assert.ok(next[1] - at >= 900, `asked again ${next[1] - at} ms after a wait`);
      }

      // The flood over, what Alice says reaches her page by itself.
      await alice.postAsChatForm('after the flood');
      await seesMessage(wendy, 'after the flood', (kRefreshSeconds + 2) * 3000);
    });
  });
}

export function liveRefreshTests(getBrowser) {
  refreshTests(getBrowser, 0);
  refreshTests(getBrowser, 1);
  timeOutTests(getBrowser);
  waitTests(getBrowser);
}
