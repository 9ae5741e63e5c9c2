"""The load generators: ab, wrk, bench/chatload, and a fixed-rate one of our own."""

import math
import socket
import subprocess
import sys
import threading
import time

from .config import CONCURRENCY, FORUM_SIZE, NAN, WRK_THREADS, log
from .figures import parse_figures


def ab_run(bench, port, seconds):
    """One ab run on the login page: (requests/s of good answers, p99 ms, failures)."""
    out, csv = bench.work / "ab.out", bench.work / "ab.csv"
    with open(out, "w") as f:
        done = subprocess.run(["ab", "-q", "-r", "-t", str(seconds), "-n", "10000000",
                               "-c", str(CONCURRENCY), "-e", str(csv),
                               f"http://127.0.0.1:{port}/palaverix/"],
                              stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    text = out.read_text(errors="replace")
    if done.returncode != 0:
        print("\n".join(text.splitlines()[-5:]), file=sys.stderr)
        return NAN, NAN, 0

    def number(label):
        for line in text.splitlines():
            if line.startswith(label):
                return float(line[len(label):].split()[0])
        return 0.0

    complete, taken = number("Complete requests:"), number("Time taken for tests:")
    # ab counts the failures among the complete requests.
    failed = int(number("Failed requests:") + number("Non-2xx responses:"))
    rps = (complete - failed) / taken if taken > 0 and complete > failed else NAN
    p99 = NAN
    for line in csv.read_text().splitlines():
        if line.startswith("99,"):
            p99 = float(line.split(",")[1])
    return rps, p99, failed


# The figures wrk gives, on one line of key=value words as chatload prints them.
WRK_DONE = """\
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "wrk: requests=%d seconds=%.3f bytes=%d failed=%d status_errors=%d p50_ms=%.3f p99_ms=%.3f\\n",
    summary.requests, summary.duration / 1e6, summary.bytes,
    e.connect + e.read + e.write + e.timeout, e.status,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
"""


def wrk_script(bench, name, body=None):
    """The path of a Lua script for wrk: GET, or POST of a form body."""
    path = bench.work / f"wrk-{name}.lua"
    text = ""
    if body is not None:
        text = ('wrk.method = "POST"\n'
                f'wrk.body = "{body.encode("unicode_escape").decode()}"\n'
                'wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"\n')
    path.write_text(text + WRK_DONE)
    return path


def wrk_run(bench, port, path, seconds, script, least_bytes=0, record=None,
            threads=WRK_THREADS, connections=CONCURRENCY):
    """One wrk run, one connection per request: {rps (good answers), p50_ms,
    p99_ms, failed}; rps is missing when wrk failed or its answers were
    shorter on average than least_bytes (not the page asked for)."""
    done = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections),
                           "-d", f"{max(1, int(seconds))}s", "--timeout", "10s",
                           "-H", "Connection: close", "-s", str(script),
                           f"http://127.0.0.1:{port}{path}"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          text=True)
    line = next((l for l in done.stdout.splitlines() if l.startswith("wrk: ")), "")
    if record:
        bench.record(f"{record}: {line or done.stdout.strip()[-300:]}")
    if done.returncode != 0 or not line:
        print("\n".join(done.stdout.splitlines()[-5:]), file=sys.stderr)
        return {"failed": 0}
    f = parse_figures(line[len("wrk: "):])
    good = f["requests"] - f["status_errors"]
    figures = {"p50_ms": f["p50_ms"], "p99_ms": f["p99_ms"],
               "failed": int(f["failed"] + f["status_errors"])}
    if good > 0 and f["seconds"] > 0:
        if f["bytes"] / f["requests"] >= least_bytes:
            figures["rps"] = good / f["seconds"]
        else:
            log(f"wrk on port {port}: answers of {f['bytes'] / f['requests']:.0f} bytes on average, "
                f"less than the {least_bytes} expected")
    return figures


def post_page(port, path, body):
    """One POST; the answer's body, or None when no HTTP answer came."""
    request = (f"POST {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(body)}\r\n\r\n{body}").encode()
    data = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(request)
            while chunk := s.recv(65536):
                data += chunk
    except OSError:
        return None
    head, sep, page = data.partition(b"\r\n\r\n")
    return page if sep and head.startswith(b"HTTP/") else None


def listen_body(unique_id):
    """The chat form of a "Listen": no message, to everyone."""
    return f"UniqueID={unique_id}&Message=&PRIVATELIST=\r\n"


