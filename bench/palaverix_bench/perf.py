"""Profiles (--perf): where the server's time goes under one workload."""

import signal
import subprocess
import time

from .config import log


def profile(b, name, server, load):
    """Records the server with `perf record -g` while load() runs, and writes
    beside the recording the share of each thread and library, and a
    summary: the share of the engine's thread (the process's first) and of
    the others (the I/O threads), each split into kernel and user space,
    with the top symbols of each."""
    data = b.work / f"perf-{name}.data"
    log(f"perf: recording {server.name} under one more run")
    with open(b.work / f"perf-{name}.log", "w") as out:
        perf = subprocess.Popen(["perf", "record", "-g", "-F", "999", "-o", str(data),
                                 "-p", str(server.proc.pid)],
                                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    b.processes.append(perf)
    time.sleep(1)   # perf is attached
    load()
    perf.send_signal(signal.SIGINT)
    try:
        perf.wait(timeout=60)
    except subprocess.TimeoutExpired:
        pass
    b.stop(perf)

    def report(sort):
        return subprocess.run(["perf", "report", "-i", str(data), "--no-children", "--stdio",
                               "-g", "none", "--sort", sort],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL, text=True).stdout

    # Lines of "--sort pid,dso,sym": "  1.23%  4321:palaverix  [kernel.kallsyms]  [k] name".
    shares, top = {}, {}   # (engine?, kernel?) -> percent; (engine?, symbol) -> percent
    for line in report("pid,dso,sym").splitlines():
        words = line.split(None, 4)
        if len(words) < 5 or line.startswith("#") or not words[0].endswith("%"):
            continue
        engine = words[1].partition(":")[0] == str(server.proc.pid)
        kernel = words[2] == "[kernel.kallsyms]"
        share = float(words[0].rstrip("%"))
        shares[engine, kernel] = shares.get((engine, kernel), 0) + share
        symbol = (engine, f"{words[4].strip()} ({words[2]})")
        top[symbol] = top.get(symbol, 0) + share
    # perf's rounded shares do not add up to 100 exactly.
    total = sum(shares.values()) / 100 or 1
    shares = {k: v / total for k, v in shares.items()}
    top = {k: v / total for k, v in top.items()}
    lines = []
    for engine in (True, False):
        thread = "engine thread" if engine else "other threads (I/O)"
        kernel, user = shares.get((engine, True), 0), shares.get((engine, False), 0)
        lines.append(f"{thread}: {kernel + user:.1f} % of the samples, "
                     f"kernel {kernel:.1f} %, user space {user:.1f} %")
        best = sorted(((v, k[1]) for k, v in top.items() if k[0] == engine), reverse=True)[:12]
        lines += [f"  {v:5.1f} %  {symbol}" for v, symbol in best]
    summary = b.work / f"perf-{name}-summary.txt"
    summary.write_text("\n".join(lines) + "\n")
    b.record(f"perf {name}: " + "; ".join(l for l in lines if not l.startswith(" ")))
    symbols = b.work / f"perf-{name}-threads.txt"
    symbols.write_text(report("pid,dso"))
    b.profiles += [summary, symbols]

