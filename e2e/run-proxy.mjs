// The browser test of Palaverix behind nginx with TLS (proxy.test.mjs): the
// real server binary, nginx with the shipped site file and a certificate made
// for the run, Debian's Chromium through playwright-core.
//
//   node e2e/run-proxy.mjs path/to/palaverix
//
// Without playwright-core, Chromium, nginx or openssl the run is skipped with
// exit code 77, unless PALAVERIX_E2E_REQUIRED is set.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { after, before, describe } from 'node:test';

import { findNginx } from './lib/proxy.mjs';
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
const nginx = findNginx();
if (!nginx) skipOrFail('no nginx found (set NGINX, or install nginx-light)');
try {
  execFileSync('openssl', ['version'], { stdio: 'ignore' });
} catch {
  skipOrFail('no openssl found');
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skipOrFail('playwright-core is not installed (npm ci --prefix e2e)');
}

const { proxyTests } = await import('./proxy.test.mjs');

const kRunLimitMs = 90000;
setTimeout(() => {
  console.error(`e2e: the run took longer than ${kRunLimitMs / 1000} seconds`);
  process.exit(1);
}, kRunLimitMs).unref();

let browser;
const getBrowser = () => browser;

describe('Palaverix behind nginx in Chromium', () => {
  before(async () => {
    // The certificate is made for this run and trusted by nobody.
    browser = await chromium.launch({ executablePath: chromiumPath,
                                      args: [...kChromiumArgs, '--ignore-certificate-errors'] });
  });
  after(async () => {
    await browser?.close();
  });

  proxyTests(getBrowser, nginx);
});
