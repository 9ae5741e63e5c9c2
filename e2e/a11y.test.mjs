// The shipped pages checked by axe-core: the login page, the forum choice,
// the chat page of each shipped header (a screen 1280 px wide and a phone
// 390 px wide, with private messages, a refusal's line and participants to
// ignore) and the operator's console, signed out and signed in. A finding
// of impact "critical" or "serious" fails the test; the findings are listed
// with the elements they were found on.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';

import { assertAccessible, until } from './lib/checks.mjs';
import { freePort } from './lib/process.mjs';
import { serverBinary, startServer } from './lib/server.mjs';
import { Visitor, Visitors, navigating } from './lib/visitor.mjs';

const kPassword = 'lantern 42 quay';
const kDesktop = { viewport: { width: 1280, height: 900 } };
const kPhone = { viewport: { width: 390, height: 844 }, screen: { width: 390, height: 844 }, hasTouch: true,
                 isMobile: true, deviceScaleFactor: 2 };

export function a11yTests(getBrowser) {
  describe('the shipped pages under axe-core', () => {
    let server;
    let consolePort;
    let visitors;

    before(async () => {
      consolePort = await freePort();
      server = await startServer({
        forums: [{ name: 'Harbour' }, { name: 'Back Room', password: 'key' }],
        extraLines: [`OperatorPort=${consolePort}`, 'MaxMessageLength=40'],
        prepare: async (dir) => {
          const run = spawnSync(serverBinary(), ['--set-operator-password', '--workdir', dir],
                                { input: `${kPassword}\n`, encoding: 'latin1', timeout: 60000,
                                  env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
          assert.equal(run.status, 0, `--set-operator-password: ${run.stderr}`);
        },
      });
      visitors = new Visitors(getBrowser, () => server);
    });
    after(async () => {
      await visitors?.closeAll();
      await server?.stop();
    });

    test('the login page and the forum choice', async () => {
      const v = await visitors.visitor('Ada', { ...kDesktop, javaScriptEnabled: true });
      await v.page.goto(`${server.base}/palaverix/`);
      await assertAccessible(v.page, 'the login page');
      await v.page.fill('input[name="UserName"]', v.name);
      await navigating(v.page, () => v.page.click('button[type="submit"]'));
      assert.equal(await v.forumRow(0).count(), 1, await v.text());
      await assertAccessible(v.page, 'the forum choice');
    });

    // Forum 0 and forum 1 carry the two shipped headers.
    for (const [forum, size, screen] of [[0, 1280, kDesktop], [1, 390, kPhone], [0, 390, kPhone], [1, 1280, kDesktop]]) {
      test(`the chat page of forum ${forum} at ${size} px`, async () => {
        const reader = await visitors.visitor(`Reader${forum}${size}`, { ...screen, javaScriptEnabled: true });
        const writer = await visitors.visitor(`Writer${forum}${size}`, { ...screen });
        await writer.loginAndEnter(forum);
        await reader.loginAndEnter(forum);
        await writer.say('Good <b>morning</b>, all');
        await writer.say('Just for you', { to: reader.name });
        // A message over the limit (the box's own limit taken off): refused,
        // its line above the messages that came meanwhile.
        await reader.page.locator('[name="Message"]').evaluate((box) => box.removeAttribute('maxlength'));
        await reader.say('x'.repeat(60));
        assert.ok((await reader.messageTexts()).includes('Just for you'), await reader.text());
        assert.equal(await reader.page.locator('td[role="alert" i]').count(), 1, await reader.text());
        if (process.env.PALAVERIX_A11Y_SHOTS) {
          await reader.page.screenshot({ path: `${process.env.PALAVERIX_A11Y_SHOTS}/chat-${forum}-${size}.png`, fullPage: true });
        }
        await assertAccessible(reader.page, `the chat page of forum ${forum} at ${size} px`);
      });
    }

    // A notice (NOTICE.HTM): a wrong forum password, on a phone and on a desktop.
    for (const [size, screen] of [[390, kPhone], [1280, kDesktop]]) {
      test(`a notice at ${size} px`, async () => {
        const v = await visitors.visitor(`Noticed${size}`, { ...screen, javaScriptEnabled: true });
        await v.login();
        await v.enter(2, 'not the key');
        assert.match(await v.text(), /password protected/);
        assert.equal(await v.page.title(), 'Palaverix - Wrong password');
        await assertAccessible(v.page, `a notice at ${size} px`);
      });
    }

    test('the operator\'s console, signed out and signed in', async () => {
      const operator = await Visitor.open(getBrowser(), { host: `127.0.0.1:${consolePort}` }, 'operator',
                                          { ...kDesktop, javaScriptEnabled: true });
      const base = `http://127.0.0.1:${consolePort}`;
      try {
        await until('the console', async () => (await fetch(`${base}/operator/`)).status === 200);
        await operator.page.goto(`${base}/operator/`);
        await assertAccessible(operator.page, 'the console\'s sign-in');
        await operator.page.fill('input[name="password"]', kPassword);
        await navigating(operator.page, () => operator.page.locator(
          'form[action$="/operator/signin"] :is(input[type="submit" i], button)').first().click());
        assert.equal(await operator.page.locator('form[action$="/operator/signout"]').count(), 1,
                     await operator.page.content());
        for (const path of ['/operator/', '/operator/forums', '/operator/visitors', '/operator/post',
                            '/operator/settings', '/operator/log']) {
          const answer = await operator.page.goto(`${base}${path}`);
          assert.equal(answer.status(), 200, path);
          await assertAccessible(operator.page, `the console's ${path}`);
        }
      } finally {
        await operator.close();
      }
    });
  });
}
