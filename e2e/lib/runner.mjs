// The start of every browser-test run: the server binary, Debian's Chromium
// and playwright-core are looked for (and whatever else the run needs), a
// limit is set on the whole run, and one browser is launched for the test
// groups, which get it through a function.
//
// What is missing skips the run with exit code 77, or fails it when
// PALAVERIX_E2E_REQUIRED is set.
import { existsSync } from 'node:fs';
import { after, before, describe } from 'node:test';

import { serverBinary } from './server.mjs';
import { findChromium, kChromiumArgs } from './visitor.mjs';

export function skipOrFail(reason) {
  console.error(`e2e: ${reason}`);
  process.exit(process.env.PALAVERIX_E2E_REQUIRED ? 1 : 77);
}

// Runs the groups of `title`: each of `groups` is called with the function
// that returns the browser. `needs` is called before playwright-core is
// loaded, to look for what else the run needs (calling skipOrFail when it
// is missing). `limitMs` bounds the whole run: a hang ends it as a failure.
// `chromiumArgs` go to the browser after the usual ones.
export async function runBrowserTests({ title, groups, limitMs, needs = () => {}, chromiumArgs = [] }) {
  const binary = serverBinary();
  if (!binary || !existsSync(binary)) skipOrFail(`no server binary at "${binary}"`);
  const chromiumPath = findChromium();
  if (!chromiumPath) skipOrFail('no Chromium found (set CHROMIUM or put chromium on PATH)');
  needs();
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch {
    skipOrFail('playwright-core is not installed (npm ci --prefix e2e)');
  }
  const testGroups = await groups();

  setTimeout(() => {
    console.error(`e2e: the run took longer than ${limitMs / 1000} seconds`);
    process.exit(1);
  }, limitMs).unref();

  let browser;
  const getBrowser = () => browser;

  describe(title, () => {
    before(async () => {
      browser = await chromium.launch({ executablePath: chromiumPath, args: [...kChromiumArgs, ...chromiumArgs] });
    });
    after(async () => {
      await browser?.close();
    });

    for (const group of testGroups) group(getBrowser);
  });
}
