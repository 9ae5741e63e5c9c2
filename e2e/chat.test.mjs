// The chat as visitors use it: each visitor in a browser context of its own,
// on one server with a second forum and a password-protected third.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startServer } from './lib/server.mjs';
import { Visitor } from './lib/visitor.mjs';

export function chatTests(getBrowser) {
  describe('chat between visitors', () => {
    let server;
    const open = [];
    const visitor = async (name) => {
      const v = await Visitor.open(getBrowser(), server, name);
      open.push(v);
      return v;
    };

    before(async () => {
      server = await startServer({
        forums: [{ name: 'Lounge' }, { name: 'Secret', password: 'opensesame' }],
      });
    });
    after(async () => {
      for (const v of open) {
        assert.deepEqual(v.foreignRequests, [], `${v.name} requested a foreign address`);
        await v.close();
      }
      await server.stop();
    });

    test('visitors in forum 0 see each other\'s messages after Listen', async () => {
      const alice = await visitor('Alice');
      const bob = await visitor('Bob');
      const carol = await visitor('Carol');
      for (const v of [alice, bob, carol]) await v.loginAndEnter(0);
      assert.equal(await alice.page.innerText('h1'), 'Main Forum', 'HEAD0.htm names the forum');

      await alice.say('Hello from Alice');
      await bob.listen();
      assert.deepEqual((await bob.messages())[0], { sender: 'Alice', text: 'Hello from Alice', private: false });

      await bob.say('Hi Alice, Bob here');
      await carol.listen();
      const seen = await carol.messageTexts();
      assert.ok(seen.indexOf('Hi Alice, Bob here') >= 0 &&
                seen.indexOf('Hi Alice, Bob here') < seen.indexOf('Hello from Alice'),
                `Carol sees both, newest first: ${JSON.stringify(seen)}`);

      await alice.listen();
      assert.ok((await alice.messageTexts()).includes('Hi Alice, Bob here'));
      await alice.listen();
      assert.deepEqual(await alice.messageTexts(), [], 'nothing new since the last page');
      assert.match(await alice.text(), /No New Messages/);
    });

    test('a private message reaches its recipient with the -Private- mark and nobody else', async () => {
      const quinn = await visitor('Quinn');
      const rita = await visitor('Rita');
      const sam = await visitor('Sam');
      for (const v of [rita, sam, quinn]) await v.loginAndEnter(0);

      await quinn.say('for your eyes only', { to: 'Rita' });
      await rita.listen();
      assert.deepEqual((await rita.messages()).find((m) => m.text === 'for your eyes only'),
                       { sender: 'Quinn', text: 'for your eyes only', private: true });

      await quinn.say('this one is for everyone');
      await sam.listen();
      const samSees = await sam.messageTexts();
      assert.ok(samSees.includes('this one is for everyone'), 'public messages still arrive');
      assert.ok(!samSees.includes('for your eyes only'), 'the private message stays private');
      await rita.listen();
      assert.deepEqual((await rita.messages())[0],
                       { sender: 'Quinn', text: 'this one is for everyone', private: false });
    });

    test('an ignore box hides the ignored sender\'s next messages', async () => {
      const uma = await visitor('Uma');
      const vic = await visitor('Vic');
      const walt = await visitor('Walt');
      for (const v of [vic, walt, uma]) await v.loginAndEnter(0);

      await vic.say('before the box is ticked');
      await uma.listen();
      assert.ok((await uma.messageTexts()).includes('before the box is ticked'));

      await uma.ignoreBox('Vic').check();
      await uma.listen();
      assert.ok(await uma.ignoreBox('Vic').isChecked(), 'the page keeps the ticked box');
      assert.ok(!(await uma.ignoreBox('Walt').isChecked()));

      await vic.say('words to be ignored');
      await walt.say('words to be heard');
      assert.ok((await walt.messageTexts()).includes('words to be ignored'),
                'only the one who ticked the box is spared');
      await uma.listen();
      const umaSees = await uma.messageTexts();
      assert.ok(umaSees.includes('words to be heard'), JSON.stringify(umaSees));
      assert.ok(!umaSees.includes('words to be ignored'), JSON.stringify(umaSees));

    });

    test('Change Forum to forum 1 shows its history', async () => {
      const xena = await visitor('Xena');
      const yuri = await visitor('Yuri');
      await xena.loginAndEnter(0);
      await xena.changeForum(1);
      assert.equal(await xena.page.innerText('h1'), 'Lounge', 'HEAD1.htm names the forum');
      await xena.say('talk in the lounge');

      await yuri.loginAndEnter(0);
      await yuri.say('talk in the main forum');
      await yuri.changeForum(1);
      assert.equal(await yuri.page.innerText('h1'), 'Lounge');
      assert.equal(await yuri.page.getAttribute('input[name="NewForum"][type="hidden" i]', 'value'), '001');
      const lounge = await yuri.messages();
      assert.deepEqual(lounge.map((m) => m.text), ['talk in the lounge', 'Welcome!']);
      assert.equal(lounge[1].sender, 'Administrator');
    });

    test('Show Previous Messages shows the whole history again', async () => {
      const zack = await visitor('Zack');
      await zack.loginAndEnter(1);
      await zack.say('first of two');
      await zack.say('second of two');
      await zack.listen();
      assert.deepEqual(await zack.messageTexts(), []);

      await zack.showPrevious();
      const all = await zack.messageTexts();
      assert.ok(all.length >= 4, JSON.stringify(all));
      assert.deepEqual(all.slice(0, 2), ['second of two', 'first of two']);
      assert.equal(all[all.length - 1], 'Welcome!', 'the oldest message is still there');
      assert.ok(all.includes('talk in the lounge'), 'other visitors\' messages too');
      assert.equal(await zack.page.innerText('h1'), 'Lounge', 'still in the same forum');
    });

    test('Leave Chat Forum gives the login page', async () => {
      const lea = await visitor('Lea');
      await lea.loginAndEnter(0);
      await lea.leave();
      const form = lea.page.locator('form:has(input[name="UserName"])');
      assert.equal(await form.count(), 1);
      assert.equal((await form.getAttribute('action')).toUpperCase(), '/USERLOGIN.X');
      // A new login from there works as the first did (under another name:
      // "Lea" stays hers until her slot times out).
      await lea.page.fill('input[name="UserName"]', 'Lea again');
      await lea.page.click('button[type="submit"]');
      await lea.page.waitForSelector('input[name="Message"][value="X0000"]', { state: 'attached' });
    });

    test('a password-protected forum refuses a wrong password and admits the right one', async () => {
      const pat = await visitor('Pat');
      await pat.login();
      assert.match(await pat.forumRow(0).innerText(), /No Password Required/);
      assert.equal(await pat.forumRow(2).locator('input[name="ForumPassword"]').count(), 1);
      await pat.enter(2, 'wrong');
      assert.match(await pat.text(), /password protected and the password you entered is invalid/);

      pat.name = 'Pat 2';  // each login a visitor of its own, with a name of its own
      await pat.login();
      await pat.enter(2, 'OPENSESAME');
      assert.match(await pat.text(), /password protected/, 'the comparison heeds letter case');

      pat.name = 'Pat 3';
      await pat.login();
      await pat.enter(2, 'opensesame');
      assert.equal(await pat.page.getAttribute('input[name="NewForum"][type="hidden" i]', 'value'), '002');
      assert.ok(!(await pat.html()).includes('opensesame'), 'the password never goes into a page');
      await pat.say('inside the secret forum');
      await pat.showPrevious();
      assert.ok((await pat.messageTexts()).includes('inside the secret forum'),
                'Show Previous Messages needs no password in one\'s own forum');

      const ned = await visitor('Ned');
      const olga = await visitor('Olga');
      await ned.loginAndEnter(0);
      await olga.loginAndEnter(0);
      await ned.changeForum(2);
      assert.match(await ned.text(), /password protected/, 'Change Forum cannot pass the password');
      await olga.listen();
      assert.equal(await olga.ignoreBox('Ned').count(), 1, 'Ned stayed in forum 0');
      assert.ok(!(await olga.html()).includes('X0002'), 'the refused entry code is no message');
    });

    test('typed "&", "+", "%", "<b>" and UTF-8 letters come out as the server keeps them', async () => {
      const zoe = await visitor('Zoë Ünal');
      const obs = await visitor('Observer');
      await obs.loginAndEnter(0);
      await zoe.loginAndEnter(0);
      await zoe.say('Tom & Jerry');
      await zoe.say('1+1=2, 100% sure, 50%41');
      await zoe.say('<b>x</b> in bold');
      await zoe.say('Grüße, Ωμέγα, 你好 ✓');

      await obs.listen();
      const rows = await obs.messages();
      assert.deepEqual(rows.slice(0, 4).map((m) => m.text),
                       ['Grüße, Ωμέγα, 你好 ✓', 'x in bold', '1+1=2, 100% sure, 50%41', 'Tom'],
                       'a typed "&" ends the message; "+" and "%" arrive as typed');
      assert.ok(rows.slice(0, 4).every((m) => m.sender === 'Zoë Ünal'), JSON.stringify(rows));
      const bold = await obs.page.evaluate(() => [...document.querySelectorAll('td > b')].map((b) => b.textContent));
      assert.deepEqual(bold, ['x']);
      assert.ok(await obs.ignoreBox('Zoë Ünal').count() === 1, 'the participants table shows the name');
    });
  });
}
