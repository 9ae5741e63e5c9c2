// The operator's console in Chromium: the real server binary with a console
// password, the operator and visitors each in a browser context of their own.
//
//   node e2e/run-console.mjs path/to/palaverix
//
// Skipped (exit code 77) as e2e/run.mjs is, unless PALAVERIX_E2E_REQUIRED is set.
import { runBrowserTests } from './lib/runner.mjs';

await runBrowserTests({
  title: 'The operator\'s console in Chromium',
  limitMs: 240000,
  groups: async () => {
    const { consoleTests } = await import('./console.test.mjs');
    return [consoleTests];
  },
});
