// The chat in real time, three visitors with scripts: each message reaches
// the other pages at once (the page's script keeps a waiting "Listen"
// open), in order and once, also on a page nobody touched for two minutes;
// "Chat" sends in the background: what is typed, the focus, the caret, the
// chosen recipient and the history stay; the sender sees her private
// message; a reload posts nothing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer } from './lib/server.mjs';
import { Visitors } from './lib/visitor.mjs';

// So slow that only a waiting "Listen" explains a message within seconds.
const kRefreshSeconds = 30;
const kScripts = { javaScriptEnabled: true, viewport: { width: 1280, height: 700 } };
// The bound each arrival is polled with: far below a timed "Listen", far
// above what a loaded machine takes; the arrivals are printed.
const kArrivalBoundMs = 5000;

const rowTexts = (visitor) => visitor.page.evaluate(() => [...document.querySelectorAll('td[width="175"] + td')]
  .map((td) => td.innerText.trim()));

async function arrives(visitor, text) {
  await visitor.page.waitForFunction((t) => [...document.querySelectorAll('td[width="175"] + td')]
    .some((td) => td.innerText.trim().endsWith(t)), text, { timeout: kArrivalBoundMs, polling: 20 });
}

// The page's requests that post to the chat form's path, by navigation or
// in the background.
function countPosts(visitor) {
  const counter = { forum: 0, navigations: 0 };
  visitor.page.on('request', (request) => {
    if (request.method() !== 'POST' || !/\/forum\.x$/i.test(new URL(request.url()).pathname)) return;
    counter.forum += 1;
    if (request.isNavigationRequest()) counter.navigations += 1;
  });
  return counter;
}

