// What the programs a browser test starts (the server, nginx) have in
// common: a free loopback port to listen on, a directory of their own, an
// end by SIGTERM (SIGKILL when that is not enough), and a wait until they
// answer.
import { readFileSync, rmSync } from 'node:fs';
import net from 'node:net';

// A port free on every address, chosen below the system's ephemeral ports so
// that no client connection of a test running beside this one takes it
// before the program binds it.
export async function freePort() {
  let ephemeralLow = 32768;
  try {
    ephemeralLow = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]) || 32768;
  } catch {}
  const low = 10000;
  const high = ephemeralLow > low + 1000 ? ephemeralLow : 32768;
  for (let attempt = 0; attempt < 200; attempt++) {
    const port = low + Math.floor(Math.random() * (high - low));
    // Chromium refuses to load a page from 10080 (ERR_UNSAFE_PORT), the one
    // port of its blocked list within the range.
    if (port === 10080) continue;
    const free = await new Promise((resolve) => {
      const probe = net.createServer();
      probe.unref();
      probe.on('error', () => resolve(false));
      probe.listen({ port, exclusive: true }, () => probe.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error('no free TCP port below the ephemeral range');
}

// Programs still running; a run that ends early must not leave them behind.
const running = new Set();
process.on('exit', () => {
  for (const proc of running) proc.kill('SIGKILL');
});

// A started program `proc` and its directory `dir`; `exited` tells how it
// ended ({ code, signal } or { error }), null while it runs.
export class Program {
  constructor(proc, dir) {
    this.proc = proc;
    this.dir = dir;
    this.exited = null;
    running.add(proc);
    this.gone = new Promise((resolve) => {
      proc.on('exit', (code, signal) => { this.exited = { code, signal }; resolve(); });
      proc.on('error', (error) => { this.exited = { error: error.message }; resolve(); });
    });
    this.gone.then(() => running.delete(proc));
  }

  // Ends the program unless it has ended, and waits for its end.
  async terminate() {
    if (this.exited) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.gone;
    clearTimeout(timer);
  }

  // Removes its directory, unless PALAVERIX_E2E_KEEP is set.
  removeDir() {
    if (!process.env.PALAVERIX_E2E_KEEP) rmSync(this.dir, { recursive: true, force: true });
  }

  // Calls `answers` every 100 ms until it resolves true, for 20 seconds at
  // the most (a rejection counts as not yet); false when the program ended
  // first or the time ran out.
  async cameUp(answers) {
    const deadline = Date.now() + 20000;
    for (;;) {
      if (this.exited) return false;
      try {
        if (await answers()) return true;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) return false;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}
