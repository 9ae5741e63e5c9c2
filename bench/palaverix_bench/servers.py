"""The processes of a run: the palaverix servers under test, each in a
directory of its own with its settings, and the two nginx beside them."""

import random
import socket
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from .config import FORUM_SIZE, IDLE_LIMIT, MAX_MESSAGES, log
from .figures import parse_figures
from .report import Table


# Workload 2 once more with the rules for visitors' messages on: every post
# meets every check (a repeat, a word list of RULE_WORDS words and a few
# patterns, the links, the count of the minute and the gap), with limits
# that chatload's posts do not reach, so that the pages are those of the
# server without the rules and only the checks' cost shows.
RULES_ON = ("MaxMessagesPerMinute=1000000", "MaxMessagesPerMinutePerAddress=1000000", "MinSecondsBetweenMessages=0.001", "MaxLinksPerMessage=3")
RULE_WORDS = 200
RULE_PATTERNS = (r"re:(?i)buy\s+now", r"re:(?i)v[i1]agr[a4]", r"re:(?i)fr[e3]{2}\s+m[o0]ney",
                 r"re:https?://[^ ]*\.example\.invalid", r"re:(?i)c[a4]s[i1]n[o0]")


@dataclass(frozen=True)
class Subject:
    """A palaverix binary under test, with the settings lines it adds: they
    come first in each of its settings files, so that they count over the
    keys a workload sets (the first of two keys counts)."""
    key: str      # "ours", "io0" or "base": the prefix of its targets in a Series
    label: str    # its column's heading
    short: str    # its name in the heading of the ratio column
    binary: Path
    settings: tuple = ()


