"""What several workloads share: the end of their rounds, and a server
whose one participant gets the same "Listen" page every time."""

from ..config import MAX_MESSAGES, log
from ..figures import is_number
from ..load import fill, listen_body, log_in, post_page, wrk_script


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


# In a forum of `participants` with a full history (MaxMessages), a page
# shows the messages that came since the visitor's last page: the first
# Listen shows the history, every later one none, so the page of the second
# Listen is the one measured, and the one nginx serves (saved once).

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

