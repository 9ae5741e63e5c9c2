"""The sizes of a run and the settings every workload shares."""

import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path


ROOT = Path(__file__).resolve().parents[2]

CONCURRENCY = 50    # requests in flight
# wrk's threads: enough to keep several server threads busy, leaving cores
# to the servers.
WRK_THREADS = max(2, min(4, (os.cpu_count() or 2) // 3))
ACTIVE = 10         # scaling: the visitors whose requests are timed
IDLE_LIMIT = 3600   # nobody times out during the run
MAX_MESSAGES = 25
FORUM_SIZE = 99
SCALE_FORUMS = 101  # every scaling server: forum 0 for the timed visitors, 100 of 99
LISTEN_SMALL = 100  # workload 6: participants of the forum
LISTEN_BYTES = 300  # workload 6: the least length of each message in its history
NAN = float("nan")
# Workload 9's shapes, which the report's notes name too.
ACCEPT_THREADS = 8                  # wrk -t
ACCEPT_CONNECTIONS = (50, 200)      # wrk -c
ACCEPT_POOLS = (50, 250)            # SocketCount: the default, and one that takes -c200 whole


@dataclass(frozen=True)
class Sizes:
    rounds: int
    ab_seconds: float       # one ab run on the login page
    chat_seconds: float     # one measured chat run
    chat_warmup: float      # the first chat run, which fills the histories
    scale_seconds: float
    scale_counts: tuple
    mem_visitors: int
    chat_forums: int        # of 99 visitors each
    idle_seconds: float
    wrk_seconds: int        # one wrk run (wrk takes whole seconds)
    listen_seconds: float   # one chatload run of workloads 6 and 7
    listen_visitors: int    # workload 7: visitors in the forum
    time_limit: int         # the whole run, in seconds
    refresh_visitors: int = 1000    # workload 8: open chat pages
    refresh_seconds: float = 20     # workload 8: one measured run
    arrival_visitors: int = 1000    # workload 10: waiting visitors
    arrival_seconds: float = 15     # workload 10: messages posted in one run


SMOKE = Sizes(rounds=1, ab_seconds=1, chat_seconds=1, chat_warmup=2, scale_seconds=1,
              scale_counts=(10, 100, 300), mem_visitors=300, chat_forums=2,
              idle_seconds=6, wrk_seconds=1, listen_seconds=1, listen_visitors=300,
              time_limit=270, refresh_visitors=200, refresh_seconds=5,
              arrival_visitors=100, arrival_seconds=3)   # bench_smoke's CTest timeout is 300
FULL = Sizes(rounds=5, ab_seconds=3, chat_seconds=5, chat_warmup=6, scale_seconds=3,
             scale_counts=(10, 100, 1000, 9900), mem_visitors=9900, chat_forums=10,
             idle_seconds=60, wrk_seconds=3, listen_seconds=3, listen_visitors=1000,
             time_limit=1200, refresh_seconds=15)
BASELINE_FULL_LIMIT = 2000  # two binaries take about twice as long


class TimeUp(BaseException):
    """The run's time limit has passed."""


class Stopped(BaseException):
    """The run was interrupted (SIGINT or SIGTERM)."""


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)