export function realtimeTests(getBrowser) {
  describe('a chat in real time', () => {
    let server;
    const visitors = new Visitors(getBrowser, () => server);
    const arrivals = [];

    before(async () => {
      server = await startServer({ extraLines: [`RefreshSeconds=${kRefreshSeconds}`, 'ShowMessageTimes=1',
                                                'MaxLinksPerMessage=1'] });
    });
    after(async () => {
      await visitors.closeAll({ noDialogs: true });
      await server.stop();
      if (arrivals.length) {
        const sorted = [...arrivals].sort((a, b) => a - b);
        console.log(`# arrivals of ${sorted.length}: median ${sorted[sorted.length >> 1]} ms, ` +
                    `most ${sorted.at(-1)} ms`);
      }
    });

    test('three visitors: at once, in order, once; typing and focus stay; Chat without leaving the page', async () => {
      const alice = await visitors.visitor('Alice', kScripts);
      const bob = await visitors.visitor('Bob', kScripts);
      const carol = await visitors.visitor('Carol', kScripts);
      // Carol's page keeps a clock the test moves: two minutes untouched.
      await carol.context.clock.install();
      for (const v of [alice, bob, carol]) await v.loginAndEnter(0);
      const alicePosts = countPosts(alice);
      const aliceHistory = await alice.page.evaluate(() => history.length);

      // Bob has half a message typed, the caret inside it.
      const bobBox = bob.page.locator('[name="Message"]');
      await bobBox.fill('half a thought');
      await bobBox.focus();
      await bob.page.evaluate(() => document.querySelector('[name="Message"]').setSelectionRange(4, 4));

      // Each says something in turn; the others see it at once.
      const said = [];
      const speakers = [alice, bob, carol, alice, carol, alice];
      for (const [i, speaker] of speakers.entries()) {
        const text = `message ${i} from ${speaker.name}`;
        const others = [alice, bob, carol].filter((v) => v !== speaker);
        if (speaker === bob) {
          // Bob's own press leaves his half-typed text for later.
          await bob.page.evaluate((t) => {
            const box = document.querySelector('[name="Message"]');
            box.dataset.kept = box.value;
            box.value = t;
          }, text);
          await bob.page.click('input[value="Chat"]');
          await bob.page.waitForFunction(() => document.querySelector('[name="Message"]').value === '');
          await bob.page.evaluate(() => {
            const box = document.querySelector('[name="Message"]');
            box.value = box.dataset.kept;
            box.focus();
            box.setSelectionRange(4, 4);
          });
        } else {
          const start = Date.now();
          const seen = Promise.all(others.map((v) => arrives(v, text).then(() => arrivals.push(Date.now() - start))));
          await speaker.say(text);
          await seen;
        }
        said.push(text);
        for (const v of others) await arrives(v, text);
      }
      // In order, newest first, each once, on every page.
      for (const v of [alice, bob, carol]) {
        const rows = (await rowTexts(v)).filter((t) => /^message \d/.test(t) || / message \d/.test(t))
          .map((t) => t.replace(/^.*?(message \d+ from \w+)$/, '$1'));
        assert.deepEqual(rows, [...said].reverse(), `${v.name}: ${JSON.stringify(rows)}`);
      }
      // Bob's text, focus and caret as he left them.
      assert.deepEqual(await bob.page.evaluate(() => {
        const box = document.querySelector('[name="Message"]');
        return { value: box.value, focused: document.activeElement === box, caret: box.selectionStart };
      }), { value: 'half a thought', focused: true, caret: 4 });

      // Two minutes later on Carol's page, untouched: a message still comes at once.
      await carol.context.clock.fastForward('02:00');
      const late = 'after two quiet minutes';
      const start = Date.now();
      const lateSeen = arrives(carol, late).then(() => arrivals.push(Date.now() - start));
      await alice.say(late);
      await lateSeen;

      // A private message to Bob: focus back in the box, Bob still chosen,
      // no history entry, no navigation; Alice sees it as hers to Bob,
      // Bob as private, Carol not at all.
      await alice.say('just for Bob', { to: 'Bob' });
      assert.equal(await alice.page.evaluate(() => document.activeElement?.name), 'Message');
      assert.equal(await alice.page.locator('select[name="PRIVATELIST"] option:checked').innerText(), 'Bob');
      assert.equal(await alice.page.evaluate(() => history.length), aliceHistory);
      assert.equal(alicePosts.navigations, 0, 'Chat never left the page');
      await arrives(bob, 'just for Bob');
      const aliceRow = (await alice.page.locator('td[width="175"] + td', { hasText: 'just for Bob' }).innerText()).trim();
      assert.match(aliceRow, /^-Private to Bob-\s*just for Bob$/);
      assert.ok((await bob.messages()).some((m) => m.text === 'just for Bob' && m.private));
      await alice.say('for everyone again', { to: { value: '' } });
      await arrives(bob, 'for everyone again');
      await arrives(carol, 'for everyone again');
      assert.ok(!(await rowTexts(carol)).some((t) => t.includes('just for Bob')), 'Carol never sees it');

      // A refusal keeps the text and shows its line, without leaving the page.
      const refused = 'see http://a.example and http://b.example';
      await alice.say(refused, { to: { value: '' } });
      assert.equal(await alice.page.inputValue('[name="Message"]'), refused);
      assert.equal(await alice.page.locator('td[role="alert" i]').count(), 1);
      assert.equal(await alice.page.evaluate(() => history.length), aliceHistory);
      await alice.page.fill('[name="Message"]', '');

      // Own messages are marked by the script; rows show their time.
      assert.ok(await alice.page.locator('tr.palaverix-own', { hasText: 'message 0 from Alice' }).count() === 1);
      assert.equal(await bob.page.locator('tr.palaverix-own', { hasText: 'message 0 from Alice' }).count(), 0);
      const shownTime = await bob.page.locator('tr', { hasText: 'message 0 from Alice' }).locator('time').innerText();
      assert.match(shownTime, /\d/);

      // While Bob's tab is hidden its title counts what came.
      await bob.page.evaluate(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      for (const text of ['one while away', 'two while away', 'three while away']) {
        await alice.say(text);
        await arrives(bob, text);
        await arrives(carol, text);
      }
      assert.equal(await bob.page.title(), '(3) Main Forum');

      // A reload posts nothing new: the last page of Alice's was her entry.
      const before = (await rowTexts(carol)).length;
      const posted = alicePosts.forum;
      await alice.page.reload();
      await alice.page.waitForLoadState('load');
      assert.ok(alicePosts.forum <= posted + 1, 'at most the page itself');
      await carol.page.waitForTimeout(500);
      const afterReload = await rowTexts(carol);
      assert.equal(afterReload.length, before, `nothing new on Carol's page: ${JSON.stringify(afterReload)}`);
    });
  });
}
