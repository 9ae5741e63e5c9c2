// The browser test of Palaverix behind nginx with TLS (proxy.test.mjs): the
// real server binary, nginx with the shipped site file and a certificate made
// for the run, Debian's Chromium through playwright-core.
//
//   node e2e/run-proxy.mjs path/to/palaverix
//
// Without playwright-core, Chromium, nginx or openssl the run is skipped with
// exit code 77, unless PALAVERIX_E2E_REQUIRED is set.
import { execFileSync } from 'node:child_process';

import { findNginx } from './lib/proxy.mjs';
import { runBrowserTests, skipOrFail } from './lib/runner.mjs';

let nginx;

await runBrowserTests({
  title: 'Palaverix behind nginx in Chromium',
  limitMs: 90000,
  needs: () => {
    nginx = findNginx();
    if (!nginx) skipOrFail('no nginx found (set NGINX, or install nginx-light)');
    try {
      execFileSync('openssl', ['version'], { stdio: 'ignore' });
    } catch {
      skipOrFail('no openssl found');
    }
  },
  // The certificate is made for this run and trusted by nobody.
  chromiumArgs: ['--ignore-certificate-errors'],
  groups: async () => {
    const { proxyTests } = await import('./proxy.test.mjs');
    return [(getBrowser) => proxyTests(getBrowser, nginx)];
  },
});
