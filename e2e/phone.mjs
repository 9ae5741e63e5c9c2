// The shipped pages on a phone-sized touch screen (phone.test.mjs): the real
// server binary driven by Debian's Chromium through playwright-core, as in
// run.mjs.
//
//   node e2e/phone.mjs path/to/palaverix
//
// Skipped with exit code 77 without playwright-core or Chromium, unless
// PALAVERIX_E2E_REQUIRED is set.
import { existsSync } from 'node:fs';
import { after, before, describe } from 'node:test';

import { serverBinary } from './lib/server.mjs';
import { findChromium, kChromiumArgs } from './lib/visitor.mjs';

function skipOrFail(reason) {
  console.error(`e2e: ${reason}`);
  process.exit(process.env.PALAVERIX_E2E_REQUIRED ? 1 : 77);
}

const binary = serverBinary();
if (!binary || !existsSync(binary)) skipOrFail(`no server binary at "${binary}"`);
const chromiumPath = findChromium();
if (!chromiumPath) skipOrFail('no Chromium found (set CHROMIUM or put chromium on PATH)');
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skipOrFail('playwright-core is not installed (npm ci --prefix e2e)');
}

const { phoneTests } = await import('./phone.test.mjs');

// The whole run stays short; a hang ends it as a failure.
const kRunLimitMs = 200000;
setTimeout(() => {
  console.error(`e2e: the run took longer than ${kRunLimitMs / 1000} seconds`);
  process.exit(1);
}, kRunLimitMs).unref();

let browser;
const getBrowser = () => browser;

describe('Palaverix on a phone in Chromium', () => {
  before(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath, args: kChromiumArgs });
  });
  after(async () => {
    await browser?.close();
  });

  phoneTests(getBrowser);
});
