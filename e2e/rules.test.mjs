// The rules for visitors' messages, as a visitor meets them: a reload after
// "Chat" stores no second copy, a message sent too soon or one longer than
// the box takes is refused with a line above the messages and stays in the
// box, and a message with a word of the word list reaches nobody.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startServer } from './lib/server.mjs';
import { Visitors, navigating } from './lib/visitor.mjs';

const kTooFast = /^You are sending messages too fast; wait \d+ seconds\.$/;

export function rulesTests(getBrowser) {
  describe('rules for visitors\' messages', () => {
    let server;
    const visitors = new Visitors(getBrowser, () => server);
    const visitor = (name) => visitors.visitor(name);

    // The line above the messages, '' when there is none.
    const line = async (v) => {
      const alert = v.page.locator('[role="alert"]');
      return (await alert.count()) ? (await alert.innerText()).trim() : '';
    };
    // Ada's chat requests so far, by the transaction log's lines (a refused
    // message has a second line).
    const adaRequests = () => {
      const log = readFileSync(join(server.dir, 'PalaverixFull.LOG'), 'latin1');
      return log.split('\r\n').filter((l) => l.endsWith(',"Ada"') && !l.includes('"REFUSED"')).length;
    };
    // A visitor in Main Forum who has sent the post that announces him.
    const chatting = async (name) => {
      const v = await visitor(name);
      await v.loginAndEnter(0);
      await v.say('hello');
      return v;
    };

    before(async () => {
      // A gap long enough that no test can outrun it by accident.
      server = await startServer({
        extraLines: ['MinSecondsBetweenMessages=60', 'MaxMessagesPerMinute=20'],
        files: { 'Palaverix.WORDS': 'spam\r\nre:(?i)buy\\s+now\r\n' },
      });
    });
    after(async () => {
      await visitors.closeAll({ noDialogs: true });
      await server.stop();
    });

    test('one post and a reload of its page show one copy', async () => {
      const ada = await visitor('Ada');
      await ada.loginAndEnter(0);
      await ada.say('Is anyone here?');
      const copies = async () => (await ada.messageTexts()).filter((t) => t === 'Is anyone here?').length;
      assert.equal(await copies(), 1);
      const requests = adaRequests();
      await navigating(ada.page, () => ada.page.reload());  // the browser posts the form again
      assert.equal(adaRequests(), requests + 1, 'the reload reached the server');
      assert.match(readFileSync(join(server.dir, 'PalaverixFull.LOG'), 'latin1'),
                   /"REFUSED","RELOAD","127\.0\.0\.1"," 0","Ada"\r\n/, 'and was refused as one');
      assert.equal(await line(ada), '', 'nothing to say about it');
      assert.equal(await ada.page.inputValue('[name="Message"]'), '');
      await ada.showPrevious();
      assert.equal(await copies(), 1, 'the reload stored no second copy');

      const ben = await visitor('Ben');
      await ben.loginAndEnter(0);
      assert.equal((await ben.messageTexts()).filter((t) => t === 'Is anyone here?').length, 1,
                   'another visitor sees one copy');
    });

    test('a message sent too soon is refused with a line and stays in the box', async () => {
      const cleo = await chatting('Cleo');
      const typed = 'second "thought" <b>& more</b>';
      await cleo.say(typed);
      assert.match(await line(cleo), kTooFast);
      assert.equal(await cleo.page.inputValue('[name="Message"]'), typed, 'what she typed, exactly');
      assert.ok(!(await cleo.messageTexts()).some((t) => t.includes('second')), 'not stored');
      const dan = await visitor('Dan');
      await dan.loginAndEnter(0);
      assert.ok(!(await dan.messageTexts()).some((t) => t.includes('second')), 'nobody else sees it');
      // The line is for the page that answered the refusal only. (The box
      // is posted whichever button is pressed: emptied, it posts nothing.)
      await cleo.page.fill('[name="Message"]', '');
      await cleo.listen();
      assert.equal(await line(cleo), '');
    });

    test('the box takes no more than MaxMessageLength, and a longer message is refused with a line', async () => {
      const gus = await chatting('Gus');
      const box = gus.page.locator('[name="Message"]');
      assert.equal(await box.getAttribute('maxlength'), '2000');
      await box.fill('y'.repeat(2001));
      assert.equal((await box.inputValue()).length, 2000, 'the box stops at the limit');
      // A client that does not keep to the box's limit.
      await box.evaluate((el) => el.removeAttribute('maxlength'));
      const typed = 'z'.repeat(2001);
      await gus.say(typed);
      assert.equal(await line(gus), 'Your message was not sent: it is longer than 2000 characters.');
      assert.equal(await box.inputValue(), typed, 'kept in his box, whole');
      assert.ok(!(await gus.messageTexts()).some((t) => t.includes('zzz')), 'not stored, nor cut and stored');
    });

    test('a word of the word list stops a message, and the other visitor never sees it', async () => {
      const eve = await chatting('Eve');
      const fay = await chatting('Fay');
      for (const typed of ['cheap SPAM here', 'Buy   now!']) {
        await eve.say(typed);
        assert.equal(await line(eve),
                     'Your message was not sent: it contains a word this chat does not allow.', typed);
        assert.equal(await eve.page.inputValue('[name="Message"]'), typed, 'kept in her box');
        await eve.page.fill('[name="Message"]', '');
      }
      await fay.listen();
      await fay.showPrevious();
      const seen = (await fay.messageTexts()).join('\n');
      assert.ok(!/spam|buy/i.test(seen), seen);
    });
  });
}