def free_port():
    """A loopback port that is free now, taken below the range the system
    hands out to outgoing connections: the load generators' and other
    programs' clients cannot take it before the server binds it."""
    try:
        low = int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    if low > 4096:
        for _ in range(100):
            port = random.randint(max(1024, low - 12000), low - 1)
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port))
                    return port
                except OSError:
                    continue
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Bench:
    """One run: its sizes, its temporary directory, the processes it
    started, the figures it keeps and the workloads that could not run."""

    def __init__(self, opts, sizes, subjects, chatload, work):
        self.opts = opts
        self.sizes = sizes
        self.subjects = subjects
        self.chatload_path = chatload
        self.work = work
        self.processes = []
        self.failed = []
        self.table = Table(subjects)
        self.raw = open(work / "figures.txt", "w")   # every measured line, for --keep
        self.www = work / "www"       # what both nginx serve
        self.peers = {}               # "nginx", "nginx4" -> Nginx
        self.profiles = []            # the summaries --perf wrote

    # -- bookkeeping

    def fail(self, what):
        self.failed.append(what)
        log(f"FAILED: {what}")

    def record(self, text):
        self.raw.write(text.rstrip("\n") + "\n")
        self.raw.flush()

    def start(self, args, cwd, output):
        with open(output, "ab") as out:
            p = subprocess.Popen(args, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def stop(self, p):
        if p in self.processes:
            self.processes.remove(p)
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in list(self.processes):
            self.stop(p)

    def chatload(self, *args, record=None):
        """Runs one chatload phase; its figures, or None when it failed."""
        done = subprocess.run([str(self.chatload_path), *map(str, args)],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        out = done.stdout.strip()
        if record:
            self.record(f"{record}: {out}")
        if done.returncode != 0:
            return None
        return parse_figures(out.splitlines()[-1]) if out else {}

    # -- servers

    def start_server(self, subject, name, forums, logging=False, forum_max=FORUM_SIZE, rules=False,
                     extra=()):
        """A palaverix in a directory of its own, answering on its port;
        None (with the failure noted) when it does not answer. With `rules`
        the rules for visitors' messages are on (RULES_ON, a word list)."""
        for _ in range(3):
            server = Server(self, subject, name, forums, logging, forum_max, rules, extra)
            if server.wait_until_answering():
                return server
            if server.alive():
                break   # running but not answering: no other port will help
            # Ended at start-up, for example because its port was taken
            # meanwhile: again on another port.
            log(f"{name}: the server ended at start-up (exit status {server.proc.returncode})")
            server.tail_log(3)
            self.stop(server.proc)
        self.fail(f"{name}: server did not start")
        server.tail_log(20)
        self.stop(server.proc)
        return None

    def write_settings(self, path, port, forums, logging, forum_max=FORUM_SIZE, extra=(), first=()):
        """Palaverix.INI for forums 0..forums-1 of forum_max visitors, with
        the extra plain keys, and the `first` lines ahead of every other
        key. Without logging it says "LogSettings=2" ("No Logs"); with it,
        the key is left out, as in a settings file written by hand, which
        selects "Log All User Transactions"."""
        lines = ["[Palaverix]", *first]
        if not logging:
            lines.append("LogSettings=2")
        lines += [
            f"PortNumber={port}",
            f"MaxMessages={MAX_MESSAGES}",
            f"HTMLPath={self.work}/templates",
            "LocalServerName=127.0.0.1",
            f"IdleLimit={IDLE_LIMIT}",
            # One load generator plays every visitor: no limits per address,
            # and the rules for visitors' messages off (but where `extra`
            # sets them: the first of two keys counts).
            "MaxVisitorsPerAddress=0",
            "MaxVisitorsPerNetwork=0",
            "MaxConnectionsPerAddress=0",
            *extra,
            "MaxMessagesPerMinute=0",
            "MaxMessagesPerMinutePerAddress=0",
            # The workloads ask for one visitor's page from many connections:
            # what they measure is the page, not the bound on a visitor.
            "MaxListensPerSecond=0",
            "MinSecondsBetweenMessages=0",
            "MaxLinksPerMessage=0",
            "[Forums]",
            f"ForumMax#000={forum_max:03d}",
            "ForumPassword#000=",
        ]
        for f in range(1, forums):
            lines += [f"Forum#{f:03d}=Forum {f}", f"ForumMax#{f:03d}={forum_max:03d}",
                      f"ForumPassword#{f:03d}="]
        lines.append("[LoginFields]")
        path.write_bytes("".join(line + "\r\n" for line in lines).encode())

    def start_nginx(self):
        """Both nginx, with one worker and with four; False when one does not answer."""
        self.www.mkdir()
        (self.www / "probe.html").write_text("probe\n")
        for key, workers in (("nginx", 1), ("nginx4", 4)):
            self.peers[key] = Nginx(self, key, workers)
            if not self.peers[key].start():
                return False
        return True

    def publish(self, name, data):
        """A file both nginx serve as /name."""
        (self.www / name).write_bytes(data)


class Server:
    """One palaverix process with its settings, log and figures in
    work/name; its transaction log, when it keeps one, lies there too."""

    def __init__(self, bench, subject, name, forums, logging, forum_max, rules=False, more=()):
        self.bench = bench
        self.subject = subject
        self.name = name
        self.dir = bench.work / name
        self.dir.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        extra = tuple(more)
        if rules:
            extra += RULES_ON
            words = [f"zq{i:03d}word" for i in range(RULE_WORDS)] + list(RULE_PATTERNS)
            (self.dir / "Palaverix.WORDS").write_bytes("".join(w + "\r\n" for w in words).encode())
        bench.write_settings(self.dir / "Palaverix.INI", self.port, forums, logging, forum_max, extra,
                             first=subject.settings)
        self.proc = bench.start([str(subject.binary)], self.dir, self.dir / "server.log")

    def alive(self):
        return self.proc.poll() is None

    def wait_until_answering(self):
        for _ in range(40):
            if not self.alive():
                return False
            if self.bench.chatload("fetch", "--port", self.port, "--path", "/palaverix/",
                                   "--out", self.dir / "login.html", "--wait", 0.5) is not None:
                return True
        return False

    def died(self, workload):
        """True (and the failure noted, once) when the server is gone."""
        if self.alive():
            return False
        if self.proc not in self.bench.processes:
            return True   # noted before, or stopped here
        self.bench.stop(self.proc)
        self.bench.fail(f"{workload}: the server died (exit status {self.proc.returncode}) during "
                        f"the workload (its log: {self.name}/server.log, kept with --keep)")
        self.tail_log(5)
        return True

    def tail_log(self, lines):
        try:
            text = (self.dir / "server.log").read_text(errors="replace").splitlines()
        except OSError:
            return
        for line in text[-lines:]:
            print(line, file=sys.stderr)

    def stop(self):
        self.bench.stop(self.proc)

    def cpu_ticks(self):
        """utime + stime in clock ticks."""
        fields = Path(f"/proc/{self.proc.pid}/stat").read_text().rpartition(")")[2].split()
        return int(fields[11]) + int(fields[12])

    def engine_ticks(self):
        """utime + stime of the engine's thread (the process's first) in
        clock ticks."""
        fields = (Path(f"/proc/{self.proc.pid}/task/{self.proc.pid}/stat").read_text()
                  .rpartition(")")[2].split())
        return int(fields[11]) + int(fields[12])

    def memory(self):
        """(VmRSS, VmHWM) in KiB."""
        status = {}
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            key, _, value = line.partition(":")
            status[key] = value.split()
        return int(status["VmRSS"][0]), int(status["VmHWM"][0])


NGINX_CONF = """\
worker_processes {workers};
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type text/html;
  client_body_temp_path {dir}/tmp/body;
  proxy_temp_path {dir}/tmp/proxy;
  fastcgi_temp_path {dir}/tmp/fastcgi;
  uwsgi_temp_path {dir}/tmp/uwsgi;
  scgi_temp_path {dir}/tmp/scgi;
  server {{
    listen 127.0.0.1:{port}{listen_options};
    root {www};
    location = /palaverix/ {{ try_files /login.html =404; }}
  }}
}}
"""


class Nginx:
    """nginx with a configuration of its own in work/key, serving work/www;
    with more than one worker each has its own listening socket
    (`reuseport`), as nginx is set up for load spread over cores."""

    def __init__(self, bench, key, workers):
        self.bench = bench
        self.workers = workers
        self.dir = bench.work / key

    def start(self):
        (self.dir / "tmp").mkdir(parents=True)
        self.port = free_port()
        conf = self.dir / "nginx.conf"
        conf.write_text(NGINX_CONF.format(dir=self.dir, www=self.bench.www, port=self.port,
                                          workers=self.workers,
                                          listen_options=" reuseport" if self.workers > 1 else ""))
        error_log = self.dir / "error.log"
        self.bench.start([self.bench.opts.nginx, "-e", str(error_log), "-p", str(self.dir),
                          "-c", str(conf)], self.dir, error_log)
        if self.bench.chatload("fetch", "--port", self.port, "--path", "/probe.html",
                               "--out", self.dir / "probe.out", "--wait", 10) is None:
            log(f"nginx ({self.workers} worker(s)) did not answer")
            print(error_log.read_text(errors="replace")[:2000], file=sys.stderr)
            return False
        return True