def chat_run(bench, server, ids, seconds, seed, warmup=0.5, only_active=False, record=None,
             post_ratio=None):
    args = ["chat", "--port", server.port, "--ids", ids, "--concurrency", CONCURRENCY,
            "--duration", seconds, "--warmup", warmup, "--seed", seed]
    if only_active:
        args.append("--only-active")
    if post_ratio is not None:
        args += ["--post-ratio", post_ratio]
    return bench.chatload(*args, record=record) or {}


def log_in(bench, server, visitors, ids, forum_size=FORUM_SIZE, **layout):
    """Logs visitors in and into their forums; layout: first_forum, active, active_forum."""
    args = ["login", "--port", server.port, "--visitors", visitors, "--forum-size", forum_size,
            "--concurrency", CONCURRENCY, "--ids", ids]
    for key, value in layout.items():
        args += ["--" + key.replace("_", "-"), value]
    return bench.chatload(*args, record=f"login {server.name}") is not None


def fill(bench, server, ids, messages, message_bytes=0):
    return bench.chatload("fill", "--port", server.port, "--ids", ids, "--messages", messages,
                          "--message-bytes", message_bytes, "--concurrency", CONCURRENCY,
                          record=f"fill {server.name}") is not None


# A fixed rate: every visitor's open chat page sends its background "Listen"
# every REFRESH_EVERY seconds, the visitors' requests spread evenly over that
# time (workloads 8 and 10).

REFRESH_EVERY = 5.0
REFRESH_THREADS = 64
# The headers of the script's fetch as Chromium sends it (captured from
# Chromium 120 on Linux); the server reads the body only.
REFRESH_HEADERS = (
    "Host: 127.0.0.1:{port}\r\nConnection: keep-alive\r\nContent-Length: {length}\r\n"
    "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
    'sec-ch-ua: "Chromium";v="120", "Not?A_Brand";v="8"\r\nsec-ch-ua-platform: "Linux"\r\n'
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\nAccept: */*\r\n"
    "Origin: http://127.0.0.1:{port}\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\nReferer: http://127.0.0.1:{port}/Forum.X\r\n"
    "Accept-Encoding: gzip, deflate, br\r\nAccept-Language: en-US,en;q=0.9\r\n\r\n")


def refresh_request(port, unique_id):
    """The script's background "Listen": the form as FormData gives it, the
    message box emptied, no ignore box ticked."""
    body = f"UniqueID={unique_id}&Message=&PRIVATELIST="
    head = REFRESH_HEADERS.format(port=port, length=len(body))
    return f"POST /Forum.X HTTP/1.1\r\n{head}{body}".encode()


def nginx_request(port, path):
    """The same for nginx's copy of the page; "Connection: close", as
    Palaverix closes every connection after its answer."""
    head = (REFRESH_HEADERS.format(port=port, length=0).replace("Content-Length: 0\r\n", "")
            .replace("Connection: keep-alive", "Connection: close"))
    return f"GET {path} HTTP/1.1\r\n{head}".encode()


def fixed_rate_run(port, requests, seconds, least_bytes):
    """Sends requests[i] at i * REFRESH_EVERY / len(requests), and again every
    REFRESH_EVERY seconds, for `seconds`; each on a connection of its own.
    {rps, p99_ms, failed}: answers of at least least_bytes per second of the
    run, and the 99th percentile of the time from sending to the last byte."""
    start = time.monotonic() + 0.2
    slots = [(start + k * REFRESH_EVERY + i * REFRESH_EVERY / len(requests), i)
             for k in range(max(1, math.ceil(seconds / REFRESH_EVERY)))
             for i in range(len(requests))]
    slots = [s for s in slots if s[0] < start + seconds]
    slots.sort()
    lock = threading.Lock()
    latencies, failed, nxt, short = [], [0], [0], []

    def worker():
        while True:
            with lock:
                if nxt[0] >= len(slots):
                    return
                at, i = slots[nxt[0]]
                nxt[0] += 1
            delay = at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent = time.monotonic()
            got = 0
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                    s.sendall(requests[i])
                    while chunk := s.recv(65536):
                        got += len(chunk)
            except OSError:
                got = -1
            took = time.monotonic() - sent
            with lock:
                if got >= least_bytes:
                    latencies.append(took)
                else:
                    failed[0] += 1
                    short.append(got)

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(REFRESH_THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = max(time.monotonic() - start, seconds)
    if short:
        log(f"refresh: {len(short)} answers too short or missing (bytes: {sorted(short)[:5]})")
    if not latencies:
        return {"failed": failed[0]}
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, math.ceil(0.99 * len(latencies)) - 1)]
    return {"rps": len(latencies) / elapsed, "p99_ms": p99 * 1000, "failed": failed[0]}

