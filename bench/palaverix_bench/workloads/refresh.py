"""8. Pages refreshing by themselves: every visitor's open chat page sends its
background "Listen" every REFRESH_EVERY seconds, the visitors' requests
spread evenly over that time. A fixed rate, not as fast as possible: the
figures are whether the server keeps up with it, and how long its slowest
answers take, beside nginx sending the same page at the same rate."""

import math
import os
import time

from ..config import FORUM_SIZE, MAX_MESSAGES, NAN, log
from ..figures import Series, goal_met, round_order
from ..load import (REFRESH_EVERY, fill, fixed_rate_run, listen_body, log_in, nginx_request,
                    post_page, refresh_request)
from ..report import Row
from .common import end_rounds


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

