#!/usr/bin/env python3
"""The benchmarks, in one command.

  bench/run.py                    the full bench (a few minutes, at most 15)
  bench/run.py --smoke            a few seconds per workload, to see that it runs
  bench/run.py --baseline OLD     the same with a second palaverix binary
                                  measured beside the first, round by round
                                  (at most 25 minutes)

It builds a release binary into build/bench-release, starts Palaverix
twice (with its default IoThreads, and the same binary with "IoThreads=0" in
its settings: every socket on the engine's thread), nginx with one worker and
nginx with four (`reuseport`), access log off, on free loopback ports, each
with a configuration of its own in a temporary directory, runs the workloads
with the servers measured alternately, and prints one Markdown table of the
medians over several rounds. Each ratio is the median of the per-round
ratios. The table says which load generator each figure comes from: ab and
bench/chatload run on one thread (chatload tops out near 23 000 requests/s),
wrk on several; all three open one connection per request.

Workloads (the numbers --only takes):
  1  login page: GET /palaverix/ with ab and with wrk, beside nginx with one
     and with four workers serving the same bytes
  2  chat: visitors post and "Listen" (bench/chatload), once with "No Logs",
     once with the default logging ("Log All User Transactions") and once
     with "No Logs" and the rules for visitors' messages on (a word list,
     limits that no post reaches), beside nginx serving a static file of the
     chat page's size
  3  scaling: time per chat request with 10 to 9900 visitors logged in
  4  memory: resident memory after start-up, then its peak with 9900
     visitors and every forum's history full
  5  idle: CPU time of a server nobody connects to
  6  "Listen" of one participant in a forum of 100 with a full history of
     long messages (after the first Listen a page shows no new message: it
     is the participants list, about 26 KB), with wrk and chatload, beside
     nginx (one worker) serving the very page as a static file
  7  "Listen" of one participant in a forum of 1000 visitors (a page of
     about 190 KB), with wrk and chatload: the default IoThreads beside
     IoThreads=0, and nginx (one worker) serving the page
  8  1000 visitors refreshing by themselves every 5 s: each open chat page's
     script sends its background "Listen" (the request as Chromium sends the
     script's fetch) at that rate, "Show All Messages" ticked as we ship it,
     in 11 forums with full histories; the rate served and the 99th
     percentile beside nginx (one worker) serving the same page at the same
     rate (a load generator of ours, at a fixed rate)
  10 1000 visitors waiting in one forum, 10 messages a second from 10
     senders: each visitor keeps one waiting "Listen" open (POST
     /palaverix/wait); the arrival of every message at every visitor, from
     the press to the answer (50th and 99th percentile), messages lost or
     come twice, the engine's thread's share of a core and the resident
     memory; beside the same visitors each sending a "Listen" every 5 s
     (bench/chatload arrivals; one run per round)
  9  accept path: the login page and the "Listen" of workload 6 (about
     26 KB) with wrk -t8 at -c50 and -c200, on Palaverix with the default
     pool (SocketCount=50) and with SocketCount=250, beside nginx with one
     and with four workers (`reuseport`)

With --baseline every workload runs on a second binary too, all measured in
turn in every round; the table gets the baseline's column and the ratio
Palaverix / baseline (median of the per-round ratios, lowest and highest in
brackets). The IoThreads=0 column is shown the same way.

With --perf the default-IoThreads server is recorded with `perf record -g`
during one extra wrk run of workloads 1, 6, 7 and 9 (its login page at -c200,
SocketCount=250) after their rounds; the
summaries (the engine's thread and the I/O threads, kernel and user space,
the top symbols of each) are printed and written into the temporary
directory, which is then kept.

It exits non-zero only when a workload could not run at all; figures that
miss a goal are shown in the table, not treated as failures.
"""

import argparse
import math
import os
import platform
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

