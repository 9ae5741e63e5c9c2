// The console's Overview in Chromium, right after start and after ten
// visitors came: its figures right, its charts of the last hour and the
// last day drawn with both axes named at 1280 and at 390 px, kept current
// by the page's script, and no finding of axe-core of impact critical or
// serious. The charts' "minute" is a second here (TestSampleMinuteMs=) and
// the sweep that samples runs five times a second, so the charts have
// points within seconds.
//
// Screenshots of both widths go to $PALAVERIX_OVERVIEW_SHOTS, or to a
// directory of their own whose path the test prints.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { assertAccessible, until } from './lib/checks.mjs';
import { freePort } from './lib/process.mjs';
import { serverBinary, startServer } from './lib/server.mjs';
import { navigating } from './lib/visitor.mjs';

const kPassword = 'tide table 19';
const kVisitors = 10;
const kFigure = /^\d{1,3}(,\d{3})*(\.\d+)?$/;

// A visitor who logs in, enters the Main Forum and says a word, as the
// login page's, the forum choice's and the chat page's forms send it.
async function visitorComes(server, name) {
  const post = (path, body) => fetch(`${server.base}${path}`, {
    method: 'POST', body, headers: { 'Content-Type': 'application/x-www-form-urlencoded' } });
  const login = await (await post('/USERLOGIN.X', `UserName=${encodeURIComponent(name)}`)).text();
  const id = /NAME="UniqueID" VALUE="([0-9A-Za-z]{8})"/i.exec(login)?.[1];
  assert.ok(id, `a UniqueID for ${name}: ${login.slice(0, 300)}`);
  const page = await (await post('/FORUM.X', `Message=X0000&UniqueID=${id}`)).text();
  assert.match(page, /Main Forum/, `${name} is in the Main Forum`);
  await post('/FORUM.X', `UniqueID=${id}&Message=ahoy&PRIVATELIST=`);
}

// What the page shows: the figures by row id, the visitors by forum, and
// of each chart its names, its axes and what it tells a reader.
function shown(page) {
  return page.evaluate(() => {
    const figures = {};
    for (const row of document.querySelectorAll('#figures tr[id]')) figures[row.id] = row.querySelector('td').textContent;
    const forums = {};
    for (const row of document.querySelectorAll('#figures h3:last-of-type + table tr')) {
      const cells = row.querySelectorAll('td');
      if (cells.length === 2) forums[cells[0].textContent] = cells[1].textContent;
    }
    const charts = [...document.querySelectorAll('#charts svg[role="img"]')].map((svg) => {
      const box = svg.getBoundingClientRect();
      const tick = svg.querySelector('text.tick');
      return {
        id: svg.id,
        name: svg.querySelector('title')?.textContent ?? '',
        desc: svg.querySelector('desc')?.textContent ?? '',
        labelled: svg.getAttribute('aria-labelledby') ?? '',
        unit: svg.querySelector('text.unit')?.textContent ?? '',
        time: svg.querySelector('text.time')?.textContent ?? '',
        ticks: [...svg.querySelectorAll('text.tick')].map((t) => t.textContent),
        tickHeight: tick ? tick.getBoundingClientRect().height : 0,
        left: box.left, right: box.right, width: box.width,
        marks: svg.querySelectorAll('path, circle').length,
      };
    });
    return { figures, forums, charts, minute: document.getElementById('charts')?.dataset.minute,
             scrollWidth: document.documentElement.scrollWidth, innerWidth: window.innerWidth };
  });
}

function assertCharts(charts, width) {
  // Six series, each over the last hour and the last day.
  assert.equal(charts.length, 12, `charts at ${width} px`);
  for (const c of charts) {
    assert.match(c.name, /, the last (hour|24 hours)$/, c.id);
    assert.ok(c.desc.length > 20, `${c.id} tells its figures: ${c.desc}`);
    assert.equal(c.labelled, `${c.id}-title ${c.id}-desc`);
    assert.match(c.unit, /\S/, `${c.id} names its unit`);
    assert.match(c.time, /^time, the last (hour|24 hours)$/, `${c.id} names its time axis`);
    assert.ok(c.ticks.length >= 2, `${c.id} marks the time: ${c.ticks}`);
    for (const t of c.ticks) assert.match(t, /^\d\d:\d\d(:\d\d)?$/, c.id);
    assert.ok(c.left >= 0 && c.right <= width + 0.5, `${c.id} lies at ${c.left}..${c.right} on ${width} px`);
    assert.ok(c.width >= 300, `${c.id} is ${c.width} px wide at ${width} px`);
    assert.ok(c.tickHeight >= 9, `${c.id}'s time marks are ${c.tickHeight} px high at ${width} px`);
  }
}

