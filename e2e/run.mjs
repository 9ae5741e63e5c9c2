// Browser tests of Palaverix: the real server binary, started afresh for each
// group of tests, driven by Debian's Chromium through playwright-core.
//
//   node e2e/run.mjs path/to/palaverix
//
// The binary may also be named by PALAVERIX_BINARY, the browser by CHROMIUM.
// Without playwright-core (e2e/node_modules) or Chromium the run is skipped
// with exit code 77, unless PALAVERIX_E2E_REQUIRED is set.
import { runBrowserTests } from './lib/runner.mjs';

await runBrowserTests({
  title: 'Palaverix in Chromium',
  limitMs: 300000,
  groups: async () => {
    const { chatTests } = await import('./chat.test.mjs');
    const { idleTests } = await import('./idle.test.mjs');
    const { injectionTests } = await import('./injection.test.mjs');
    const { textTests } = await import('./text.test.mjs');
    const { rulesTests } = await import('./rules.test.mjs');
    const { liveRefreshTests } = await import('./live.test.mjs');
    const { realtimeTests } = await import('./realtime.test.mjs');
    return [chatTests, idleTests, injectionTests, textTests, rulesTests, liveRefreshTests, realtimeTests];
  },
});
