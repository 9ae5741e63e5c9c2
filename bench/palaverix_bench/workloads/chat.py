"""2. Chat, with "No Logs", with the default logging, and with the rules for
visitors' messages on."""

from ..config import CONCURRENCY, FORUM_SIZE, NAN, log
from ..figures import Series, goal_met, round_order
from ..load import chat_run, log_in
from ..servers import RULE_PATTERNS, RULE_WORDS
from .common import end_rounds


RULES_GOAL = 0.97   # the rules cost under 3 % of the rate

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

