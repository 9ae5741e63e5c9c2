// The shipped pages and the operator's console checked by axe-core in
// Chromium (a11y.test.mjs), the real server binary as in run.mjs.
//
//   node e2e/run-a11y.mjs path/to/palaverix
//
// Skipped (exit code 77) as e2e/run.mjs is, unless PALAVERIX_E2E_REQUIRED is set.
import { runBrowserTests } from './lib/runner.mjs';

await runBrowserTests({
  title: 'The shipped pages under axe-core in Chromium',
  limitMs: 150000,
  groups: async () => {
    const { a11yTests } = await import('./a11y.test.mjs');
    return [a11yTests];
  },
});
