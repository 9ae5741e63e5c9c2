// A chat visitor in a browser context of its own, driving the pages the way a
// person does: the login form, the forum-choice page and the chat page's
// forms. Every context refuses requests to any address but the server under
// test and records them, and every page records the dialogs it opens.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';

export const kChromiumArgs = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // No host name is ever looked up: nothing may leave this machine.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

// Debian's Chromium: the CHROMIUM variable, else "chromium" on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return existsSync(process.env.CHROMIUM) ? process.env.CHROMIUM : '';
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not on PATH
    }
  }
  return '';
}

// Waits for the next document of the page's main frame after `action`.
export async function navigating(page, action) {
  const committed = page.waitForEvent('framenavigated', (frame) => frame === page.mainFrame());
  await action();
  await committed;
  await page.waitForLoadState('load');
}

// As navigating, resolving with the response of the new document.
export async function navigatingResponse(page, action) {
  const response = page.waitForResponse((r) => r.request().isNavigationRequest() &&
                                               r.request().frame() === page.mainFrame());
  await navigating(page, action);
  return response;
}

export class Visitor {
  // `contextOptions` go to browser.newContext (a phone's screen and touch).
  // Scripts are off unless they ask for them: the pages work without.
  static async open(browser, server, name, contextOptions = {}) {
    const context = await browser.newContext({ javaScriptEnabled: false, ...contextOptions });
    const visitor = new Visitor(context, server, name);
    visitor.scripts = Boolean(contextOptions.javaScriptEnabled);
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.host === server.host) return route.continue();
      visitor.foreignRequests.push(route.request().url());
      return route.abort('blockedbyclient');
    });
    visitor.page = await context.newPage();
    visitor.page.setDefaultTimeout(10000);
    visitor.page.on('dialog', (dialog) => {
      visitor.dialogs.push(`${dialog.type()}: ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    return visitor;
  }

  constructor(context, server, name) {
    this.context = context;
    this.server = server;
    this.name = name;
    this.page = null;
    this.dialogs = [];
    this.foreignRequests = [];
    this.scripts = false;
  }

  async close() {
    await this.context.close();
  }

  async html() {
    return this.page.content();
  }

  async text() {
    return this.page.innerText('body');
  }

  // The login page, then its form: ends on the forum-choice page.
  async login() {
    await this.page.goto(`${this.server.base}/palaverix/`);
    await this.page.fill('input[name="UserName"]', this.name);
    await navigating(this.page, () => this.page.click('button[type="submit"], input[type="submit" i]'));
  }

  // On the forum-choice page: the row of forum `forum` (its hidden entry code,
  // "X" and the number in four digits, with the count of deletions between
  // once a forum was deleted), with the password typed when one is given.
  forumRow(forum) {
    const digits = String(forum).padStart(4, '0');
    return this.page.locator(`tr:has(input[name="Message"][value^="X"][value$="${digits}"])`);
  }

  async enter(forum, password) {
    const row = this.forumRow(forum);
    if (password !== undefined) await row.locator('input[name="ForumPassword"]').fill(password);
    await navigating(this.page, () => row.locator('input[type="submit" i]').click());
  }

  async loginAndEnter(forum = 0, password) {
    await this.login();
    await this.enter(forum, password);
  }

  // The chat form: types `message` (choosing the recipient `to` when given:
  // a participant's name, or { value } of a recipient option) and presses Chat.
  async say(message, { to } = {}) {
    await this.page.fill('[name="Message"]', message);
    if (to) {
      await this.page.selectOption('select[name="PRIVATELIST"]', typeof to === 'string' ? { label: to } : to);
    }
    if (!this.scripts) {
      await navigating(this.page, () => this.page.click('input[value="Chat"]'));
      return;
    }
    // The page's script sends it in the background: done once the answer
    // is in the page (the box emptied, or a refusal's line shown).
    const answered = this.page.waitForResponse((r) => r.request().method() === 'POST' &&
      /\/forum\.x$/i.test(new URL(r.url()).pathname) && r.request().resourceType() === 'fetch');
    await this.page.click('input[value="Chat"]');
    await answered;
    await this.page.waitForFunction((sent) => document.querySelector('[name="Message"]').value !== sent ||
      document.querySelector('td[role="alert" i]'), message, { polling: 50 });
  }

  async listen() {
    await navigating(this.page, () => this.page.click('input[value="Listen"]'));
  }

  // The ignore box of the participant `name` in the participants table.
  ignoreBox(name) {
    return this.page.locator('td', { has: this.page.locator('input[type="checkbox" i]') })
      .filter({ hasText: name })
      .locator('input[type="checkbox" i]');
  }

  async changeForum(forum) {
    await this.page.selectOption('select[name="NewForum"]', String(forum));
    await navigating(this.page, () => this.page.click('input[value="Change Forum"]'));
  }

  async showPrevious() {
    await navigating(this.page, () => this.page.click('input[value="Show Previous Messages"]'));
  }

  async leave() {
    await navigating(this.page, () => this.page.click('input[value="Leave Chat Forum"]'));
  }

  // The message rows of the chat page, newest first: { sender, text, private }.
  // A row is a sender cell of width 175 followed by the message cell.
  async messages() {
    return this.page.evaluate(() => [...document.querySelectorAll('tr')]
      .filter((tr) => tr.cells.length === 2 && tr.cells[0].getAttribute('width') === '175' &&
                      !tr.cells[1].hasAttribute('width'))
      .map((tr) => {
        const cell = tr.cells[1];
        const isPrivate = cell.innerHTML.includes('<i>-Private-</i>');
        let text = cell.innerText.trim();
        if (isPrivate) text = text.replace(/^-Private-\s*/, '');
        return { sender: tr.cells[0].innerText.trim(), text, private: isPrivate };
      }));
  }

  async messageTexts() {
    return (await this.messages()).map((m) => m.text);
  }

  // The hidden UniqueID of the current page.
  async uniqueId() {
    return this.page.locator('input[name="UniqueID"]').first().getAttribute('value');
  }

  // Posts `message` to "/Forum.X" with exactly the fields the chat form sends
  // (hidden UniqueID, the message, an empty recipient), without showing the
  // answer: a sender whose own page might be broken by what it posts.
  async postAsChatForm(message) {
    const body = new URLSearchParams([['UniqueID', await this.uniqueId()],
                                      ['Message', message], ['PRIVATELIST', '']]);
    const answer = await this.context.request.post(`${this.server.base}/Forum.X`, {
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      data: body.toString(),
    });
    return answer.status();
  }
}

// The visitors a group of tests opens on one site (the server or the proxy
// `getSite` returns), closed together at its end. On closing, each must have
// asked nothing of another address and, with `noDialogs`, seen no dialog.
export class Visitors {
  constructor(getBrowser, getSite) {
    this.getBrowser = getBrowser;
    this.getSite = getSite;
    this.open = [];
  }

  // A new visitor `name`; `contextOptions` as for Visitor.open.
  async visitor(name, contextOptions) {
    const v = await Visitor.open(this.getBrowser(), this.getSite(), name, contextOptions);
    this.open.push(v);
    return v;
  }

  async closeAll({ checked = true, noDialogs = false } = {}) {
    for (const v of this.open) {
      if (checked) assert.deepEqual(v.foreignRequests, [], `${v.name} requested a foreign address`);
      if (noDialogs) assert.deepEqual(v.dialogs, [], `${v.name} saw a dialog`);
      await v.close();
    }
  }
}
