// The operator's console as an operator uses it on a server without a
// window: a password set with the command, sign-in on the console's port,
// a forum added and entered, a message posted and one deleted, a visitor removed, an address
// banned (and still banned after the server starts again), an option
// changed that a visitor's next page shows, the settings saved, sign-out.
//
// Visitors come from more than one address: the browser always connects
// from 127.0.0.1, so a visitor "from" 127.0.0.2 or 127.0.0.3 goes through a
// relay here that opens its connection to the server from that address.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { until } from './lib/checks.mjs';
import { freePort } from './lib/process.mjs';
import { serverBinary, startServer } from './lib/server.mjs';
import { Visitor, navigating } from './lib/visitor.mjs';

const kPassword = 'harbour lights 7';
// A form's submit button, written either way.
const kSubmit = ':is(input[type="submit" i], button:not([type]), button[type="submit" i])';

// A TCP relay on 127.0.0.1 whose connections reach the server from
// `address`; a site for Visitor.open.
async function relayFrom(address, serverPort) {
  const relay = net.createServer((inbound) => {
    const outbound = net.connect({ host: '127.0.0.1', port: serverPort, localAddress: address });
    inbound.pipe(outbound);
    outbound.pipe(inbound);
    inbound.on('error', () => outbound.destroy());
    outbound.on('error', () => inbound.destroy());
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  const host = `127.0.0.1:${relay.address().port}`;
  return { relay, host, base: `http://${host}` };
}

// The settings file as the window's "&Save Settings" writes it for the
// state this test leaves: its keys in their order, CR LF line ends.
function savedSettings({ port, consolePort, hash, chatBox, forums }) {
  const htmlPath = fileURLToPath(new URL('../templates', import.meta.url)).replace(/\//g, '\\') + '\\';
  const io = process.env.PALAVERIX_TEST_IO_THREADS;
  const lines = [
    '[Palaverix]', 'LogSettings=0', `PortNumber=${port}`, 'MaxMessages=100', `HTMLPath=${htmlPath}`,
    'LocalServerName=', 'ShowHostName= 0', 'IdleLimit=600', 'GMTAdjust=+0000', `ChatBox=${chatBox}`,
    'SocketCount=50', 'FilterAllHTML=0', 'NoFilterIMG=0', 'NoFilterFONT=0',
    'MaxVisitorsPerAddress=0', 'MaxVisitorsPerNetwork=0', 'MaxMessagesPerMinute=0', 'MaxMessagesPerMinutePerAddress=0',
    'MinSecondsBetweenMessages=0',
    ...(io ? [`IoThreads=${io}`] : []),
    `OperatorPort=${consolePort}`, `OperatorPassword=${hash}`,
    '[Forums]', 'ForumMax#000=020', 'ForumPassword#000=',
  ];
  forums.forEach((name, i) => {
    const nnn = String(i + 1).padStart(3, '0');
    lines.push(`Forum#${nnn}=${name}`, `ForumMax#${nnn}=020`, `ForumPassword#${nnn}=`);
  });
  lines.push('[LoginFields]');
  return lines.map((line) => line + '\r\n').join('');
}

// The operator in a browser context of his own, on the console's port.
class Operator {
  static async open(browser, consolePort) {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const operator = new Operator(context, `http://127.0.0.1:${consolePort}`);
    await context.route('**/*', (route) => {
      if (new URL(route.request().url()).origin === operator.base) return route.continue();
      operator.foreignRequests.push(route.request().url());
      return route.abort('blockedbyclient');
    });
    operator.page = await context.newPage();
    operator.page.setDefaultTimeout(10000);
    return operator;
  }

  constructor(context, base) {
    this.context = context;
    this.base = base;
    this.page = null;
    this.foreignRequests = [];
  }

  async go(path) {
    const answer = await this.page.goto(`${this.base}${path}`);
    assert.equal(answer.status(), 200, `GET ${path}`);
  }

  async signIn(password = kPassword) {
    await this.go('/operator/');
    await this.page.fill('input[name="password"]', password);
    await navigating(this.page, () => this.page.locator(`form[action$="/operator/signin"] ${kSubmit}`).first().click());
  }

  async signedIn() {
    return (await this.page.locator('form[action$="/operator/signout"]').count()) > 0;
  }

  // Submits the form of the current page whose action ends in `action`,
  // with `fields` set: a field the operator can change is chosen (a
  // select), set (a check box, "1" ticks it) or filled; a field that is
  // only hidden must hold the value already, which picks the form among
  // several of that action (one per forum or visitor).
  async submit(action, fields = {}) {
    const forms = this.page.locator(`form[action$="${action}"]`);
    const count = await forms.count();
    const shown = (form, name) => form.locator(`[name="${name}"]:not([type="hidden" i])`).first();
    for (let i = 0; i < count; i++) {
      const form = forms.nth(i);
      let fits = true;
      for (const [name, value] of Object.entries(fields)) {
        if ((await shown(form, name).count()) > 0) continue;
        const hidden = form.locator(`[name="${name}"][type="hidden" i]`).first();
        if ((await hidden.count()) === 0 || (await hidden.getAttribute('value')) !== value) { fits = false; break; }
      }
      if (!fits) continue;
      for (const [name, value] of Object.entries(fields)) {
        const field = shown(form, name);
        if ((await field.count()) === 0) continue;
        const tag = await field.evaluate((e) => e.tagName.toLowerCase());
        const type = ((await field.getAttribute('type')) || '').toLowerCase();
        if (tag === 'select') await field.selectOption(value);
        else if (type === 'checkbox') await field.setChecked(value === '1');
        else if (type === 'radio') await form.locator(`[name="${name}"][value="${value}"]`).check();
        else await field.fill(value);
      }
      assert.equal(await form.locator('input[name="csrf"]').count(), 1, `the form ${action} carries its token`);
      await navigating(this.page, () => form.locator(kSubmit).first().click());
      return;
    }
    assert.fail(`no form ${action} with ${JSON.stringify(fields)} on ${this.page.url()}:\n${await this.page.content()}`);
  }
}

// Whether a login of `visitor` reached the forum-choice page. A banned
// address is not even shown the login form.
async function admitted(visitor) {
  await visitor.page.goto(`${visitor.server.base}/palaverix/`);
  if ((await visitor.page.locator('input[name="UserName"]').count()) === 0) {
    assert.match(await visitor.text(), /not admitted/, 'the page for a banned address');
    return false;
  }
  await visitor.page.fill('input[name="UserName"]', visitor.name);
  await navigating(visitor.page, () => visitor.page.click('button[type="submit"], input[type="submit" i]'));
  return (await visitor.forumRow(0).count()) > 0;
}

export function consoleTests(getBrowser) {
  describe('the operator\'s console', () => {
    let server;
    let consolePort;
    let operator;
    const relays = [];
    const visitors = [];
    const visitorAt = async (site, name) => {
      const v = await Visitor.open(getBrowser(), site, name);
      visitors.push(v);
      return v;
    };
    // The relays reach the server's port, which stays the same across its
    // starts.
    const from = (address) => relays.find((r) => r.address === address).site;

    before(async () => {
      consolePort = await freePort();
      server = await startServer({
        forums: [{ name: 'Lounge' }],
        extraLines: [`OperatorPort=${consolePort}`],
        prepare: async (dir) => {
          const run = spawnSync(serverBinary(), ['--set-operator-password', '--workdir', dir],
                                { input: `${kPassword}\n`, encoding: 'latin1', timeout: 60000,
                                  env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
          assert.equal(run.status, 0, `--set-operator-password: ${run.stderr}`);
          assert.ok(!run.stdout.includes(kPassword) && !run.stdout.includes('$argon2'), run.stdout);
          const ini = readFileSync(join(dir, 'Palaverix.INI'), 'latin1');
          assert.match(ini, /\r\nOperatorPassword=\$argon2id\$[^\r\n]+\r\n/);
          assert.ok(!ini.includes(kPassword), 'only the hash is stored');
        },
      });
      for (const address of ['127.0.0.2', '127.0.0.3']) {
        relays.push({ address, site: await relayFrom(address, server.port) });
      }
      operator = await Operator.open(getBrowser(), consolePort);
      await until('the console', async () => (await fetch(`${operator.base}/operator/`)).status === 200);
    });
    after(async () => {
      for (const v of visitors) await v.close();
      await operator?.context.close();
      for (const r of relays) r.site.relay.close();
      await server?.stop();
    });

    test('the operator signs in on the console port, which the visitors\' port does not serve', async () => {
      const onChatPort = await fetch(`${server.base}/operator/`);
      assert.ok(!(await onChatPort.text()).includes('name="password"'), 'no console on the visitors\' port');
      await operator.signIn('not the password');
      assert.ok(!(await operator.signedIn()), 'a wrong password is refused');
      await operator.signIn();
      assert.ok(await operator.signedIn(), await operator.page.content());
      const [cookie] = await operator.context.cookies();
      assert.equal(cookie.httpOnly, true);
      assert.equal(cookie.sameSite, 'Strict');
      assert.equal(cookie.path, '/operator/');
    });

    test('the Overview\'s figures are numbers from the start and follow a visitor who comes, by its script',
         async () => {
      // The operator's own context runs no script: here one that does, in
      // the same session.
      const context = await getBrowser().newContext();
      try {
        await context.addCookies(await operator.context.cookies());
        const page = await context.newPage();
        const refused = [];
        page.on('console', (m) => { if (m.type() === 'error') refused.push(m.text()); });
        await page.goto(`${operator.base}/operator/`);
        const figure = (id) => page.locator(`#${id} td`).innerText();
        const inForums = async () => {
          const cells = await page.locator('#figures h3:last-of-type + table td.figure').allInnerTexts();
          return cells.reduce((sum, cell) => sum + Number(cell), 0);
        };
        for (const row of await page.locator('#figures td.figure').allInnerTexts()) {
          assert.match(row, /^\d{1,3}(,\d{3})*(\.\d+)?$/, 'a figure right after start');
        }
        const before = Number(await figure('CurrentVisitorCounter'));
        assert.equal(before, await inForums());
        assert.equal(await page.locator('#refresh').isHidden(), true, 'the script hides the refresh link');

        const olga = await visitorAt(server, 'Olga');
        await olga.loginAndEnter(0);
        // No reload: the script puts the new figures in place.
        await until('the figures to follow', async () => Number(await figure('CurrentVisitorCounter')) === before + 1);
        assert.equal(Number(await figure('CurrentVisitorCounter')), await inForums());
        assert.deepEqual(refused, [], 'the console\'s policy allows its script');
      } finally {
        await context.close();
      }
    });

    test('the Settings page holds every setting on a 390 px screen, and a bad value is refused in its words',
         async () => {
      await operator.page.setViewportSize({ width: 390, height: 844 });
      try {
        await operator.go('/operator/settings');
        const f = await operator.page.evaluate(() => ({
          scrollWidth: document.documentElement.scrollWidth,
          innerWidth: window.innerWidth,
          controls: [...document.querySelectorAll('main form input:not([type="hidden"]), main form select')]
            .map((e) => { const r = e.getBoundingClientRect(); return { name: e.name, left: r.left, right: r.right }; }),
          fileKeys: document.querySelectorAll('main table tr[id]').length,
        }));
        assert.equal(f.innerWidth, 390);
        assert.ok(f.scrollWidth <= 390, `the page is ${f.scrollWidth} px wide on a 390 px screen`);
        for (const c of f.controls) assert.ok(c.left >= 0 && c.right <= 390.5, `${c.name} lies at ${c.left}..${c.right}`);
        for (const key of ['LogSettings', 'PortNumber', 'MaxMessages', 'HTMLPath', 'LocalServerName', 'ShowHostName',
                           'IdleLimit', 'GMTAdjust', 'ChatBox', 'FilterAllHTML', 'NoFilterIMG', 'NoFilterFONT',
                           'ShowAllMessages', 'VirtualPrivateRooms', 'Beeper', 'AdminUserName']) {
          assert.ok(f.controls.some((c) => c.name === key), `a control for ${key}`);
        }
        assert.ok(f.fileKeys >= 15, `the keys of the file alone are listed (${f.fileKeys})`);
        if (process.env.PALAVERIX_SCREENSHOTS) {
          await operator.page.screenshot({ path: join(process.env.PALAVERIX_SCREENSHOTS, 'console-settings-390.png'),
                                           fullPage: true });
        }

        await operator.submit('/operator/settings', { IdleLimit: 'abc', AdminUserName: 'Harbourmaster' });
        assert.equal(await operator.page.locator('p.refused[role="alert"]').innerText(),
                     'Nothing was changed: IdleLimit: not a whole number from 0 to 32767.');
        assert.equal(await operator.page.locator('input[name="IdleLimit"]').inputValue(), '600');
        assert.equal(await operator.page.locator('input[name="AdminUserName"]').inputValue(), 'Administrator');
      } finally {
        await operator.page.setViewportSize({ width: 1280, height: 720 });
      }
    });

    test('a forum added (and the server restarted) is entered by a visitor, who reads the operator\'s post',
         async () => {
      await operator.go('/operator/forums');
      await operator.submit('/operator/forums/add', { name: 'Harbour' });
      await operator.go('/operator/forums');
      assert.match(await operator.page.innerText('body'), /Harbour/);
      await operator.submit('/operator/forums/change', { forum: '2', capacity: '20', password: '' });
      await operator.go('/operator/settings');
      await operator.submit('/operator/restart');
      // The restart runs once its answer is out; the visitors' port serves
      // again (from the engine's thread) once it is over.
      await until('the restart', async () => (await fetch(`${server.base}/palaverix/`)).status === 200);
      await operator.go('/operator/forums');
      assert.ok(!(await operator.signedIn()), 'a restart ends every session');
      await operator.signIn();
      assert.ok(await operator.signedIn());

      const vera = await visitorAt(server, 'Vera');
      await vera.login();
      assert.equal(await vera.forumRow(2).count(), 1, 'the new forum is offered');
      await vera.enter(2);
      await operator.go('/operator/post');
      await operator.submit('/operator/post', { forum: '2', message: 'Welcome to the harbour' });
      await vera.listen();
      assert.ok((await vera.messageTexts()).includes('Welcome to the harbour'), await vera.text());
    });

    test('a message deleted on the Post page is gone from the visitor\'s next page', async () => {
      const vera = visitors.find((v) => v.name === 'Vera');
      await vera.say('a word to take back');
      await vera.showPrevious();
      assert.ok((await vera.messageTexts()).includes('a word to take back'), await vera.text());
      await operator.go('/operator/post?forum=2');
      const row = operator.page.locator('tr', { hasText: 'a word to take back' });
      assert.equal(await row.count(), 1, await operator.page.content());
      await navigating(operator.page, () => row.getByRole('button', { name: 'delete' }).click());
      const shown = await operator.page.innerText('body');
      assert.match(shown, /Message deleted\./);
      assert.doesNotMatch(shown, /a word to take back/, 'gone from the stored messages');
      await vera.showPrevious();
      const texts = await vera.messageTexts();
      assert.ok(!texts.includes('a word to take back'), await vera.text());
      assert.ok(texts.includes('Welcome to the harbour'), 'the others stay');
    });

    test('a muted visitor reads on, and what he sends is refused with the time, kept in his box', async () => {
      await operator.go('/operator/visitors');
      await operator.submit('/operator/visitors/mute', { name: 'Vera', minutes: '30' });
      assert.match(await operator.page.innerText('body'), /Muted for 30 minutes\./);
      assert.match(await operator.page.innerText('body'), /mute/);
      await operator.go('/operator/post');
      await operator.submit('/operator/post', { forum: '2', message: 'Quiet please' });
      const vera = visitors.find((v) => v.name === 'Vera');
      await vera.say('a word while muted');
      const alert = vera.page.locator('[role="alert"]');
      assert.match((await alert.innerText()).trim(),
                   /^Your message was not sent: the operator has muted you; you may read, but not write until \d\d \w{3} \d{4} \d\d:\d\d\.$/);
      assert.equal(await vera.page.inputValue('[name="Message"]'), 'a word while muted', 'kept in her box');
      assert.ok(!(await vera.messageTexts()).includes('a word while muted'), 'not stored');
      assert.ok((await vera.messageTexts()).includes('Quiet please'), 'she reads on');
      const log = readFileSync(join(server.dir, 'PalaverixOperator.LOG'), 'latin1');
      assert.match(log, /"MUTE","Vera","30 minutes, address 127\.0\.0\.1"/);
    });

    test('a removed visitor gets the page, and neither his name nor his address logs in again', async () => {
      await operator.go('/operator/visitors');
      assert.match(await operator.page.innerText('body'), /Vera/);
      assert.match(await operator.page.innerText('body'), /127\.0\.0\.1/, 'the address, whatever ShowHostName says');
      await operator.submit('/operator/visitors/remove', { name: 'Vera', minutes: '30' });
      const vera = visitors.find((v) => v.name === 'Vera');
      await vera.listen();
      assert.match(await vera.text(), /removed/i, 'his next request gets the page');

      assert.ok(!(await admitted(vera)), 'his name, from his address');
      assert.ok(!(await admitted(await visitorAt(server, 'Vince'))), 'another name from his address');
      assert.ok(!(await admitted(await visitorAt(from('127.0.0.2'), 'Vera'))), 'his name from another address');
      assert.ok(await admitted(await visitorAt(from('127.0.0.2'), 'Walt')), 'someone else elsewhere logs in');
    });

    test('a banned address stays banned when the server starts again', async () => {
      await operator.go('/operator/visitors');
      await operator.submit('/operator/visitors/ban', { address: '127.0.0.3', hours: '2' });
      await operator.go('/operator/visitors');
      assert.match(await operator.page.innerText('body'), /127\.0\.0\.3/);
      assert.ok(!(await admitted(await visitorAt(from('127.0.0.3'), 'Xena'))), 'the banned address is refused');

      await server.stop({ keepDir: true });
      server = await startServer({ again: server });
      await until('the console', async () => (await fetch(`${operator.base}/operator/`)).status === 200);
      await operator.signIn();
      assert.ok(await operator.signedIn());
      await operator.go('/operator/visitors');
      const listed = await operator.page.innerText('body');
      assert.match(listed, /127\.0\.0\.3/, 'the ban is still listed');
      assert.match(listed, /Vera/, 'so is the removal');
      assert.ok(!(await admitted(await visitorAt(from('127.0.0.3'), 'Yuri'))), 'and in force');
      assert.ok(!(await admitted(await visitorAt(server, 'Zora'))), 'the removed visitor\'s address too');
      assert.ok(await admitted(await visitorAt(from('127.0.0.2'), 'Walt')), 'the other address still logs in');
    });

    test('an option changed shows on the visitor\'s next page; the settings are saved as the window saves them',
         async () => {
      const walt = visitors.filter((v) => v.name === 'Walt').pop();
      await walt.enter(0);
      assert.equal(await walt.page.locator('textarea[name="Message"]').count(), 0);
      await operator.go('/operator/settings');
      await operator.submit('/operator/settings', { ChatBox: '1' });
      await walt.listen();
      assert.equal(await walt.page.locator('textarea[name="Message"]').count(), 1, 'the chat box is a text area now');

      const iniPath = join(server.dir, 'Palaverix.INI');
      const hash = readFileSync(iniPath, 'latin1').match(/\r\nOperatorPassword=([^\r\n]*)\r\n/)[1];
      await operator.go('/operator/settings');
      await operator.submit('/operator/settings/save');
      assert.equal(readFileSync(iniPath, 'latin1'),
                   // Harbour was never saved: the new start read the file without it.
                   savedSettings({ port: server.port, consolePort, hash, chatBox: 1, forums: ['Lounge'] }));

      const log = readFileSync(join(server.dir, 'PalaverixOperator.LOG'), 'latin1');
      assert.ok(!log.includes(kPassword) && !log.includes(hash), 'neither the password nor its hash is logged');
      assert.match(log, /Harbour/);
    });

    test('after signing out no page of the console is shown', async () => {
      await operator.go('/operator/');
      await operator.submit('/operator/signout');
      for (const path of ['/operator/', '/operator/visitors', '/operator/settings']) {
        await operator.go(path);
        assert.ok(!(await operator.signedIn()), path);
        assert.equal(await operator.page.locator('input[name="password"]').count(), 1, `${path}: the sign-in form`);
      }
      assert.deepEqual(operator.foreignRequests, []);
    });
  });
}