export function overviewTests(getBrowser) {
  describe('the Overview\'s figures and charts', () => {
    let server;
    let consolePort;
    let context;
    let page;
    const shots = process.env.PALAVERIX_OVERVIEW_SHOTS || mkdtempSync(join(tmpdir(), 'palaverix-overview-'));

    before(async () => {
      consolePort = await freePort();
      server = await startServer({
        forums: [{ name: 'Harbour' }],
        extraLines: [`OperatorPort=${consolePort}`, 'TestSweepPeriodMs=200', 'TestSampleMinuteMs=1000'],
        prepare: async (dir) => {
          const run = spawnSync(serverBinary(), ['--set-operator-password', '--workdir', dir],
                                { input: `${kPassword}\n`, encoding: 'latin1', timeout: 60000,
                                  env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
          assert.equal(run.status, 0, `--set-operator-password: ${run.stderr}`);
        },
      });
      context = await getBrowser().newContext({ viewport: { width: 1280, height: 900 } });
      page = await context.newPage();
      page.setDefaultTimeout(10000);
      const base = `http://127.0.0.1:${consolePort}`;
      await until('the console', async () => (await fetch(`${base}/operator/`)).status === 200);
      await page.goto(`${base}/operator/`);
      await page.fill('input[name="password"]', kPassword);
      await navigating(page, () => page.click('form[action$="/operator/signin"] button[type="submit"]'));
      await page.goto(`${base}/operator/`);
      console.log(`e2e: the Overview's screenshots go to ${shots}`);
    });
    after(async () => {
      await context?.close();
      await server?.stop();
    });

    test('right after start: every figure a number, nobody in, the charts drawn', async () => {
      const s = await shown(page);
      assert.equal(Object.keys(s.figures).length, 13, JSON.stringify(s.figures));
      for (const [id, figure] of Object.entries(s.figures)) assert.match(figure, kFigure, id);
      for (const id of ['CurrentVisitorCounter', 'TotalVisitorsCounter', 'PeakVisitorCount']) {
        assert.equal(s.figures[id], '0', id);
      }
      assert.deepEqual(s.forums, { 'Main Forum': '0', Harbour: '0', 'In no forum': '0' });
      assertCharts(s.charts, 1280);
      await page.screenshot({ path: join(shots, 'overview-start-1280.png'), fullPage: true });
      await assertAccessible(page, 'the Overview right after start');
    });

    test('after ten visitors came: the figures and the charts follow by themselves', async () => {
      const before = (await shown(page)).minute;
      for (let i = 1; i <= kVisitors; i++) await visitorComes(server, `Sailor${i}`);
      // No reload: the page's script puts the figures in place, and the
      // charts once a later minute is drawn.
      await until('the figures and the charts to follow', async () => {
        const s = await shown(page);
        const visitors = s.charts.find((c) => c.id === 'chart-visitors-hour');
        return s.figures.CurrentVisitorCounter === String(kVisitors) && s.minute !== before &&
               /Latest 10,/.test(visitors.desc);
      });
      const s = await shown(page);
      for (const [id, figure] of Object.entries(s.figures)) assert.match(figure, kFigure, id);
      assert.equal(s.figures.TotalVisitorsCounter, String(kVisitors));
      assert.equal(s.figures.PeakVisitorCount, String(kVisitors));
      assert.ok(Number(s.figures.TotalConnectionCounter.replace(/,/g, '')) >= 2 * kVisitors,
                s.figures.TotalConnectionCounter);
      assert.deepEqual(s.forums, { 'Main Forum': String(kVisitors), Harbour: '0', 'In no forum': '0' });
      assertCharts(s.charts, 1280);
      const hour = (id) => s.charts.find((c) => c.id === `chart-${id}-hour`);
      assert.match(hour('visitors').desc, /highest 10,/);
      assert.ok(hour('visitors').marks > 0 && hour('requests').marks > 0, 'lines drawn');
      assert.match(hour('requests').desc, /in requests\/s/);
      // Ten messages in the Main Forum, within the last hour.
      assert.match(hour('messages').desc, /highest [1-9]/);
      await page.screenshot({ path: join(shots, 'overview-1280.png'), fullPage: true });
      await assertAccessible(page, 'the Overview after ten visitors at 1280 px');

      await page.setViewportSize({ width: 390, height: 844 });
      const phone = await shown(page);
      assert.equal(phone.innerWidth, 390);
      assert.ok(phone.scrollWidth <= 390, `the page is ${phone.scrollWidth} px wide on a 390 px screen`);
      assertCharts(phone.charts, 390);
      await page.screenshot({ path: join(shots, 'overview-390.png'), fullPage: true });
      await page.locator('#charts-visitors').screenshot({ path: join(shots, 'overview-390-visitors.png') });
      await assertAccessible(page, 'the Overview after ten visitors at 390 px');
    });
  });
}
