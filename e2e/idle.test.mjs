// The idle time-out: a visitor whose last request lies more than IdleLimit
// seconds back is turned away with the time-out page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer } from './lib/server.mjs';
import { Visitor } from './lib/visitor.mjs';

const kIdleLimit = 3;

export function idleTests(getBrowser) {
  describe('idle time-out', () => {
    let server;
    let ida;

    before(async () => {
      server = await startServer({ idleLimit: kIdleLimit });
      ida = await Visitor.open(getBrowser(), server, 'Ida');
    });
    after(async () => {
      assert.deepEqual(ida.foreignRequests, []);
      await ida.close();
      await server.stop();
    });

    test('an idle visitor gets the time-out page', async () => {
      await ida.loginAndEnter(0);
      await ida.listen();
      assert.equal(await ida.page.locator('input[value="Listen"]').count(), 1, 'still chatting');

      // Past the limit by more than a whole second, however the seconds fall.
      await sleep((kIdleLimit + 2) * 1000);
      await ida.listen();
      const text = await ida.text();
      assert.match(text, new RegExp(`You have timed out\\.\\.\\.\\(Idle for more than${kIdleLimit} seconds\\.\\)`));
      // A page of its own in the shipped NOTICE.HTM: a title, the text in its place.
      assert.equal(await ida.page.title(), 'Palaverix - Timed out');
      assert.match(await ida.page.locator('p.notice').innerText(), /You have timed out/);

      // The page's link leads back to the login page.
      await ida.page.click('a:has-text("Forum Selection form to login again.")');
      await ida.page.waitForSelector('input[name="UserName"]');
    });
  });
}
