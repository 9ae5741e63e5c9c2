// Pictures of the pages a visitor sees, on a phone (390 x 844, touch) and on
// a desktop screen (1280 x 800): the login page, the forum-choice page, the
// chat page of each shipped forum, the chat page of a forum without its own
// templates and the password refusal. Started by scripts/screenshots.sh
// against a server it has started; uses e2e's playwright-core and Debian's
// Chromium.
//
//   node scripts/screenshots-pages.mjs http://127.0.0.1:PORT output-folder
//
// The server is expected to hold "Main Forum", "Lounge" (forum 1) and a
// protected "Help Desk" (forum 2, password "secret", no templates of its own).
import { createRequire } from 'node:module';
import { join } from 'node:path';

import { findChromium, kChromiumArgs } from '../e2e/lib/visitor.mjs';

const require = createRequire(new URL('../e2e/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [base, out] = process.argv.slice(2);
if (!base || !out) {
  console.error('usage: node scripts/screenshots-pages.mjs BASE-URL OUTPUT-FOLDER');
  process.exit(2);
}

const kScreens = [
  { tag: '390', options: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true,
                           deviceScaleFactor: 2 } },
  { tag: '1280', options: { viewport: { width: 1280, height: 800 } } },
];

const kLongWord = 'Supercalifragilisticexpialidocious'.repeat(4);
const kLongUrl = 'https://example.com/a/very/long/path/' + 'segment-'.repeat(12) + 'end.html?q=1';

function form(fields) {
  return new URLSearchParams(fields).toString();
}

// A visitor driven over plain HTTP, so the chat pages have company.
async function post(path, fields) {
  const answer = await fetch(base + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: form(fields),
  });
  return answer.text();
}

async function backgroundVisitor(name, forum, messages) {
  const choice = await post('/USERLOGIN.X', { UserName: name, Email: `${name.toLowerCase()}@example.com`,
                                               City: 'Lisbon' });
  const id = /NAME="UniqueID" VALUE="([^"]*)"/i.exec(choice)?.[1];
  if (!id) throw new Error(`${name} could not log in`);
  await post('/Forum.X', { Message: 'X' + String(forum).padStart(4, '0'), UniqueID: id });
  for (const message of messages) await post('/Forum.X', { UniqueID: id, Message: message, PRIVATELIST: '' });
}

async function waitForServer() {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      if ((await fetch(base + '/palaverix/')).ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`no server at ${base}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function navigating(page, action) {
  await Promise.all([page.waitForNavigation(), action()]);
}

async function shoot(page, name, tag) {
  const file = join(out, `web-${name}-${tag}.png`);
  await page.screenshot({ path: file, fullPage: true });
  console.log(file);
}

async function pagesOn(browser, { tag, options }) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  // The browser test taps and checks that every control is in reach; the
  // pictures only need the pages reached, whatever the templates make of them.
  const press = (locator) => locator.evaluate((element) => element.click());
  const login = async (name) => {
    await page.goto(base + '/palaverix/');
    await page.fill('input[name="UserName"]', name);
    await navigating(page, () => press(page.locator('button[type="submit"]')));
  };
  const row = (forum) => page.locator(`tr:has(input[name="Message"][value="X${String(forum).padStart(4, '0')}"])`);

  await page.goto(base + '/palaverix/');
  await shoot(page, 'login', tag);
  await login(`Alice${tag}`);
  await shoot(page, 'forum-choice', tag);

  await navigating(page, () => press(row(0).locator('input[type="submit" i]')));
  await page.fill('[name="Message"]', 'Good morning! Anyone here from the Lounge?');
  await navigating(page, () => press(page.locator('input[value="Chat"]')));
  await page.fill('[name="Message"]', `${kLongWord} ${kLongUrl}`);
  await navigating(page, () => press(page.locator('input[value="Chat"]')));
  await shoot(page, 'chat-main', tag);

  await page.selectOption('select[name="NewForum"]', '1');
  await navigating(page, () => press(page.locator('input[value="Change Forum"]')));
  await shoot(page, 'chat-lounge', tag);

  await page.selectOption('select[name="NewForum"]', '2');
  await navigating(page, () => press(page.locator('input[value="Change Forum"]')));
  await shoot(page, 'refusal', tag);

  await login(`Alice${tag}b`);
  await row(2).locator('input[name="ForumPassword"]').fill('secret');
  await navigating(page, () => press(row(2).locator('input[type="submit" i]')));
  await shoot(page, 'chat-no-templates', tag);
  await context.close();
}

await waitForServer();
await backgroundVisitor('Bob', 0, ['Hi all, Bob here.', 'Has anyone tried the new release?']);
await backgroundVisitor('Carol', 0, ['Yes, works nicely on my phone.']);
await backgroundVisitor('Dave', 1, ['Lounge is open, coffee is on.']);
await backgroundVisitor('Erin', 1, []);
await backgroundVisitor('Frank', 2, ['Help Desk: ask away.']);
// The user list on the forum-choice page is rebuilt every five seconds.
await new Promise((r) => setTimeout(r, 5500));

// The settings name the server "localhost", so the chat pages' forms lead
// there; every other name stays unresolved, as in the browser tests.
const args = kChromiumArgs.map((arg) => (arg.startsWith('--host-resolver-rules=')
  ? `${arg}, EXCLUDE localhost` : arg));
const browser = await chromium.launch({ executablePath: findChromium(), args });
try {
  for (const screen of kScreens) await pagesOn(browser, screen);
} finally {
  await browser.close();
}
