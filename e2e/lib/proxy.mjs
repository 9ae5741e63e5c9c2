// nginx in front of a Palaverix server for a browser test: the shipped site
// file contrib/nginx-palaverix.conf, moved to free loopback ports and given a
// self-signed certificate made by openssl for the run, in a temporary
// directory of its own (configuration, certificate, logs, nginx's temporary
// files), nginx in the foreground.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = fileURLToPath(new URL('../..', import.meta.url));
export const kSiteFile = join(repoRoot, 'contrib', 'nginx-palaverix.conf');

// The visitor's address as nginx is to see it. The browser connects from
// 127.0.0.1, the proxy's own address, so nginx is told to take the visitor's
// address from this request header instead (its real-IP module, as behind a
// load balancer): what Palaverix then shows can only have come from nginx's
// X-Forwarded-For.
export const kClientHeader = 'X-Test-Client';

// nginx, the command.
export function findNginx() {
  for (const path of [process.env.NGINX, '/usr/sbin/nginx']) {
    if (path) {
      try {
        execFileSync(path, ['-v'], { stdio: 'ignore' });
        return path;
      } catch {
        // not this one
      }
    }
  }
  return '';
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.unref();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Replaces `from` by `to` in the site file's text; the file must hold it.
function replaceIn(text, from, to) {
  if (!text.includes(from)) throw new Error(`${kSiteFile} no longer holds "${from}"`);
  return text.replace(from, to);
}

function siteText({ httpPort, tlsPort, upstreamPort, cert, key }) {
  let site = readFileSync(kSiteFile, 'utf8');
  site = replaceIn(site, 'server 127.0.0.1:8001;', `server 127.0.0.1:${upstreamPort};`);
  site = replaceIn(site, 'listen 80;', `listen 127.0.0.1:${httpPort};`);
  site = replaceIn(site, 'listen [::]:80;', '');
  site = replaceIn(site, 'listen 443 ssl;', `listen 127.0.0.1:${tlsPort} ssl;`);
  site = replaceIn(site, 'listen [::]:443 ssl;', '');
  site = replaceIn(site, '/etc/letsencrypt/live/chat.example.org/fullchain.pem', cert);
  site = replaceIn(site, '/etc/letsencrypt/live/chat.example.org/privkey.pem', key);
  site = replaceIn(site, 'ssl_protocols TLSv1.2 TLSv1.3;',
                   `ssl_protocols TLSv1.2 TLSv1.3;\n    set_real_ip_from 127.0.0.1;\n` +
                   `    real_ip_header ${kClientHeader};`);
  return site;
}

// One https GET that ignores the certificate; resolves with the status.
function probe(port) {
  return new Promise((resolve, reject) => {
    const request = https.get({ host: '127.0.0.1', port, path: '/palaverix/', rejectUnauthorized: false,
                                timeout: 2000 }, (answer) => {
      answer.resume();
      answer.on('end', () => resolve(answer.statusCode));
    });
    request.on('timeout', () => request.destroy(new Error('no answer')));
    request.on('error', reject);
  });
}

export class Proxy {
  constructor(proc, dir, httpPort, tlsPort) {
    this.proc = proc;
    this.dir = dir;
    this.httpPort = httpPort;
    this.tlsPort = tlsPort;
    // What a Visitor needs of the site it visits.
    this.host = `127.0.0.1:${tlsPort}`;
    this.base = `https://${this.host}`;
    this.exited = null;
    this.gone = new Promise((resolve) => {
      proc.on('exit', (code, signal) => { this.exited = { code, signal }; resolve(); });
      proc.on('error', (error) => { this.exited = { error: error.message }; resolve(); });
    });
  }

  log() {
    try { return readFileSync(join(this.dir, 'error.log'), 'latin1'); } catch { return ''; }
  }

  async stop() {
    if (!this.exited) {
      this.proc.kill('SIGTERM');
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
      await this.gone;
      clearTimeout(timer);
    }
    if (!process.env.PALAVERIX_E2E_KEEP) rmSync(this.dir, { recursive: true, force: true });
  }
}

// Starts nginx in front of the Palaverix server on `upstreamPort` and waits
// until it answers over https.
export async function startProxy({ nginx, upstreamPort }) {
  const dir = mkdtempSync(join(tmpdir(), 'palaverix-e2e-proxy-'));
  // nginx's workers may run as another user; they read nothing here but
  // their temporary directories, which nginx makes itself.
  chmodSync(dir, 0o755);
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
                           '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                           '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const httpPort = await freePort();
  const tlsPort = await freePort();
  writeFileSync(join(dir, 'palaverix.conf'), siteText({ httpPort, tlsPort, upstreamPort, cert, key }));
  writeFileSync(join(dir, 'nginx.conf'), [
    'worker_processes 1;',
    'daemon off;',
    `pid ${join(dir, 'nginx.pid')};`,
    `error_log ${join(dir, 'error.log')} warn;`,
    'events { worker_connections 256; }',
    'http {',
    '  access_log off;',
    `  client_body_temp_path ${join(dir, 'tmp-body')};`,
    `  proxy_temp_path ${join(dir, 'tmp-proxy')};`,
    `  fastcgi_temp_path ${join(dir, 'tmp-fastcgi')};`,
    `  uwsgi_temp_path ${join(dir, 'tmp-uwsgi')};`,
    `  scgi_temp_path ${join(dir, 'tmp-scgi')};`,
    `  include ${join(dir, 'palaverix.conf')};`,
    '}',
    '',
  ].join('\n'));
  const proc = spawn(nginx, ['-e', join(dir, 'error.log'), '-p', dir, '-c', join(dir, 'nginx.conf')],
                     { stdio: ['ignore', 'ignore', 'inherit'] });
  const proxy = new Proxy(proc, dir, httpPort, tlsPort);
  const deadline = Date.now() + 20000;
  for (;;) {
    if (proxy.exited) break;
    try {
      if ((await probe(tlsPort)) === 200) return proxy;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  const log = proxy.log();
  await proxy.stop();
  throw new Error(`nginx did not come up on port ${tlsPort}; its log:\n${log}`);
}
