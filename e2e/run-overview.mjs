// The console's Overview in Chromium (overview.test.mjs): its figures and
// its charts, on the real server binary as in run.mjs.
//
//   node e2e/run-overview.mjs path/to/palaverix
//
// Skipped (exit code 77) as e2e/run.mjs is, unless PALAVERIX_E2E_REQUIRED is set.
import { runBrowserTests } from './lib/runner.mjs';

await runBrowserTests({
  title: 'The console\'s Overview in Chromium',
  limitMs: 90000,
  groups: async () => {
    const { overviewTests } = await import('./overview.test.mjs');
    return [overviewTests];
  },
});
