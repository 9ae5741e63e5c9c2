"""The command line: options, the time limit, the temporary directory."""

import argparse
import os
import re
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

from . import __doc__ as USAGE
from .config import BASELINE_FULL_LIMIT, FULL, ROOT, SMOKE, Sizes, Stopped, TimeUp, log
from .report import report
from .servers import Bench, Subject
from .tools import build_release, executable, tools
from .workloads import run


def parse_options(argv):
    p = argparse.ArgumentParser(prog="bench/run.py", description=USAGE,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--smoke", action="store_true", help="short version: one round, small counts")
    p.add_argument("--rounds", type=int, metavar="N",
                   help="rounds per compared workload (full: 5, smoke: 1)")
    p.add_argument("--binary", metavar="PATH", help="use this palaverix binary instead of building one")
    p.add_argument("--baseline", metavar="PATH",
                   help="a second palaverix binary, measured beside the first in every round")
    p.add_argument("--chatload", metavar="PATH", help="use this load generator instead of building one")
    p.add_argument("--only", metavar="LIST", default="1,2,3,4,5,6,7,8,9,10",
                   help="run only these workloads, e.g. --only 1,2")
    p.add_argument("--keep", action="store_true",
                   help="keep the temporary directory (logs, settings, raw figures)")
    p.add_argument("--perf", action="store_true",
                   help="profile the server under workloads 1, 6, 7 and 9 with perf (keeps the "
                        "temporary directory)")
    p.add_argument("--setting", action="append", default=[], metavar="KEY=VALUE",
                   help="a line for the settings of every palaverix under test, in every workload "
                        "(repeatable), e.g. --setting KeepConversation=1; it counts over the key a "
                        "workload sets itself, and the baseline gets it too unless "
                        "--baseline-setting is given")
    p.add_argument("--baseline-setting", action="append", default=[], metavar="KEY=VALUE",
                   help="the baseline's settings lines in place of those of --setting (repeatable)")
    opts = p.parse_args(argv)
    for given in opts.setting + opts.baseline_setting:
        problem = setting_problem(given)
        if problem:
            p.error(f"--setting {given!r}: {problem}")
    if opts.baseline_setting and not opts.baseline:
        p.error("--baseline-setting needs --baseline")
    try:
        opts.only = {int(w) for w in opts.only.split(",") if w.strip()}
    except ValueError:
        p.error("--only takes workload numbers, e.g. --only 1,2")
    if not opts.only <= set(range(1, 11)):
        p.error("--only: the workloads are 1 to 10")
    opts.keep = opts.keep or opts.perf
    if opts.rounds is not None and opts.rounds < 1:
        p.error("--rounds must be at least 1")
    return opts


# The keys that tie a server to the run: its port, its templates, the
# address its pages name.
RUN_KEYS = ("PortNumber", "HTMLPath", "LocalServerName")


def setting_problem(line):
    """What is wrong with a KEY=VALUE line for a settings file; "" when nothing."""
    key, sep, value = line.partition("=")
    if not sep or not re.fullmatch(r"[A-Za-z][A-Za-z0-9_#]*", key):
        return "not KEY=VALUE (a key of letters, digits, '_' and '#')"
    if "\r" in value or "\n" in value:
        return "a value of one line"
    if key in RUN_KEYS:
        return f"{key} belongs to the run"
    return ""


def on_signal(signum, _frame):
    raise TimeUp() if signum == signal.SIGALRM else Stopped()


def measure(opts, sizes):
    os.umask(0o022)   # nginx's worker may run as another user and must read its files
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    opts.nginx = tools(opts.perf)
    binary, chatload = opts.binary, opts.chatload
    if not binary or not chatload:
        built_binary, built_chatload = build_release()
        binary, chatload = binary or built_binary, chatload or built_chatload
    binary = executable(binary, "server binary")
    given = tuple(opts.setting)
    subjects = [Subject("ours", "Palaverix", "Palaverix", binary, given),
                Subject("io0", "IoThreads=0", "IoThreads=0", binary, ("IoThreads=0",) + given)]
    if opts.baseline:
        subjects.append(Subject("base", "Baseline", "baseline",
                                executable(opts.baseline, "baseline binary"),
                                tuple(opts.baseline_setting) or given))
    chatload = executable(chatload, "chatload")
    if not (ROOT / "templates").is_dir():
        sys.exit(f"run.py: no templates in {ROOT / 'templates'}")

    work = Path(tempfile.mkdtemp(prefix="palaverix-bench."))
    b = None
    try:
        work.chmod(0o755)   # nginx's worker runs as another user
        # The shipped templates, copied so that the servers read nothing of the tree.
        shutil.copytree(ROOT / "templates", work / "templates")
        b = Bench(opts, sizes, subjects, chatload, work)
        start = time.monotonic()
        run(b)
        return report(b, time.monotonic() - start)
    finally:
        if b:
            b.stop_all()
            b.raw.close()
        if opts.keep:
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def main(argv):
    opts = parse_options(argv)
    sizes = SMOKE if opts.smoke else FULL
    if opts.rounds:
        sizes = Sizes(**{**sizes.__dict__, "rounds": opts.rounds})
    # The whole run ends by itself: the full bench within 15 minutes (25 with
    # a baseline), the smoke run within the five minutes its test allows.
    limit = BASELINE_FULL_LIMIT if opts.baseline and not opts.smoke else sizes.time_limit
    signal.signal(signal.SIGALRM, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.alarm(limit)
    try:
        return measure(opts, sizes)
    except TimeUp:
        log(f"the run took longer than its limit of {limit} s")
        return 124
    except Stopped:
        return 124
    finally:
        signal.alarm(0)

