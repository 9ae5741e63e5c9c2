// Starts the real Palaverix binary for a browser test: a fresh working
// directory with its own Palaverix.INI, a free port on the loopback address,
// the repository's templates, and a check of the server's output for
// sanitizer reports when it is stopped.
import { spawn } from 'node:child_process';
import { mkdtempSync, openSync, closeSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Program, freePort } from './process.mjs';

const repoRoot = fileURLToPath(new URL('../..', import.meta.url));
const templatesDir = join(repoRoot, 'templates');

// The binary under test: the first command-line argument, else PALAVERIX_BINARY.
export function serverBinary() {
  const given = process.argv[2] || process.env.PALAVERIX_BINARY || '';
  return given ? resolve(given) : '';
}

// The settings file as the server's own "&Save Settings" writes it: every line
// ends in CR LF. `forums` are the forums after "Main Forum", each
// { name, password, max } (max: the capacity, 20 when not given);
// `extraLines` follow the plain keys.
// "IoThreads=" with the value of PALAVERIX_TEST_IO_THREADS when that is set
// and the test's own lines do not set it: one run of the tests picks the
// socket layer's I/O threads for every server it starts.
function ioThreadsLines(extraLines) {
  const value = process.env.PALAVERIX_TEST_IO_THREADS;
  if (!value || extraLines.some((line) => line.includes('IoThreads='))) return [];
  return [`IoThreads=${value}`];
}

// The rules for visitors' messages are off unless a test's own lines set
// them: the visitors of these tests post faster than people do, all from
// 127.0.0.1.
const kRuleKeys = ['MaxMessagesPerMinute', 'MaxMessagesPerMinutePerAddress', 'MinSecondsBetweenMessages'];
function ruleLines(extraLines) {
  return kRuleKeys.filter((key) => !extraLines.some((line) => line.startsWith(`${key}=`))).map((key) => `${key}=0`);
}

function settingsText({ port, idleLimit, maxMessages, logSettings, chatBox = 0, forums, showHostName = 0,
                        extraLines = [] }) {
  // The header directory is written the operator's way, with "\" separators.
  const htmlPath = templatesDir.replace(/\//g, '\\') + '\\';
  const lines = [
    '[Palaverix]',
    `LogSettings=${logSettings}`,
    `PortNumber=${port}`,
    `MaxMessages=${maxMessages}`,
    `HTMLPath=${htmlPath}`,
    'LocalServerName=',
    `ShowHostName= ${showHostName}`,
    `IdleLimit=${idleLimit}`,
    'GMTAdjust=+0000',
    `ChatBox=${chatBox}`,
    'SocketCount=50',
    'FilterAllHTML=0',
    'NoFilterIMG=0',
    'NoFilterFONT=0',
    // Every visitor of these tests comes from 127.0.0.1, up to a hundred of
    // them logged in at once.
    'MaxVisitorsPerAddress=0',
    'MaxVisitorsPerNetwork=0',
    ...extraLines,
    ...ruleLines(extraLines),
    ...ioThreadsLines(extraLines),
    '[Forums]',
    'ForumMax#000=020',
    'ForumPassword#000=',
  ];
  forums.forEach((forum, i) => {
    const nnn = String(i + 1).padStart(3, '0');
    lines.push(`Forum#${nnn}=${forum.name}`, `ForumMax#${nnn}=${String(forum.max ?? 20).padStart(3, '0')}`,
               `ForumPassword#${nnn}=${forum.password || ''}`);
  });
  lines.push('[LoginFields]');
  return lines.map((line) => line + '\r\n').join('');
}

// Sends one GET and resolves with the whole answer, or rejects on a refused or
// silent connection.
function getOnce(port, path) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let answer = '';
    socket.setTimeout(2000, () => socket.destroy(new Error('no answer')));
    socket.on('connect', () => socket.write(`GET ${path} HTTP/1.0\r\n\r\n`));
    socket.on('data', (chunk) => { answer += chunk.toString('latin1'); });
    socket.on('end', () => resolve(answer));
    socket.on('error', reject);
  });
}

export class Server extends Program {
  constructor(proc, dir, port, logPath) {
    super(proc, dir);
    this.port = port;
    this.logPath = logPath;
    this.host = `127.0.0.1:${port}`;
    this.base = `http://${this.host}`;
  }

  log() {
    try { return readFileSync(this.logPath, 'latin1'); } catch { return ''; }
  }

  // Stops the server and throws if it died on its own or reported a
  // sanitizer finding. `keepDir`: its directory stays, for a start again.
  async stop({ keepDir = false } = {}) {
    const diedEarly = this.exited;
    await this.terminate();
    const log = this.log();
    if (!keepDir) this.removeDir();
    if (diedEarly) {
      throw new Error(`server ended by itself (${JSON.stringify(diedEarly)}); its output:\n${log}`);
    }
    if (/AddressSanitizer|LeakSanitizer|runtime error:/.test(log)) {
      throw new Error(`server reported a sanitizer finding:\n${log}`);
    }
  }
}

// Starts a server and waits until it serves the login page. `files` are
// written into its working directory first, name -> text; `env` adds
// variables to the server's environment (a test build's fault switches).
// `prepare(dir)` runs once the directory holds its files, before the start.
// `again` starts it afresh in the directory of an earlier one, stopped with
// keepDir, on its port, with the files it left.
export async function startServer({ idleLimit = 600, maxMessages = 100, logSettings = 0,
                                     chatBox = 0, forums = [], showHostName = 0, extraLines = [],
                                     files = {}, env = {}, prepare = async () => {}, again = null } = {}) {
  const binary = serverBinary();
  const dir = again ? again.dir : mkdtempSync(join(tmpdir(), 'palaverix-e2e-'));
  const port = again ? again.port : await freePort();
  if (!again) {
    for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text, 'latin1');
    writeFileSync(join(dir, 'Palaverix.INI'),
                  settingsText({ port, idleLimit, maxMessages, logSettings, chatBox, forums, showHostName,
                                 extraLines }),
                  { encoding: 'latin1', mode: 0o600 });
  }
  await prepare(dir);
  const logPath = join(dir, 'server.log');
  const logFd = openSync(logPath, 'w');
  const proc = spawn(binary, [], {
    cwd: dir,
    env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', ...env },
    stdio: ['ignore', logFd, logFd],
  });
  closeSync(logFd);
  const server = new Server(proc, dir, port, logPath);

  if (await server.cameUp(async () => (await getOnce(port, '/palaverix/')).startsWith('HTTP/1.0 200'))) {
    return server;
  }
  const log = server.log();
  await server.stop().catch(() => {});
  throw new Error(`server did not come up on port ${port}; its output:\n${log}`);
}
