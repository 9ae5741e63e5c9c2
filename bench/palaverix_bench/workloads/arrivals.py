"""10. Arrivals: visitors waiting in one forum while senders post at a fixed
rate, beside the same visitors asking every REFRESH_EVERY seconds."""

import os
import time

from ..config import NAN, log
from ..figures import Series, goal_met, round_order
from ..load import REFRESH_EVERY, log_in
from ..report import Row
from .common import end_rounds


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

