"""3. Scaling. One server per visitor count (and binary), all with the same
101 forums; the timed requests come from ACTIVE visitors who share forum 0
and are spread evenly over the user slots; the others sit in forums of 99.

4. Memory, on the scaling server with the most visitors (mem_visitors):
resident memory once idle after start-up, then the peak after every
forum's history is filled and every visitor has been served chat pages."""

import time

from ..config import ACTIVE, MAX_MESSAGES, NAN, SCALE_FORUMS, log
from ..figures import Series, fmt, goal_met, is_number, ratio, rotated, round_order
from ..load import chat_run, fill, log_in
from ..report import Row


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

