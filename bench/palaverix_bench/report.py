"""The report: one Markdown table of the medians and ratios, and what the
run was measured on."""

import os
import platform
from dataclasses import dataclass, field
from pathlib import Path

from .config import ACCEPT_CONNECTIONS, ACCEPT_POOLS, ACCEPT_THREADS, CONCURRENCY, NAN, WRK_THREADS
from .figures import fmt, fmt_spread, goal_met, ratio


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
    given = b.subjects[0].settings
    if given or (base and base.settings):
        text = f"Settings given, ahead of each file's own keys: {' '.join(given) or 'none'}"
        if base:
            text += f" (baseline: {' '.join(base.settings) or 'none'})"
        print(text + ".")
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

