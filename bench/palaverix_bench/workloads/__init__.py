"""The workloads, one module each (3 and 4 share one)."""

from ..config import LISTEN_BYTES, LISTEN_SMALL
from .accept import accept_path
from .arrivals import arrivals
from .chat import chat
from .idle import IdleCost
from .listen import listen
from .login import login_page
from .refresh import refreshing
from .scaling import scaling_and_memory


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

