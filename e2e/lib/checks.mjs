// What the browser tests wait for and check alike: a condition polled with
// a bound, and axe-core's findings on a page.
import assert from 'node:assert/strict';

import { AxeBuilder } from '@axe-core/playwright';

const kBlocking = new Set(['critical', 'serious']);

// Polls `answers` every 100 ms, for 20 s at the most, until it resolves true.
export async function until(what, answers) {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      if (await answers()) return;
    } catch {
      // not answering yet
    }
    if (Date.now() > deadline) assert.fail(`waited 20 s for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The findings of impact critical or serious on the page as it stands, one
// line each: the rule, its impact and the elements, so that a failure says
// what to mend.
async function blockingFindings(page) {
  const results = await new AxeBuilder({ page }).analyze();
  return results.violations
    .filter((v) => kBlocking.has(v.impact))
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n` +
                v.nodes.map((n) => `    ${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`).join('\n'));
}

// Fails when axe-core finds anything of impact critical or serious.
export async function assertAccessible(page, what) {
  const findings = await blockingFindings(page);
  assert.deepEqual(findings, [], `${what} (${page.url()}):\n${findings.join('\n')}`);
}
