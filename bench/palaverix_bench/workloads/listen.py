"""6 and 7. "Listen": one participant presses "Listen" again and again, in a
forum of `participants` with a full history (MaxMessages), every server with
one forum (see listening_server)."""

from ..config import CONCURRENCY, NAN, log
from ..figures import Series, is_number, rotated, round_order
from ..load import chat_run, wrk_run, wrk_script
from ..perf import profile
from .common import end_rounds, listening_server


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

