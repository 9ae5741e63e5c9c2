// Palaverix behind nginx with TLS, as contrib/nginx-palaverix.conf sets it
// up: visitors use the chat over https only, and the address shown beside a
// sender is the one nginx forwarded, not nginx's own.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { kClientHeader, startProxy } from './lib/proxy.mjs';
import { startServer } from './lib/server.mjs';
import { Visitor } from './lib/visitor.mjs';

// Every link and form of the page, resolved, and the page's own address.
async function addressesOf(page) {
  const inPage = await page.evaluate(() => [
    ...[...document.querySelectorAll('a[href]')].map((a) => a.href),
    ...[...document.forms].map((f) => f.action),
  ]);
  return [page.url(), ...inPage];
}

export function proxyTests(getBrowser, nginx) {
  describe('behind a TLS reverse proxy', () => {
    let server;
    let proxy;
    const open = [];

    before(async () => {
      server = await startServer({
        forums: [{ name: 'Lounge' }],
        showHostName: 1,
        extraLines: ['BindAddress=127.0.0.1', 'TrustedProxy=127.0.0.1'],
      });
      proxy = await startProxy({ nginx, upstreamPort: server.port });
    });
    after(async () => {
      for (const v of open) await v.close();
      await proxy?.stop();
      await server?.stop();
    });

    // A visitor of the https site whose browser nginx sees at `address`. He
    // also sends an X-Forwarded-For of his own making, which must not count.
    const visitor = async (name, address) => {
      const v = await Visitor.open(getBrowser(), proxy, name);
      open.push(v);
      v.requested = [];
      v.context.on('request', (request) => v.requested.push(request.url()));
      await v.page.setExtraHTTPHeaders({ [kClientHeader]: address, 'X-Forwarded-For': '10.66.66.66' });
      return v;
    };

    test('log in, chat, change forum and leave over https; senders show their own addresses', async () => {
      const ann = await visitor('Ann', '203.0.113.77');
      const ben = await visitor('Ben', '198.51.100.20');
      const seen = [];
      const look = async (v) => seen.push(...await addressesOf(v.page));

      await ann.login();
      await look(ann);
      await ann.enter(0);
      await look(ann);
      await ben.loginAndEnter(0);
      await ann.say('Hello through the proxy');
      await look(ann);
      await ben.say('Hi Ann');
      await ann.listen();
      await look(ann);

      const fromBen = (await ann.messages()).find((m) => m.text === 'Hi Ann');
      assert.ok(fromBen, 'Ann sees Ben\'s message');
      assert.match(fromBen.sender, /^Ben\s*\(198\.51\.100\.20\)$/, 'beside Ben, the address nginx forwarded');
      const own = (await ben.messages()).find((m) => m.text === 'Hello through the proxy');
      assert.match(own?.sender ?? '', /^Ann\s*\(203\.0\.113\.77\)$/);
      for (const v of [ann, ben]) {
        const html = await v.html();
        assert.ok(!html.includes('127.0.0.1)'), 'never the proxy\'s address');
        assert.ok(!html.includes('10.66.66.66'), 'never an address the browser made up');
      }

      await ann.changeForum(1);
      await look(ann);
      assert.equal(await ann.page.innerText('h1'), 'Lounge');
      await ann.say('Now in the Lounge');
      await look(ann);
      assert.match((await ann.messages())[0].sender, /\(203\.0\.113\.77\)/);
      await ann.leave();
      await look(ann);
      assert.ok(await ann.page.locator('input[name="UserName"]').count() > 0, 'back on the login page');

      const notHttps = [...seen, ...ann.requested, ...ben.requested]
        .filter((url) => !url.startsWith(`${proxy.base}/`));
      assert.deepEqual(notHttps, [], 'every page, link, form and request stays on the https site');
      for (const v of [ann, ben]) assert.deepEqual(v.foreignRequests, [], `${v.name} requested elsewhere`);
    });

    test('plain http is sent to https', async () => {
      const location = await new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port: proxy.httpPort, path: '/palaverix/' }, (answer) => {
          answer.resume();
          resolve(`${answer.statusCode} ${answer.headers.location}`);
        }).on('error', reject);
      });
      assert.equal(location, '301 https://127.0.0.1/palaverix/');
    });
  });
}
