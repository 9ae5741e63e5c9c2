// What visitors type comes back as they typed it: another visitor reads text
// with angle brackets exactly, a forum password with angle brackets admits
// whoever types it, the lines of the multi-line chat box show as lines, and a
// name in use is not given out twice.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer } from './lib/server.mjs';
import { Visitor } from './lib/visitor.mjs';

export function textTests(getBrowser) {
  describe('visitor text as typed', () => {
    let server;
    const open = [];
    const visitor = async (name) => {
      const v = await Visitor.open(getBrowser(), server, name);
      open.push(v);
      return v;
    };

    before(async () => {
      // The multi-line chat box, and a forum whose password holds markup.
      server = await startServer({ chatBox: 1, forums: [{ name: 'Lounge' }, { name: 'Angles', password: 'a<b>c' }] });
    });
    after(async () => {
      for (const v of open) {
        assert.deepEqual(v.foreignRequests, [], `${v.name} requested a foreign address`);
        await v.close();
      }
      await server.stop();
    });

    test('a second visitor reads what the first typed, angle brackets and all', async () => {
      const ada = await visitor('Ada');
      const ben = await visitor('Ben');
      await ada.loginAndEnter(0);
      await ben.loginAndEnter(0);
      assert.equal(await ada.page.locator('textarea[name="Message"]').count(), 1, 'the multi-line chat box');
      await ada.say('hello');  // the first post after entering announces her
      const typed = ['if a<b and b>c', 'x << y', 'use <blink> sparingly',
                     '<script>window.__pwned = 1</script> is how not to greet'];
      for (const text of typed) await ada.say(text);
      await ada.say('<b>still</b> bold');

      await ben.listen();
      const rows = await ben.messages();
      assert.deepEqual(rows.slice(0, 5).map((m) => m.text), ['still bold', ...[...typed].reverse()]);
      assert.ok(rows.slice(0, 5).every((m) => m.sender === 'Ada'), JSON.stringify(rows));
      assert.deepEqual(await ben.page.evaluate(() => [...document.querySelectorAll('td > b')].map((b) => b.textContent)),
                       ['still']);
      assert.deepEqual(ben.dialogs, [], 'no dialog opened');
      assert.equal(await ben.page.evaluate(() => window.__pwned), undefined, 'no script ran');
      assert.equal(await ben.page.locator('body script, blink').count(), 0, 'no element of what was typed');
    });

    test('a forum whose password is "a<b>c" admits a visitor who types it', async () => {
      const cleo = await visitor('Cleo');
      await cleo.login();
      await cleo.enter(2, 'abc');
      assert.match(await cleo.text(), /password protected/, 'the password without its brackets is wrong');
      cleo.name = 'Cleo 2';
      await cleo.login();
      await cleo.enter(2, 'a&lt;b&gt;c');
      assert.match(await cleo.text(), /password protected/, 'written as references it is wrong too');

      // The refusal page links back to the login page wherever the server is.
      const back = cleo.page.locator('a', { hasText: 'Forum Selection form' });
      assert.equal(await back.getAttribute('href'), '/Palaverix/');
      await back.click();
      await cleo.page.waitForSelector('input[name="UserName"]');

      cleo.name = 'Cleo 3';
      await cleo.login();
      await cleo.enter(2, 'a<b>c');
      assert.equal(await cleo.page.getAttribute('input[name="NewForum"][type="hidden" i]', 'value'), '002');
      await cleo.say('inside');
      await cleo.say('in the angles forum');
      assert.equal((await cleo.messages())[0].text, 'in the angles forum');
    });

    test('two typed lines show as two lines', async () => {
      const dan = await visitor('Dan');
      const eve = await visitor('Eve');
      await dan.loginAndEnter(1);
      await eve.loginAndEnter(1);
      await dan.say('hello');
      await dan.say('first line\nsecond line');
      await eve.listen();
      const cell = eve.page.locator('td', { hasText: 'first line' }).last();
      assert.equal(await cell.innerText(), 'first line\nsecond line');
      assert.equal(await cell.locator('br').count(), 1);
      assert.ok(!(await cell.textContent()).includes('\u001d'), 'no control character in the page');
      assert.ok(!(await cell.textContent()).includes('\u001a'), 'no control character in the page');
    });

    test('a name in use is not given out again; another one is', async () => {
      const fay = await visitor('Fay');
      await fay.loginAndEnter(0);
      const other = await visitor(' FAY ');
      await other.login();
      assert.match(await other.text(), /name is taken/);
      assert.equal(await other.page.locator('input[name="UniqueID"]').count(), 0, 'no record was made');
      const admin = await visitor('administrator');
      await admin.login();
      assert.match(await admin.text(), /name is taken/, 'the operator\'s sender name is his');

      await other.page.locator('a', { hasText: 'Forum Selection form' }).click();
      await other.page.waitForSelector('input[name="UserName"]');
      other.name = 'Fay Two';
      await other.loginAndEnter(0);
      await fay.listen();
      assert.equal(await fay.ignoreBox('Fay Two').count(), 1);
    });
  });
}
