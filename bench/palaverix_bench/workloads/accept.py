"""9. The accept path: many connections at once from a load generator on
many threads, as on a machine where the pool takes every connection wrk
opens, beside nginx with one worker and with four (`reuseport`)."""

from ..config import (ACCEPT_CONNECTIONS, ACCEPT_POOLS, ACCEPT_THREADS, LISTEN_BYTES, LISTEN_SMALL,
                      NAN, log)
from ..figures import Series, is_number, rotated, round_order
from ..load import wrk_run, wrk_script
from ..perf import profile
from .common import listening_server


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

