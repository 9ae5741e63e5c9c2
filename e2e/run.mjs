// Browser tests of Palaverix: the real server binary, started afresh for each
// group of tests, driven by Debian's Chromium through playwright-core.
//
//   node e2e/run.mjs path/to/palaverix
//
// The binary may also be named by PALAVERIX_BINARY, the browser by CHROMIUM.
// Without playwright-core (e2e/node_modules) or Chromium the run is skipped
// with exit code 77, unless PALAVERIX_E2E_REQUIRED is set.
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

const { chatTests } = await import('./chat.test.mjs');
const { idleTests } = await import('./idle.test.mjs');
const { injectionTests } = await import('./injection.test.mjs');
const { textTests } = await import('./text.test.mjs');

// The whole run stays short; a hang ends it as a failure.
const kRunLimitMs = 150000;
setTimeout(() => {
  console.error(`e2e: the run took longer than ${kRunLimitMs / 1000} seconds`);
  process.exit(1);
}, kRunLimitMs).unref();

let browser;
const getBrowser = () => browser;

describe('Palaverix in Chromium', () => {
  before(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath, args: kChromiumArgs });
  });
  after(async () => {
    await browser?.close();
  });

  chatTests(getBrowser);
  idleTests(getBrowser);
  injectionTests(getBrowser);
  textTests(getBrowser);
});
