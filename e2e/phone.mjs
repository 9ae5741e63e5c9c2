// The shipped pages on a phone-sized touch screen (phone.test.mjs): the real
// server binary driven by Debian's Chromium through playwright-core, as in
// run.mjs.
//
//   node e2e/phone.mjs path/to/palaverix
//
// Skipped with exit code 77 without playwright-core or Chromium, unless
// PALAVERIX_E2E_REQUIRED is set.
import { runBrowserTests } from './lib/runner.mjs';

await runBrowserTests({
  title: 'Palaverix on a phone in Chromium',
  limitMs: 200000,
  groups: async () => {
    const { phoneTests } = await import('./phone.test.mjs');
    return [phoneTests];
  },
});