CONCURRENCY = 50    # requests in flight
# wrk's threads: enough to keep several server threads busy, leaving cores
# to the servers.
WRK_THREADS = max(2, min(4, (os.cpu_count() or 2) // 3))
ACTIVE = 10         # scaling: the visitors whose requests are timed
IDLE_LIMIT = 3600   # nobody times out during the run
MAX_MESSAGES = 25
FORUM_SIZE = 99
SCALE_FORUMS = 101  # every scaling server: forum 0 for the timed visitors, 100 of 99
LISTEN_SMALL = 100  # workload 6: participants of the forum
LISTEN_BYTES = 300  # workload 6: the least length of each message in its history
NAN = float("nan")
# Workload 2 once more with the rules for visitors' messages on: every post
# meets every check (a repeat, a word list of RULE_WORDS words and a few
# patterns, the links, the count of the minute and the gap), with limits
# that chatload's posts do not reach, so that the pages are those of the
# server without the rules and only the checks' cost shows.
RULES_ON = ("MaxMessagesPerMinute=1000000", "MaxMessagesPerMinutePerAddress=1000000", "MinSecondsBetweenMessages=0.001", "MaxLinksPerMessage=3")
RULE_WORDS = 200
RULE_PATTERNS = (r"re:(?i)buy\s+now", r"re:(?i)v[i1]agr[a4]", r"re:(?i)fr[e3]{2}\s+m[o0]ney",
                 r"re:https?://[^ ]*\.example\.invalid", r"re:(?i)c[a4]s[i1]n[o0]")
RULES_GOAL = 0.97   # the rules cost under 3 % of the rate


@dataclass(frozen=True)
class Sizes:
    rounds: int
    ab_seconds: float       # one ab run on the login page
    chat_seconds: float     # one measured chat run
    chat_warmup: float      # the first chat run, which fills the histories
    scale_seconds: float
    scale_counts: tuple
    mem_visitors: int
    chat_forums: int        # of 99 visitors each
    idle_seconds: float
    wrk_seconds: int        # one wrk run (wrk takes whole seconds)
    listen_seconds: float   # one chatload run of workloads 6 and 7
    listen_visitors: int    # workload 7: visitors in the forum
    time_limit: int         # the whole run, in seconds
    refresh_visitors: int = 1000    # workload 8: open chat pages
    refresh_seconds: float = 20     # workload 8: one measured run
    arrival_visitors: int = 1000    # workload 10: waiting visitors
    arrival_seconds: float = 15     # workload 10: messages posted in one run


SMOKE = Sizes(rounds=1, ab_seconds=1, chat_seconds=1, chat_warmup=2, scale_seconds=1,
              scale_counts=(10, 100, 300), mem_visitors=300, chat_forums=2,
              idle_seconds=6, wrk_seconds=1, listen_seconds=1, listen_visitors=300,
              time_limit=270, refresh_visitors=200, refresh_seconds=5,
              arrival_visitors=100, arrival_seconds=3)   # bench_smoke's CTest timeout is 300
FULL = Sizes(rounds=5, ab_seconds=3, chat_seconds=5, chat_warmup=6, scale_seconds=3,
             scale_counts=(10, 100, 1000, 9900), mem_visitors=9900, chat_forums=10,
             idle_seconds=60, wrk_seconds=3, listen_seconds=3, listen_visitors=1000,
             time_limit=1200, refresh_seconds=15)
BASELINE_FULL_LIMIT = 2000  # two binaries take about twice as long


class TimeUp(BaseException):
    """The run's time limit has passed."""


class Stopped(BaseException):
    """The run was interrupted (SIGINT or SIGTERM)."""


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Figures: per-round values, medians and ratios.

def is_number(x):
    return x is not None and not math.isnan(x)


def median(values):
    values = [v for v in values if is_number(v)]
    return statistics.median(values) if values else NAN


def ratio(a, b):
    return a / b if is_number(a) and is_number(b) and b != 0 else NAN


def fmt(x, digits=1):
    return f"{x:.{digits}f}" if is_number(x) else "n/a"


def goal_met(x, op, limit):
    if not is_number(x):
        return "n/a"
    return "yes" if (x >= limit if op == ">=" else x <= limit) else "**no**"


class Series:
    """One figure of several targets (servers), round by round."""

    def __init__(self):
        self.values = {}   # target -> {round: value}

    def add(self, target, rnd, value):
        self.values.setdefault(target, {})[rnd] = value

    def drop(self, target):
        """Forgets a target whose figures no longer count (its server died)."""
        self.values.pop(target, None)

    def median(self, target):
        return median(self.values.get(target, {}).values())

    def ratios_by_round(self, a, b):
        """{round: a / b} over the rounds both were measured in."""
        va, vb = self.values.get(a, {}), self.values.get(b, {})
        return {k: ratio(va[k], vb[k]) for k in sorted(va)
                if k in vb and is_number(ratio(va[k], vb[k]))}

    def ratios(self, a, b):
        return list(self.ratios_by_round(a, b).values())

    def ratio(self, a, b):
        return median(self.ratios(a, b))


def fmt_spread(ratios, digits=2):
    """A median ratio with the lowest and highest in brackets."""
    if not ratios:
        return "n/a"
    text = fmt(median(ratios), digits)
    if len(ratios) > 1:
        text += f" ({fmt(min(ratios), digits)}–{fmt(max(ratios), digits)})"
    return text


def parse_figures(line):
    """The key=value figures of one chatload line; numbers as floats."""
    figures = {}
    for word in line.split():
        key, _, value = word.partition("=")
        try:
            figures[key] = float(value)
        except ValueError:
            figures[key] = value
    return figures


def rotated(items, rnd):
    """items, starting at a different one each round."""
    k = rnd % len(items) if items else 0
    return items[k:] + items[:k]


def round_order(groups, rnd):
    """The targets of one round: the groups rotated from round to round, the
    members of a group (the same server on the two binaries) side by side,
    in turn first, so that a comparison between them meets the same
    neighbours' load."""
    order = []
    for group in rotated(groups, rnd):
        order += group[::-1] if rnd % 2 else group
    return order


# ---------------------------------------------------------------------------
# The table.

@dataclass
class Row:
    """One line of the table: cells by column key (a subject's or a peer's
    key, "vs_" + a subject's key, "ratio", "ratio4")."""
    workload: str
    generator: str = ""
    cells: dict = field(default_factory=dict)
    goal: str = ""
    met: str = ""


PEERS = (("nginx", "nginx, 1 worker", "ratio", "Ratio"),
         ("nginx4", "nginx, 4 workers", "ratio4", "Ratio to 4 workers"))


class Table:
    def __init__(self, subjects):
        self.subjects = subjects   # the first is Palaverix ("ours")
        self.rows = []

    def add(self, row):
        self.rows.append(row)

    def others(self):
        return self.subjects[1:]

    def subject_cells(self, row, values, digits, ratios=None):
        """Palaverix's figure and each other subject's beside it, with the
        ratio Palaverix / subject: values maps subject key to a figure;
        ratios, where given, maps it to the per-round ratios."""
        row.cells["ours"] = fmt(values.get("ours", NAN), digits)
        for subject in self.others():
            row.cells[subject.key] = fmt(values.get(subject.key, NAN), digits)
            if ratios is not None:
                row.cells["vs_" + subject.key] = fmt_spread(ratios.get(subject.key, []))
            else:
                row.cells["vs_" + subject.key] = fmt(
                    ratio(values.get("ours", NAN), values.get(subject.key, NAN)), 2)

    def compared(self, workload, generator, series, digits, suffix="", peers=("nginx",),
                 goals=()):
        """A row of one figure: every subject (target key + suffix) and the
        peers, with the ratios of the rounds. goals: (text, op, limit,
        against) on the ratio of Palaverix to the target `against` (a peer,
        or a subject's key, suffixed like ours)."""
        ours = "ours" + suffix
        row = Row(workload, generator)
        self.subject_cells(row, {s.key: series.median(s.key + suffix) for s in self.subjects},
                           digits, {s.key: series.ratios(ours, s.key + suffix) for s in self.others()})
        for peer, _, ratio_key, _ in PEERS:
            if peer in peers:
                row.cells[peer] = fmt(series.median(peer), digits)
                row.cells[ratio_key] = fmt(series.ratio(ours, peer), 2)
        texts, met = [], []
        for text, op, limit, against in goals:
            target = against if against in {p[0] for p in PEERS} else against + suffix
            texts.append(text)
            met.append(goal_met(series.ratio(ours, target), op, limit))
        row.goal, row.met = "; ".join(texts), "; ".join(met)
        self.add(row)

    def columns(self):
        cols = [("ours", "Palaverix")]
        for subject in self.others():
            cols += [(subject.key, subject.label), ("vs_" + subject.key, f"Palaverix / {subject.short}")]
        for peer, label, ratio_key, ratio_label in PEERS:
            cols += [(peer, label), (ratio_key, ratio_label)]
        return cols

    def print(self):
        cores = os.cpu_count()
        print()
        # The server's default: one I/O thread fewer than the cores, at most 8.
        default = max(0, min((cores or 1) - 1, 8))
        print(f"Side by side on {cores} cores (os.cpu_count): Palaverix with its default IoThreads "
              f"({default} here) and with IoThreads=0 in its settings, nginx with 1 and with 4 "
              "workers.")
        print()
        cols = self.columns()
        head = [f"Workload ({cores} cores)", "Generator"] + [label for _, label in cols] + ["Goal", "Met"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        # In the order of the workloads' numbers, whatever order they ran in.
        for r in sorted(self.rows, key=lambda row: int(row.workload.split(".")[0])):
            cells = [r.workload, r.generator] + [r.cells.get(key, "") for key, _ in cols]
            cells += [r.goal, r.met]
            print("| " + " | ".join(cells) + " |")


# ---------------------------------------------------------------------------
# Processes.

@dataclass(frozen=True)
class Subject:
    """A palaverix binary under test, with the settings lines it adds."""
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

    def write_settings(self, path, port, forums, logging, forum_max=FORUM_SIZE, extra=()):
        """Palaverix.INI for forums 0..forums-1 of forum_max visitors, with
        the extra plain keys. Without logging it says "LogSettings=2" ("No
        Logs"); with it, the key is left out, as in a settings file written
        by hand, which selects "Log All User Transactions"."""
        lines = ["[Palaverix]"]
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
        extra = tuple(subject.settings) + tuple(more)
        if rules:
            extra += RULES_ON
            words = [f"zq{i:03d}word" for i in range(RULE_WORDS)] + list(RULE_PATTERNS)
            (self.dir / "Palaverix.WORDS").write_bytes("".join(w + "\r\n" for w in words).encode())
        bench.write_settings(self.dir / "Palaverix.INI", self.port, forums, logging, forum_max, extra)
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


# ---------------------------------------------------------------------------
# Load generators.

def ab_run(bench, port, seconds):
    """One ab run on the login page: (requests/s of good answers, p99 ms, failures)."""
    out, csv = bench.work / "ab.out", bench.work / "ab.csv"
    with open(out, "w") as f:
        done = subprocess.run(["ab", "-q", "-r", "-t", str(seconds), "-n", "10000000",
                               "-c", str(CONCURRENCY), "-e", str(csv),
                               f"http://127.0.0.1:{port}/palaverix/"],
                              stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    text = out.read_text(errors="replace")
    if done.returncode != 0:
        print("\n".join(text.splitlines()[-5:]), file=sys.stderr)
        return NAN, NAN, 0

    def number(label):
        for line in text.splitlines():
            if line.startswith(label):
                return float(line[len(label):].split()[0])
        return 0.0

    complete, taken = number("Complete requests:"), number("Time taken for tests:")
    # ab counts the failures among the complete requests.
    failed = int(number("Failed requests:") + number("Non-2xx responses:"))
    rps = (complete - failed) / taken if taken > 0 and complete > failed else NAN
    p99 = NAN
    for line in csv.read_text().splitlines():
        if line.startswith("99,"):
            p99 = float(line.split(",")[1])
    return rps, p99, failed


# The figures wrk gives, on one line of key=value words as chatload prints them.
WRK_DONE = """\
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "wrk: requests=%d seconds=%.3f bytes=%d failed=%d status_errors=%d p50_ms=%.3f p99_ms=%.3f\\n",
    summary.requests, summary.duration / 1e6, summary.bytes,
    e.connect + e.read + e.write + e.timeout, e.status,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
"""


def wrk_script(bench, name, body=None):
    """The path of a Lua script for wrk: GET, or POST of a form body."""
    path = bench.work / f"wrk-{name}.lua"
    text = ""
    if body is not None:
        text = ('wrk.method = "POST"\n'
                f'wrk.body = "{body.encode("unicode_escape").decode()}"\n'
                'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n')
    path.write_text(text + WRK_DONE)
    return path


def wrk_run(bench, port, path, seconds, script, least_bytes=0, record=None,
            threads=WRK_THREADS, connections=CONCURRENCY):
    """One wrk run, one connection per request: {rps (good answers), p50_ms,
    p99_ms, failed}; rps is missing when wrk failed or its answers were
    shorter on average than least_bytes (not the page asked for)."""
    done = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections),
                           "-d", f"{max(1, int(seconds))}s", "--timeout", "10s",
                           "-H", "Connection: close", "-s", str(script),
                           f"http://127.0.0.1:{port}{path}"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          text=True)
    line = next((l for l in done.stdout.splitlines() if l.startswith("wrk: ")), "")
    if record:
        bench.record(f"{record}: {line or done.stdout.strip()[-300:]}")
    if done.returncode != 0 or not line:
        print("\n".join(done.stdout.splitlines()[-5:]), file=sys.stderr)
        return {"failed": 0}
    f = parse_figures(line[len("wrk: "):])
    good = f["requests"] - f["status_errors"]
    figures = {"p50_ms": f["p50_ms"], "p99_ms": f["p99_ms"],
               "failed": int(f["failed"] + f["status_errors"])}
    if good > 0 and f["seconds"] > 0:
        if f["bytes"] / f["requests"] >= least_bytes:
            figures["rps"] = good / f["seconds"]
        else:
            log(f"wrk on port {port}: answers of {f['bytes'] / f['requests']:.0f} bytes on average, "
                f"less than the {least_bytes} expected")
    return figures


def post_page(port, path, body):
    """One POST; the answer's body, or None when no HTTP answer came."""
    request = (f"POST {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    data = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(request)
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    head, sep, page = data.partition(b"\r\n\r\n")
    return page if sep and head.startswith(b"HTTP/") else None


def listen_body(unique_id):
    """The chat form of a "Listen": no message, to everyone."""
    return f"UniqueID={unique_id}&Message=&PRIVATELIST=\r\n"


def chat_run(bench, server, ids, seconds, seed, warmup=0.5, only_active=False, record=None,
             post_ratio=None):
    args = ["chat", "--port", server.port, "--ids", ids, "--concurrency", CONCURRENCY,
            "--duration", seconds, "--warmup", warmup, "--seed", seed]
    if only_active:
        args.append("--only-active")
    if post_ratio is not None:
        args += ["--post-ratio", post_ratio]
    return bench.chatload(*args, record=record) or {}


def log_in(bench, server, visitors, ids, forum_size=FORUM_SIZE, **layout):
    """Logs visitors in and into their forums; layout: first_forum, active, active_forum."""
    args = ["login", "--port", server.port, "--visitors", visitors, "--forum-size", forum_size,
            "--concurrency", CONCURRENCY, "--ids", ids]
    for key, value in layout.items():
        args += ["--" + key.replace("_", "-"), value]
    return bench.chatload(*args, record=f"login {server.name}") is not None


def fill(bench, server, ids, messages, message_bytes=0):
    return bench.chatload("fill", "--port", server.port, "--ids", ids, "--messages", messages,
                          "--message-bytes", message_bytes, "--concurrency", CONCURRENCY,
                          record=f"fill {server.name}") is not None


# ---------------------------------------------------------------------------
# 1. Login page.

def end_rounds(bench, workload, servers, failures, rate, *others):
    """After a compared workload's rounds: forgets the figures of a server
    that died, says how many requests failed on the others, stops them all,
    and fails the workload when our server gave no rate. `servers` maps each
    target to its server and the name the failure line gives it."""
    for key, (server, label) in servers.items():
        if server.died(workload):
            for series in (rate, *others):
                series.drop(key)
        elif failures[key]:
            log(f"{workload}: {failures[key]} failed requests on {label}")
        server.stop()
    if not is_number(rate.median("ours")):
        bench.fail(f"{workload} workload gave no figures")


def login_page(b):
    s = b.sizes
    log(f"login page: GET /palaverix/, {CONCURRENCY} concurrent, {s.rounds} round(s) "
        f"of {s.ab_seconds:g}s (ab) and {s.wrk_seconds}s (wrk)")
    servers = {}
    for subject in b.subjects:
        server = b.start_server(subject, f"login-{subject.key}", 1)
        if server:
            servers[subject.key] = server
    if "ours" not in servers:
        for server in servers.values():
            server.stop()
        return
    page = (servers["ours"].dir / "login.html").read_bytes()
    b.publish("login.html", page)
    ports = {key: server.port for key, server in servers.items()}
    ports.update((key, peer.port) for key, peer in b.peers.items())
    script = wrk_script(b, "get")

    def run(generator, key, seconds, record=None):
        """(requests/s, p99 ms, failed requests) of one run."""
        if generator == "ab":
            return ab_run(b, ports[key], seconds)
        f = wrk_run(b, ports[key], "/palaverix/", seconds, script, least_bytes=len(page),
                    record=record)
        return f.get("rps", NAN), f.get("p99_ms", NAN), f["failed"]

    generators = ["ab", "wrk"]
    for key in ports:   # warm every server up once
        for generator in generators:
            run(generator, key, 1)
    rps = {g: Series() for g in generators}
    p99 = {g: Series() for g in generators}
    failures = {key: 0 for key in servers}
    groups = [list(servers), ["nginx"], ["nginx4"]]
    for r in range(s.rounds):
        for generator in rotated(generators, r):
            seconds = s.ab_seconds if generator == "ab" else s.wrk_seconds
            for key in round_order(groups, r):
                label = f"login round {r + 1} {generator} {key}"
                a_rps, a_p99, a_failed = run(generator, key, seconds, record=label)
                b.record(f"{label}: rps={a_rps} p99_ms={a_p99} failed={a_failed}")
                rps[generator].add(key, r, a_rps)
                p99[generator].add(key, r, a_p99)
                if key in failures:
                    failures[key] += a_failed
    if b.opts.perf:
        profile(b, "login", servers["ours"],
                lambda: wrk_run(b, ports["ours"], "/palaverix/", s.wrk_seconds, script))
    end_rounds(b, "login page", {key: (server, server.subject.label) for key, server in servers.items()},
               failures, rps["wrk"], p99["wrk"], rps["ab"], p99["ab"])
    if not is_number(rps["ab"].median("ours")):
        b.fail("login page workload gave no figures with ab")
    peers = ("nginx", "nginx4")
    t = b.table
    t.compared(f"1. Login page ({len(page)} bytes), requests/s", "ab", rps["ab"], 0, peers=peers,
               goals=[("≥ 0.9 × nginx 1", ">=", 0.9, "nginx")])
    t.compared("1. Login page, 99th percentile ms", "ab", p99["ab"], 2, peers=peers,
               goals=[("≤ 1.5 × nginx 1", "<=", 1.5, "nginx")])
    t.compared(f"1. Login page ({len(page)} bytes), requests/s", "wrk", rps["wrk"], 0, peers=peers,
               goals=[("≥ 2 × nginx 1", ">=", 2, "nginx"), ("≥ 0.8 × nginx 4", ">=", 0.8, "nginx4")])
    t.compared("1. Login page, 99th percentile ms", "wrk", p99["wrk"], 2, peers=peers,
               goals=[("≤ 1 × nginx 1", "<=", 1, "nginx")])


# ---------------------------------------------------------------------------
# 2. Chat, with "No Logs" and with the default logging.

def chat(b):
    s = b.sizes
    visitors = s.chat_forums * FORUM_SIZE
    log(f"chat: {visitors} visitors in {s.chat_forums} forums, {CONCURRENCY} in flight, "
        f"{s.rounds} round(s) of {s.chat_seconds:g}s, without and with logging")
    # One server per binary and variant: "No Logs", the default logging, and
    # "No Logs" with the rules for visitors' messages on; targets "ours",
    # "ours-log", "ours-rules", ...
    servers, page_bytes = {}, 0
    variants = (("", False, False), ("-log", True, False), ("-rules", False, True))
    for suffix, logging, rules in variants:
        for subject in b.subjects:
            target = subject.key + suffix
            server = b.start_server(subject, f"chat-{target}", s.chat_forums, logging, rules=rules)
            if not server:
                continue
            ids = server.dir / "visitors.ids"
            if not log_in(b, server, visitors, ids, first_forum=0):
                if not server.died("chat login"):
                    b.fail(f"chat ({target}): visitors could not log in and enter their forums")
                    server.stop()
                continue
            # The first run fills the histories; its pages give the static file's size.
            warm = chat_run(b, server, ids, s.chat_warmup, 7, warmup=1,
                            record=f"chat warm-up {target}")
            if server.died("chat warm-up"):
                continue
            if not warm.get("mean_bytes"):
                b.fail(f"chat ({target}): no chat page came back")
                server.stop()
                continue
            page_bytes = page_bytes or round(warm["mean_bytes"])
            servers[target] = (server, ids)
    if "ours" not in servers:
        for server, _ in servers.values():
            server.stop()
        return
    b.publish("chat.html", b"x" * page_bytes)

    rps, p50, p99, errors = Series(), Series(), Series(), {t: 0 for t in servers}
    groups = [[subject.key + suffix for subject in b.subjects if subject.key + suffix in servers]
              for suffix, _, _ in variants]
    groups = [g for g in groups if g] + [["nginx"]]
    for r in range(s.rounds):
        for target in round_order(groups, r):
            if target == "nginx":
                f = b.chatload("get", "--port", b.peers["nginx"].port, "--path", "/chat.html",
                               "--concurrency", CONCURRENCY, "--duration", s.chat_seconds,
                               "--warmup", 0.5, record=f"chat round {r + 1} nginx") or {}
            else:
                server, ids = servers[target]
                f = chat_run(b, server, ids, s.chat_seconds, r + 1,
                             record=f"chat round {r + 1} {target}")
                errors[target] += int(f.get("errors", 0))
            rps.add(target, r, f.get("rps", NAN))
            p50.add(target, r, f.get("p50_ms", NAN))
            p99.add(target, r, f.get("p99_ms", NAN))
    end_rounds(b, "chat", {target: (server, target) for target, (server, _) in servers.items()},
               errors, rps, p50, p99)

    t = b.table
    t.compared(f"2. Chat, {visitors} visitors, requests/s (nginx: static file of {page_bytes} bytes)",
               "chatload", rps, 0, goals=[("≥ 0.5 × nginx 1", ">=", 0.5, "nginx")])
    t.compared("2. Chat, median latency ms", "chatload", p50, 2)
    t.compared("2. Chat, 99th percentile ms", "chatload", p99, 2)
    t.compared('2. Chat, default logging ("Log All User Transactions"), requests/s', "chatload",
               rps, 0, suffix="-log")
    # What the transaction log costs: the logging server's rate over the
    # "No Logs" server's, round by round.
    share = Series()
    for subject in b.subjects:
        for r, value in rps.ratios_by_round(subject.key + "-log", subject.key).items():
            share.add(subject.key, r, value)
    t.compared('2. Chat, default logging: rate as a share of "No Logs"', "chatload", share, 3,
               peers=())
    # What the rules for visitors' messages cost: the rate with them over
    # the rate without, round by round.
    t.compared("2. Chat, rules for visitors' messages on (a word list of "
               f"{RULE_WORDS + len(RULE_PATTERNS)} rules), requests/s", "chatload", rps, 0, suffix="-rules")
    rules_share = Series()
    for subject in b.subjects:
        for r, value in rps.ratios_by_round(subject.key + "-rules", subject.key).items():
            rules_share.add(subject.key, r, value)
    t.compared("2. Chat, rules on: rate as a share of rules off", "chatload", rules_share, 3, peers=())
    row = t.rows[-1]
    row.goal = f"≥ {RULES_GOAL}"
    row.met = goal_met(rules_share.median("ours"), ">=", RULES_GOAL)


# ---------------------------------------------------------------------------
# 6 and 7. "Listen": one participant presses "Listen" again and again, in a
# forum of `participants` with a full history (MaxMessages), every server
# with one forum. A page shows the messages that came since the visitor's
# last page: the first Listen shows the history, every later one none, so
# the page of the second Listen is the one measured, and the one nginx
# serves (saved once).

def listening_server(b, subject, name, participants, message_bytes, more=()):
    """A server with one forum of `participants`, its history full, and one
    participant whose "Listen" gets the same page every time: (server, ids,
    wrk script of that Listen, the page), or None (the failure noted)."""
    server = b.start_server(subject, name, 1, forum_max=participants, extra=more)
    if not server:
        return None
    ids = server.dir / "visitors.ids"
    ok = (log_in(b, server, participants, ids, forum_size=participants, first_forum=0,
                 active=1, active_forum=0) and
          fill(b, server, ids, MAX_MESSAGES + 5, message_bytes))
    active = [line.split()[0] for line in ids.read_text().splitlines()
              if line.endswith(" 1")] if ok else []
    answer = None
    for _ in range(2):   # the history, then the page every later Listen gets
        answer = post_page(server.port, "/FORUM.X", listen_body(active[0])) if active else None
    if answer is None or f'VALUE="{active[0]}"'.encode() not in answer:
        if not server.died(f"listen, {participants}"):
            b.fail(f"listen, {participants} ({subject.label}): no chat page for the participant")
            server.stop()
        return None
    return server, ids, wrk_script(b, name, listen_body(active[0])), answer


def listen(b, number, participants, message_bytes, rate_goals):
    s = b.sizes
    name = f"listen{participants}"
    log(f"listen: one participant of {participants}, {s.rounds} round(s) of {s.wrk_seconds}s (wrk) "
        f"and {s.listen_seconds:g}s (chatload)")
    servers, page = {}, None   # subject key -> (server, ids, wrk script)
    for subject in b.subjects:
        ready = listening_server(b, subject, f"{name}-{subject.key}", participants, message_bytes)
        if not ready:
            continue
        server, ids, script, answer = ready
        if page is None:
            page = answer
            b.publish(f"{name}.html", page)
        servers[subject.key] = (server, ids, script)
    if "ours" not in servers:
        for server, _, _ in servers.values():
            server.stop()
        return

    get_script = wrk_script(b, "get")
    nginx_port = b.peers["nginx"].port

    def run(generator, key, seconds, rnd, record=None):
        """{rps, p99_ms, ...} of one run on a server or on nginx."""
        if key == "nginx":
            if generator == "wrk":
                return wrk_run(b, nginx_port, f"/{name}.html", seconds, get_script,
                               least_bytes=len(page), record=record)
            return b.chatload("get", "--port", nginx_port, "--path", f"/{name}.html",
                              "--concurrency", CONCURRENCY, "--duration", seconds,
                              "--warmup", 0.5, record=record) or {}
        server, ids, script = servers[key]
        if generator == "wrk":
            # A page much shorter than the saved one is not the chat page.
            return wrk_run(b, server.port, "/FORUM.X", seconds, script,
                           least_bytes=len(page) * 0.9, record=record)
        f = chat_run(b, server, ids, seconds, rnd, only_active=True, post_ratio=0, record=record)
        f["failed"] = int(f.get("errors", 0))
        return f

    generators = ["wrk", "chatload"]
    targets = list(servers) + ["nginx"]
    for key in targets:   # warm every server up once
        run("wrk", key, 1, 0)
    rps = {g: Series() for g in generators}
    p99 = {g: Series() for g in generators}
    failures = {key: 0 for key in servers}
    groups = [list(servers), ["nginx"]]
    for r in range(s.rounds):
        for generator in rotated(generators, r):
            seconds = s.wrk_seconds if generator == "wrk" else s.listen_seconds
            for key in round_order(groups, r):
                f = run(generator, key, seconds, r + 1,
                        record=f"{name} round {r + 1} {generator} {key}")
                rps[generator].add(key, r, f.get("rps", NAN))
                p99[generator].add(key, r, f.get("p99_ms", NAN))
                if key in failures:
                    failures[key] += f.get("failed", 0)
    if b.opts.perf and "ours" in servers:
        server, _, script = servers["ours"]
        profile(b, name, server, lambda: wrk_run(b, server.port, "/FORUM.X", s.wrk_seconds, script))
    end_rounds(b, f"listen, {participants}",
               {key: (server, server.subject.label) for key, (server, _, _) in servers.items()},
               failures, rps["wrk"], p99["wrk"], rps["chatload"], p99["chatload"])
    if not is_number(rps["chatload"].median("ours")):
        b.fail(f"listen, {participants} workload gave no figures with chatload")
    what = "participants" if number == 6 else "visitors in the forum"
    for generator in generators:
        b.table.compared(f"{number}. Listen, {participants} {what}, full history ({len(page)}-byte "
                         "page), requests/s",
                         generator, rps[generator], 0, goals=rate_goals)
        b.table.compared(f"{number}. Listen, {participants} {what}, 99th percentile ms",
                         generator, p99[generator], 2, goals=[("≤ 1 × nginx 1", "<=", 1, "nginx")])


# ---------------------------------------------------------------------------
# 9. The accept path: many connections at once from a load generator on
# many threads, as on a machine where the pool takes every connection wrk
# opens, beside nginx with one worker and with four (`reuseport`).

ACCEPT_THREADS = 8                  # wrk -t
ACCEPT_CONNECTIONS = (50, 200)      # wrk -c
ACCEPT_POOLS = (50, 250)            # SocketCount: the default, and one that takes -c200 whole


def accept_path(b):
    s = b.sizes
    log(f"accept path: wrk -t{ACCEPT_THREADS} -c{'/'.join(map(str, ACCEPT_CONNECTIONS))}, "
        f"SocketCount {'/'.join(map(str, ACCEPT_POOLS))}, {s.rounds} round(s) of {s.wrk_seconds}s")
    subjects = [subject for subject in b.subjects if subject.key != "io0"]
    servers, listen_page = {}, None   # target ("ours-p250") -> (server, Listen script)
    for subject in subjects:
        for pool in ACCEPT_POOLS:
            target = f"{subject.key}-p{pool}"
            ready = listening_server(b, subject, f"accept-{target}", LISTEN_SMALL, LISTEN_BYTES,
                                     more=(f"SocketCount={pool}",))
            if not ready:
                continue
            server, _, script, answer = ready
            if listen_page is None:
                listen_page = answer
                b.publish("accept-listen.html", answer)
            servers[target] = (server, script)
    if not any(t.startswith("ours-") for t in servers):
        for server, _ in servers.values():
            server.stop()
        return
    login = (next(iter(servers.values()))[0].dir / "login.html").read_bytes()
    b.publish("login.html", login)
    get_script = wrk_script(b, "get")
    pages = {"login": ("/palaverix/", login, None), "listen": ("/FORUM.X", listen_page, "post")}

    def run(page, connections, key, seconds, record=None):
        path, body, method = pages[page]
        if key in b.peers:
            port, path, script = b.peers[key].port, \
                ("/palaverix/" if page == "login" else "/accept-listen.html"), get_script
        else:
            server, listen_script = servers[key]
            port, script = server.port, (listen_script if method else get_script)
        least = len(body) * (0.9 if method and key not in b.peers else 1)
        return wrk_run(b, port, path, seconds, script, least_bytes=least, record=record,
                       threads=ACCEPT_THREADS, connections=connections)

    shapes = [(page, c) for page in pages for c in ACCEPT_CONNECTIONS]
    targets = list(servers) + list(b.peers)
    for key in targets:   # warm every server up once
        run("login", ACCEPT_CONNECTIONS[-1], key, 1)
    rps = {shape: Series() for shape in shapes}
    p99 = {shape: Series() for shape in shapes}
    failures = {key: 0 for key in servers}
    # The pools of one binary side by side, the binaries of one pool too.
    groups = [list(servers), ["nginx"], ["nginx4"]]
    for r in range(s.rounds):
        for shape in rotated(shapes, r):
            for key in round_order(groups, r):
                f = run(*shape, key, s.wrk_seconds,
                        record=f"accept round {r + 1} {shape[0]} c{shape[1]} {key}")
                rps[shape].add(key, r, f.get("rps", NAN))
                p99[shape].add(key, r, f.get("p99_ms", NAN))
                if key in failures:
                    failures[key] += f.get("failed", 0)
    if b.opts.perf and "ours-p250" in servers:
        server, _ = servers["ours-p250"]
        profile(b, "accept-login-c200", server,
                lambda: run("login", 200, "ours-p250", s.wrk_seconds))
    for key, (server, _) in servers.items():
        if server.died("accept path"):
            for series in (*rps.values(), *p99.values()):
                series.drop(key)
        elif failures[key]:
            log(f"accept path: {failures[key]} failed requests on {key}")
        server.stop()
    peers = ("nginx", "nginx4")
    for page, c in shapes:
        what = (f"Login page ({len(login)} bytes)" if page == "login"
                else f"Listen, {LISTEN_SMALL} participants ({len(listen_page)}-byte page)")
        for pool in ACCEPT_POOLS:
            goals = []
            if page == "login" and c == max(ACCEPT_CONNECTIONS):
                goals = [("≥ 1.5 × nginx 1", ">=", 1.5, "nginx"), ("≥ 0.8 × nginx 4", ">=", 0.8, "nginx4")]
            shape = f"wrk -t{ACCEPT_THREADS} -c{c}, SocketCount={pool}"
            b.table.compared(f"9. {what}, requests/s", shape, rps[page, c], 0,
                             suffix=f"-p{pool}", peers=peers, goals=goals)
            b.table.compared(f"9. {what}, 99th percentile ms", shape, p99[page, c], 2,
                             suffix=f"-p{pool}", peers=peers)
    if not is_number(rps["login", ACCEPT_CONNECTIONS[-1]].median("ours-p250")):
        b.fail("accept path workload gave no figures")


# ---------------------------------------------------------------------------
# 8. Pages refreshing by themselves: every visitor's open chat page sends its
# background "Listen" every REFRESH_EVERY seconds, the visitors' requests
# spread evenly over that time. A fixed rate, not as fast as possible: the
# figures are whether the server keeps up with it, and how long its slowest
# answers take, beside nginx sending the same page at the same rate.

REFRESH_EVERY = 5.0
REFRESH_THREADS = 64
# The headers of the script's fetch as Chromium sends it (captured from
# Chromium 120 on Linux); the server reads the body only.
REFRESH_HEADERS = (
    "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nContent-Length: {length}\r\n"
    "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
    'sec-ch-ua: "Chromium";v="120", "Not?A_Brand";v="8"\r\nsec-ch-ua-platform: "Linux"\r\n'
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nAccept: */*\r\n"
    "Origin: http://127.0.0.1:{port}\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\nReferer: http://127.0.0.1:{port}/Forum.X\r\n"
    "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n")


def refresh_request(port, unique_id):
    """The script's background "Listen": the form as FormData gives it, the
    message box emptied, no ignore box ticked."""
    body = f"UniqueID={unique_id}&Message=&PRIVATELIST="
    head = REFRESH_HEADERS.format(port=port, length=len(body))
    return f"POST /Forum.X HTTP/1.1\r\n{head}{body}".encode()


def nginx_request(port, path):
    """The same for nginx's copy of the page; "Connection: close", as
    Palaverix closes every connection after its answer."""
    head = (REFRESH_HEADERS.format(port=port, length=0).replace("Content-Length: 0\r\n", "")
            .replace("Connection: keep-alive", "Connection: close"))
    return f"GET {path} HTTP/1.1\r\n{head}".encode()


def fixed_rate_run(port, requests, seconds, least_bytes):
    """Sends requests[i] at i * REFRESH_EVERY / len(requests), and again every
    REFRESH_EVERY seconds, for `seconds`; each on a connection of its own.
    {rps, p99_ms, failed}: answers of at least least_bytes per second of the
    run, and the 99th percentile of the time from sending to the last byte."""
    start = time.monotonic() + 0.2
    slots = [(start + k * REFRESH_EVERY + i * REFRESH_EVERY / len(requests), i)
             for k in range(max(1, math.ceil(seconds / REFRESH_EVERY)))
             for i in range(len(requests))]
    slots = [s for s in slots if s[0] < start + seconds]
    slots.sort()
    lock = threading.Lock()
    latencies, failed, nxt, short = [], [0], [0], []

    def worker():
        while True:
            with lock:
                if nxt[0] >= len(slots):
                    return
                at, i = slots[nxt[0]]
                nxt[0] += 1
            delay = at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent = time.monotonic()
            got = 0
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(requests[i])
                    while chunk := s.recv(65536):
                        got += len(chunk)
            except OSError:
                got = -1
            took = time.monotonic() - sent
            with lock:
                if got >= least_bytes:
                    latencies.append(took)
                else:
                    failed[0] += 1
                    short.append(got)

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(REFRESH_THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = max(time.monotonic() - start, seconds)
    if short:
        log(f"refresh: {len(short)} answers too short or missing (bytes: {sorted(short)[:5]})")
    if not latencies:
        return {"failed": failed[0]}
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, math.ceil(0.99 * len(latencies)) - 1)]
    return {"rps": len(latencies) / elapsed, "p99_ms": p99 * 1000, "failed": failed[0]}


def refreshing(b):
    s = b.sizes
    visitors = s.refresh_visitors
    forums = math.ceil(visitors / FORUM_SIZE)
    log(f"refresh: {visitors} visitors in {forums} forums refreshing every {REFRESH_EVERY:g}s, "
        f"{s.rounds} round(s) of {s.refresh_seconds:g}s")
    servers, page = {}, None
    for subject in b.subjects:
        server = b.start_server(subject, f"refresh-{subject.key}", forums,
                                extra=("ShowAllMessages=1",))
        if not server:
            continue
        ids = server.dir / "visitors.ids"
        ok = (log_in(b, server, visitors, ids, first_forum=0) and fill(b, server, ids, MAX_MESSAGES + 5))
        unique = [line.split()[0] for line in ids.read_text().splitlines()] if ok else []
        answer = post_page(server.port, "/FORUM.X", listen_body(unique[0])) if unique else None
        if answer is None or f'VALUE="{unique[0]}"'.encode() not in answer:
            if not server.died("refresh"):
                b.fail(f"refresh ({subject.label}): no chat page came back")
                server.stop()
            continue
        if page is None:
            page = answer
            b.publish("refresh.html", page)
        servers[subject.key] = (server, [refresh_request(server.port, u) for u in unique])
    if "ours" not in servers:
        for server, _ in servers.values():
            server.stop()
        return
    nginx_port = b.peers["nginx"].port
    get = [nginx_request(nginx_port, "/refresh.html")] * visitors

    rps, p99, engine, failures = Series(), Series(), Series(), {key: 0 for key in servers}
    groups = [list(servers), ["nginx"]]
    tick = os.sysconf("SC_CLK_TCK")
    for r in range(s.rounds):
        for key in round_order(groups, r):
            if key == "nginx":
                f = fixed_rate_run(nginx_port, get, s.refresh_seconds, len(page))
            else:
                # The time-out page is some 300 bytes; the smallest chat page,
                # of the last forum with its few visitors, several KB.
                server = servers[key][0]
                before, at = server.engine_ticks(), time.monotonic()
                f = fixed_rate_run(server.port, servers[key][1], s.refresh_seconds, 2048)
                if server.alive():
                    engine.add(key, r, 100 * (server.engine_ticks() - before) / tick / (time.monotonic() - at))
                failures[key] += f.get("failed", 0)
            b.record(f"refresh round {r + 1} {key}: {f}")
            rps.add(key, r, f.get("rps", NAN))
            p99.add(key, r, f.get("p99_ms", NAN))
    end_rounds(b, "refresh", {key: (server, server.subject.label) for key, (server, _) in servers.items()},
               failures, rps, p99)
    offered = visitors / REFRESH_EVERY
    b.table.compared(f"8. Refreshing by themselves, {visitors} visitors every {REFRESH_EVERY:g} s "
                     f"({offered:g} offered/s; pages up to {len(page)} bytes, nginx that one), requests/s", "run.py, fixed rate",
                     rps, 1, goals=[("≥ 0.95 × nginx 1", ">=", 0.95, "nginx")])
    b.table.compared(f"8. Refreshing by themselves, {visitors} visitors, 99th percentile ms",
                     "run.py, fixed rate", p99, 2)
    row = Row(f"8. Refreshing by themselves, {visitors} visitors, engine's thread busy, % of one core",
              "run.py, fixed rate", goal="< 25 %", met=goal_met(engine.median("ours"), "<=", 25))
    b.table.subject_cells(row, {sub.key: engine.median(sub.key) for sub in b.table.subjects}, 1,
                          {sub.key: engine.ratios("ours", sub.key) for sub in b.table.others()})
    b.table.add(row)


# ---------------------------------------------------------------------------
# 10. Arrivals: visitors waiting in one forum while senders post at a fixed
# rate, beside the same visitors asking every REFRESH_EVERY seconds.

ARRIVAL_SENDERS = 10
ARRIVAL_RATE = 10


def arrivals(b):
    s = b.sizes
    visitors = s.arrival_visitors
    log(f"arrivals: {visitors} visitors waiting in one forum, {ARRIVAL_RATE} messages/s from "
        f"{ARRIVAL_SENDERS} senders, {s.rounds} round(s) of {s.arrival_seconds:g}s")
    servers = {}
    for subject in b.subjects:
        server = b.start_server(subject, f"arrivals-{subject.key}", 1,
                                forum_max=visitors + ARRIVAL_SENDERS, extra=("ShowAllMessages=0",))
        if not server:
            continue
        ids = server.dir / "visitors.ids"
        if not log_in(b, server, visitors + ARRIVAL_SENDERS, ids, forum_size=visitors + ARRIVAL_SENDERS,
                      first_forum=0):
            if not server.died("arrivals"):
                b.fail(f"arrivals ({subject.label}): the visitors could not log in")
                server.stop()
            continue
        servers[subject.key] = (server, ids)
    if "ours" not in servers:
        for server, _ in servers.values():
            server.stop()
        return
    tick = os.sysconf("SC_CLK_TCK")
    figures = {mode: {k: Series() for k in ("p50", "p99", "lost", "doubled", "engine", "rss")}
               for mode in ("wait", "listen")}
    failures = {key: 0 for key in servers}
    for r in range(s.rounds):
        for key in round_order([list(servers)], r):
            server, ids = servers[key]
            for mode in ("wait", "listen"):
                args = ["arrivals", "--port", server.port, "--ids", ids, "--senders", ARRIVAL_SENDERS,
                        "--rate", ARRIVAL_RATE, "--duration", s.arrival_seconds, "--warmup", 1]
                if mode == "listen":
                    args += ["--every", REFRESH_EVERY]
                before, at = server.engine_ticks(), time.monotonic()
                f = b.chatload(*args, record=f"arrivals round {r + 1} {key} {mode}")
                if f is None or not server.alive():
                    failures[key] += 1
                    continue
                got = figures[mode]
                got["engine"].add(key, r, 100 * (server.engine_ticks() - before) / tick / (time.monotonic() - at))
                got["rss"].add(key, r, server.memory()[0] / 1024)
                got["p50"].add(key, r, f.get("p50_ms", NAN))
                got["p99"].add(key, r, f.get("p99_ms", NAN))
                got["lost"].add(key, r, f.get("lost", NAN))
                got["doubled"].add(key, r, f.get("doubled", NAN))
                failures[key] += int(f.get("answer_errors", 0) + f.get("post_errors", 0))
    end_rounds(b, "arrivals", {key: (server, server.subject.label) for key, (server, _) in servers.items()},
               failures, figures["wait"]["p99"])
    head = f"10. {visitors} waiting in one forum, {ARRIVAL_RATE} messages/s from {ARRIVAL_SENDERS} senders"
    for mode, label in (("wait", "waiting"), ("listen", f"asking every {REFRESH_EVERY:g} s")):
        got = figures[mode]
        for key, what, digits, goal, op, limit in (
                ("p50", "arrival, 50th percentile ms", 1, "", None, None),
                ("p99", "arrival, 99th percentile ms", 1, "≤ 250" if mode == "wait" else "", "<=", 250),
                ("lost", "deliveries lost", 0, "0" if mode == "wait" else "", "<=", 0),
                ("doubled", "deliveries doubled", 0, "0", "<=", 0),
                ("engine", "engine's thread busy, % of one core", 1, "< 25 %" if mode == "wait" else "", "<=", 25),
                ("rss", "resident memory at the end, MiB", 1, "", None, None)):
            met = goal_met(got[key].median("ours"), op, limit) if goal else ""
            row = Row(f"{head} ({label}): {what}", "chatload arrivals", goal=goal, met=met)
            b.table.subject_cells(row, {sub.key: got[key].median(sub.key) for sub in b.table.subjects}, digits)
            b.table.add(row)


# ---------------------------------------------------------------------------
# 3. Scaling. One server per visitor count (and binary), all with the same
# 101 forums; the timed requests come from ACTIVE visitors who share forum 0
# and are spread evenly over the user slots; the others sit in forums of 99.
#
# 4. Memory, on the scaling server with the most visitors (mem_visitors):
# resident memory once idle after start-up, then the peak after every
# forum's history is filled and every visitor has been served chat pages.

def scaling_and_memory(b, timed, memory):
    s = b.sizes
    counts = list(s.scale_counts) if timed else []
    if memory and s.mem_visitors not in counts:
        counts.append(s.mem_visitors)
    if timed:
        log(f"scaling: {' '.join(map(str, s.scale_counts))} visitors, {s.rounds} round(s) "
            f"of {s.scale_seconds:g}s")
    servers = {}       # (count, subject key) -> (server, ids)
    idle_memory = {}   # subject key -> (VmRSS, VmHWM)
    for n in counts:
        started = {}
        for subject in b.subjects:
            server = b.start_server(subject, f"scale{n}-{subject.key}", SCALE_FORUMS)
            if server:
                started[subject.key] = server
            else:
                b.fail(f"scaling: server for {n} visitors ({subject.label}) did not start")
        if memory and n == s.mem_visitors:
            time.sleep(6)   # one sweep
            for key, server in started.items():
                idle_memory[key] = server.memory()
        for key, server in started.items():
            ids = server.dir / "visitors.ids"
            active = server.dir / "active.ids"
            ok = log_in(b, server, n, ids, active=ACTIVE, active_forum=0, first_forum=1)
            if ok:
                # The active forum's history full, as in a running chat.
                active.write_text("".join(line + "\n" for line in ids.read_text().splitlines()
                                          if line.endswith(" 1")))
                ok = fill(b, server, active, MAX_MESSAGES)
            if ok:
                servers[n, key] = (server, ids)
            elif not server.died(f"scaling, {n} visitors, login"):
                b.fail(f"scaling: {n} visitors could not log in ({server.subject.label})")
                server.stop()

    if timed:
        scaling_rounds(b, servers)
    if memory:
        memory_figures(b, servers, idle_memory)
    for server, _ in servers.values():
        server.stop()


def scaling_rounds(b, servers):
    s = b.sizes
    ms, p50 = Series(), Series()   # targets (count, subject key)
    keys = [subject.key for subject in b.subjects]
    for r in range(s.rounds):
        for n in rotated(list(s.scale_counts), r):
            for key in round_order([keys], r):
                if (n, key) not in servers:
                    continue
                server, ids = servers[n, key]
                f = chat_run(b, server, ids, s.scale_seconds, r + 1, only_active=True,
                             record=f"scaling round {r + 1} n={n} {key}")
                ms.add((n, key), r, ratio(1000, f.get("rps", NAN)))
                p50.add((n, key), r, f.get("p50_ms", NAN))
    for (n, key), (server, _) in servers.items():
        if n in s.scale_counts and server.died(f"scaling, {n} visitors"):
            ms.drop((n, key))
            p50.drop((n, key))

    base = s.scale_counts[0]
    for n in s.scale_counts:
        if (n, "ours") not in servers:
            continue   # noted when it did not start or log in
        t = ms.median((n, "ours"))
        if not is_number(t):
            b.fail(f"scaling: no figures at {n} visitors")
        row = Row(f"3. Scaling, {n} visitors logged in: ms per chat request "
                  f"(median latency {fmt(p50.median((n, 'ours')), 2)} ms)", "chatload")
        b.table.subject_cells(row, {key: ms.median((n, key)) for key in keys}, 3,
                              {key: ms.ratios((n, "ours"), (n, key)) for key in keys})
        # The ratio, round by round, to the smallest count's server of the same binary.
        growth = ms.ratio((n, "ours"), (base, "ours"))
        row.cells["ratio"] = fmt(growth, 2)
        if n == s.scale_counts[-1] and n != base:
            row.goal, row.met = f"≤ 2 × {base} visitors", goal_met(growth, "<=", 2)
        b.table.add(row)


def memory_figures(b, servers, idle_memory):
    s = b.sizes
    n = s.mem_visitors
    log(f"memory: {n} visitors, every forum's history full")
    loaded = [(key, server, ids) for (count, key), (server, ids) in servers.items()
              if count == n and key in idle_memory]
    if not loaded:
        b.fail(f"memory: no server with {n} visitors")
        return
    ready = []
    for key, server, ids in loaded:
        if server.died("memory"):
            continue
        if (fill(b, server, ids, MAX_MESSAGES + 5) and
                chat_run(b, server, ids, s.scale_seconds, 1, warmup=0,
                         record=f"memory chat {key}")):
            ready.append((key, server))
        elif not server.died("memory"):
            b.fail(f"memory: the visitors could not be served ({server.subject.label})")
    time.sleep(6)   # a sweep with everybody in
    idle, peak, growth = {}, {}, {}
    for key, server in ready:
        if server.died("memory"):
            continue
        rss, hwm = server.memory()
        idle_rss, idle_hwm = idle_memory[key]
        b.record(f"memory {key} idle rss={idle_rss} hwm={idle_hwm}; loaded rss={rss} hwm={hwm} (KiB)")
        idle[key], peak[key] = idle_rss / 1024, hwm / 1024
        growth[key] = (hwm - idle_rss) / 1024
    if "ours" not in idle:
        return

    def row(workload, values, **fields):
        r = Row(workload, "chatload", **fields)
        b.table.subject_cells(r, values, 1)
        return r

    b.table.add(row("4. Memory, idle after start-up (VmRSS), MiB", idle))
    r = row(f"4. Memory, peak with {n} visitors, every history full (VmHWM), MiB", peak,
            goal="≤ idle + 64 MiB", met=goal_met(growth["ours"], "<=", 64))
    r.cells["ratio"] = f"+{fmt(growth['ours'])} MiB"
    b.table.add(r)


# ---------------------------------------------------------------------------
# 5. Idle cost: started first, measured while the other workloads run on
# other servers. The second reading is taken on time by a timer.

class IdleCost:
    def __init__(self, b):
        self.b = b
        self.servers = {}
        self.readings = {}   # key -> [(seconds, ticks), (seconds, ticks)]
        for subject in b.subjects:
            server = b.start_server(subject, f"idle-{subject.key}", 1)
            if server:
                self.servers[subject.key] = server
        if not self.servers:
            self.timer = None
            return
        time.sleep(2)
        self.take_reading()
        self.timer = threading.Timer(b.sizes.idle_seconds, self.take_reading)
        self.timer.daemon = True
        self.timer.start()

    def take_reading(self):
        for key, server in self.servers.items():
            try:
                self.readings.setdefault(key, []).append((time.monotonic(), server.cpu_ticks()))
            except OSError:
                pass   # gone: noted when the figures are made

    def finish(self):
        if not self.timer:
            return
        self.timer.join()
        hz = os.sysconf("SC_CLK_TCK")
        cpu_ms, span = {}, {}
        for key, server in self.servers.items():
            readings = self.readings.get(key, [])
            if not server.died("idle") and len(readings) == 2:
                (t0, c0), (t1, c1) = readings
                cpu_ms[key], span[key] = (c1 - c0) * 1000 / hz, t1 - t0
                self.b.record(f"idle cpu {key} {cpu_ms[key]} ms over {span[key]:.3f} s")
            elif server.alive():
                self.b.fail(f"idle: no reading ({server.subject.label})")
            server.stop()
        if "ours" not in cpu_ms:
            return

        def cell(key):
            if key not in cpu_ms:
                return "n/a"
            share = cpu_ms[key] / (span[key] * 10)
            return f"{fmt(cpu_ms[key], 0)} ({share:.2f} % of a core)"

        row = Row(f"5. Idle, CPU time used in {fmt(span['ours'], 0)} s with nobody connected, ms",
                  "", goal="≤ 1 % of a core",
                  met=goal_met(cpu_ms["ours"] / (span["ours"] * 10), "<=", 1))
        row.cells["ours"] = cell("ours")
        for subject in self.b.table.others():
            row.cells[subject.key] = cell(subject.key)
            row.cells["vs_" + subject.key] = fmt(ratio(cpu_ms["ours"], cpu_ms.get(subject.key, NAN)), 2)
        self.b.table.add(row)


# ---------------------------------------------------------------------------
# Profiles (--perf): where the server's time goes under one workload.

def profile(b, name, server, load):
    """Records the server with `perf record -g` while load() runs, and writes
    beside the recording the share of each thread and library, and a
    summary: the share of the engine's thread (the process's first) and of
    the others (the I/O threads), each split into kernel and user space,
    with the top symbols of each."""
    data = b.work / f"perf-{name}.data"
    log(f"perf: recording {server.name} under one more run")
    with open(b.work / f"perf-{name}.log", "w") as out:
        perf = subprocess.Popen(["perf", "record", "-g", "-F", "999", "-o", str(data),
                                 "-p", str(server.proc.pid)],
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    b.processes.append(perf)
    time.sleep(1)   # perf is attached
    load()
    perf.send_signal(signal.SIGINT)
    try:
        perf.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pass
    b.stop(perf)

    def report(sort):
        return subprocess.run(["perf", "report", "-i", str(data), "--no-children", "--stdio",
                               "-g", "none", "--sort", sort],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, text=True).stdout

    # Lines of "--sort pid,dso,sym": "  1.23%  4321:palaverix  [kernel.kallsyms]  [k] name".
    shares, top = {}, {}   # (engine?, kernel?) -> percent; (engine?, symbol) -> percent
    for line in report("pid,dso,sym").splitlines():
        words = line.split(None, 4)
        if len(words) < 5 or line.startswith("#") or not words[0].endswith("%"):
            continue
        engine = words[1].partition(":")[0] == str(server.proc.pid)
        kernel = words[2] == "[kernel.kallsyms]"
        share = float(words[0].rstrip("%"))
        shares[engine, kernel] = shares.get((engine, kernel), 0) + share
        symbol = (engine, f"{words[4].strip()} ({words[2]})")
        top[symbol] = top.get(symbol, 0) + share
    # perf's rounded shares do not add up to 100 exactly.
    total = sum(shares.values()) / 100 or 1
    shares = {k: v / total for k, v in shares.items()}
    top = {k: v / total for k, v in top.items()}
    lines = []
    for engine in (True, False):
        thread = "engine thread" if engine else "other threads (I/O)"
        kernel, user = shares.get((engine, True), 0), shares.get((engine, False), 0)
        lines.append(f"{thread}: {kernel + user:.1f} % of the samples, "
                     f"kernel {kernel:.1f} %, user space {user:.1f} %")
        best = sorted(((v, k[1]) for k, v in top.items() if k[0] == engine), reverse=True)[:12]
        lines += [f"  {v:5.1f} %  {symbol}" for v, symbol in best]
    summary = b.work / f"perf-{name}-summary.txt"
    summary.write_text("\n".join(lines) + "\n")
    b.record(f"perf {name}: " + "; ".join(l for l in lines if not l.startswith(" ")))
    symbols = b.work / f"perf-{name}-threads.txt"
    symbols.write_text(report("pid,dso"))
    b.profiles += [summary, symbols]


# ---------------------------------------------------------------------------
# Tools, the build and the run.

def install_packages(*names):
    log("installing " + " ".join(names))
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    install = sudo + ["apt-get", "install", "-y", *names]
    if subprocess.run(install, env=env, stdout=sys.stderr).returncode == 0:
        return True
    subprocess.run(sudo + ["apt-get", "update"], env=env, stdout=sys.stderr)
    return subprocess.run(install, env=env, stdout=sys.stderr).returncode == 0


def find_nginx():
    return shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK)
                                     else None)


def tools(perf):
    """nginx's path, after installing nginx, ab, wrk (and perf) when they are missing."""
    if not find_nginx():
        install_packages("nginx-light") or install_packages("nginx")
    if not shutil.which("ab"):
        install_packages("apache2-utils")
    if not shutil.which("wrk"):
        install_packages("wrk")
    if perf and not shutil.which("perf"):
        install_packages("linux-perf")
    nginx = find_nginx()
    if not nginx:
        sys.exit("run.py: nginx is missing")
    for tool in ("ab", "wrk") + (("perf",) if perf else ()):
        if not shutil.which(tool):
            sys.exit(f"run.py: {tool} is missing")
    return nginx


def build_release():
    """Builds palaverix and chatload into build/bench-release; their paths."""
    build = ROOT / "build" / "bench-release"
    log(f"building the release binary in {build}")
    build.mkdir(parents=True, exist_ok=True)
    jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else ["-j", str(os.cpu_count())]
    steps = [
        (["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
          "-DPALAVERIX_TESTS=OFF", "-DPALAVERIX_SANITIZE=OFF"], Path(f"{build}.cmake.log")),
        (["cmake", "--build", str(build), *jobs, "--target", "palaverix", "chatload"],
         Path(f"{build}.build.log")),
    ]
    for command, output in steps:
        with open(output, "w") as out:
            if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                print("\n".join(output.read_text(errors="replace").splitlines()[-40:]),
                      file=sys.stderr)
                sys.exit("run.py: the build failed")
    return build / "palaverix", build / "bench" / "chatload"


def executable(path, what):
    path = Path(path).resolve()
    if not (path.is_file() and os.access(path, os.X_OK)):
        sys.exit(f"run.py: no {what} at {path}")
    return path


def parse_options(argv):
    p = argparse.ArgumentParser(prog="bench/run.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--smoke", action="store_true", help="short version: one round, small counts")
    p.add_argument("--rounds", type=int, metavar="N",
                   help="rounds per compared workload (full: 5, smoke: 1)")
    p.add_argument("--binary", metavar="PATH", help="use this palaverix binary instead of building one")
    p.add_argument("--baseline", metavar="PATH",
                   help="a second palaverix binary, measured beside the first in every round")
    p.add_argument("--chatload", metavar="PATH", help="use this load generator instead of building one")
    p.add_argument("--only", metavar="LIST", default="1,2,3,4,5,6,7,8,9,10",
                   help="run only these workloads, e.g. --only 1,2")
    p.add_argument("--keep", action="store_true",
                   help="keep the temporary directory (logs, settings, raw figures)")
    p.add_argument("--perf", action="store_true",
                   help="profile the server under workloads 1, 6, 7 and 9 with perf (keeps the "
                        "temporary directory)")
    opts = p.parse_args(argv)
    try:
        opts.only = {int(w) for w in opts.only.split(",") if w.strip()}
    except ValueError:
        p.error("--only takes workload numbers, e.g. --only 1,2")
    if not opts.only <= set(range(1, 11)):
        p.error("--only: the workloads are 1 to 10")
    opts.keep = opts.keep or opts.perf
    if opts.rounds is not None and opts.rounds < 1:
        p.error("--rounds must be at least 1")
    return opts


def on_signal(signum, _frame):
    raise TimeUp() if signum == signal.SIGALRM else Stopped()


def run(b):
    """The workloads; the idle server is started first and read last."""
    idle = IdleCost(b) if 5 in b.opts.only else None
    if not b.start_nginx():
        b.fail("nginx did not start")
        return
    if 1 in b.opts.only:
        login_page(b)
    if 2 in b.opts.only:
        chat(b)
    if 6 in b.opts.only:
        listen(b, 6, LISTEN_SMALL, LISTEN_BYTES, [("≥ 0.9 × nginx 1", ">=", 0.9, "nginx")])
    if 7 in b.opts.only:
        listen(b, 7, b.sizes.listen_visitors, 0, [("≥ 1.5 × IoThreads=0", ">=", 1.5, "io0")])
    if 8 in b.opts.only:
        refreshing(b)
    if 10 in b.opts.only:
        arrivals(b)
    if 9 in b.opts.only:
        accept_path(b)
    if 3 in b.opts.only or 4 in b.opts.only:
        scaling_and_memory(b, timed=3 in b.opts.only, memory=4 in b.opts.only)
    if idle:
        idle.finish()


def report(b, elapsed):
    """The table and what it was measured on; the run's exit status."""
    b.table.print()
    print()
    model = next((line.split(":", 1)[1].strip() for line in
                  Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), platform.processor())
    print(f"{'Smoke run' if b.opts.smoke else 'Run'}: median of {b.sizes.rounds} round(s), "
          f"servers alternating; {elapsed:.0f} s; {model}, {os.cpu_count()} CPUs; "
          f"{platform.release()}; load average {load_average()} at the end.")
    print(f"Generators: ab and chatload on one thread each, wrk on {WRK_THREADS} threads; "
          f"{CONCURRENCY} requests in flight, one connection per request. Palaverix: no "
          "IoThreads in its settings (its default); IoThreads=0: the same binary with "
          "\"IoThreads=0\" in its settings.")
    if 9 in b.opts.only:
        print(f"Workload 9: wrk on {ACCEPT_THREADS} threads with "
              f"{' and '.join(map(str, ACCEPT_CONNECTIONS))} connections, on pools of "
              f"{' and '.join(map(str, ACCEPT_POOLS))} sockets (SocketCount; the IoThreads=0 "
              "server is not run).")
    base = next((s for s in b.subjects if s.key == "base"), None)
    if base:
        print(f"Palaverix: {b.subjects[0].binary}; baseline: {base.binary}.")
    print("Palaverix / IoThreads=0 (and / baseline): the median of the per-round ratios, the "
          "lowest and highest in brackets; above 1 is better for rates, below 1 for times and "
          "memory. Every ratio, and every goal, is taken on the median of the per-round ratios; "
          "a missed goal is no failure of the run.")
    if b.opts.keep:
        print(f"Raw figures: {b.work / 'figures.txt'}")
    for path in b.profiles:
        print(f"Profile: {path}")
        if path.name.endswith("-summary.txt"):
            print("\n".join("  " + line for line in path.read_text().splitlines()))
    if not b.failed:
        return 0
    print()
    print("Workloads that could not run:")
    for what in b.failed:
        print(f"- {what}")
    return 1


def load_average():
    try:
        return " ".join(Path("/proc/loadavg").read_text().split()[:3])
    except OSError:
        return "n/a"


def measure(opts, sizes):
    os.umask(0o022)   # nginx's worker may run as another user and must read its files
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    opts.nginx = tools(opts.perf)
    binary, chatload = opts.binary, opts.chatload
    if not binary or not chatload:
        built_binary, built_chatload = build_release()
        binary, chatload = binary or built_binary, chatload or built_chatload
    binary = executable(binary, "server binary")
    subjects = [Subject("ours", "Palaverix", "Palaverix", binary),
                Subject("io0", "IoThreads=0", "IoThreads=0", binary, ("IoThreads=0",))]
    if opts.baseline:
        subjects.append(Subject("base", "Baseline", "baseline",
                                executable(opts.baseline, "baseline binary")))
    chatload = executable(chatload, "chatload")
    if not (ROOT / "templates").is_dir():
        sys.exit(f"run.py: no templates in {ROOT / 'templates'}")

    work = Path(tempfile.mkdtemp(prefix="palaverix-bench."))
    b = None
    try:
        work.chmod(0o755)   # nginx's worker runs as another user
        # The shipped templates, copied so that the servers read nothing of the tree.
        shutil.copytree(ROOT / "templates", work / "templates")
        b = Bench(opts, sizes, subjects, chatload, work)
        start = time.monotonic()
        run(b)
        return report(b, time.monotonic() - start)
    finally:
        if b:
            b.stop_all()
            b.raw.close()
        if opts.keep:
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def main(argv):
    opts = parse_options(argv)
    sizes = SMOKE if opts.smoke else FULL
    if opts.rounds:
        sizes = Sizes(**{**sizes.__dict__, "rounds": opts.rounds})
    # The whole run ends by itself: the full bench within 15 minutes (25 with
    # a baseline), the smoke run within the five minutes its test allows.
    limit = BASELINE_FULL_LIMIT if opts.baseline and not opts.smoke else sizes.time_limit
    signal.signal(signal.SIGALRM, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.alarm(limit)
    try:
        return measure(opts, sizes)
    except TimeUp:
        log(f"the run took longer than its limit of {limit} s")
        return 124
    except Stopped:
        return 124
    finally:
        signal.alarm(0)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
