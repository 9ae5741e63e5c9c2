"""1. The login page."""

from ..config import CONCURRENCY, NAN, log
from ..figures import Series, is_number, rotated, round_order
from ..load import ab_run, wrk_run, wrk_script
from ..perf import profile
from .common import end_rounds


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

