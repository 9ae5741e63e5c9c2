#!/usr/bin/env python3
"""A chat page over a slow line, as a visitor on one sees it.

The real server (the binary given) runs on this machine; the visitor sits in
a network namespace of its own, joined to the machine by a veth pair whose
machine side is held to a few megabits by a token bucket.  A forum is filled
with 100 participants and a full history of long messages; the last
participant enters from inside the namespace and must get the whole chat
page: every byte its Content-Length promises, ending with the footer.

  shaped_link.py PALAVERIX_BINARY TEMPLATE_DIR

Needs root and iproute2 (ip, tc); without them it fails and says why.
Everything it makes (namespace, veth pair, working directory, the server)
is removed again, also when it is interrupted.
"""

import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

RATE = "3mbit"  # the visitor's line
PARTICIPANTS = 100  # a full forum (the default capacity)
HISTORY = 100  # MaxMessages: the messages a forum keeps
MESSAGE_WORDS = 1800  # about 10 KB a message: a page of about a megabyte
FOOTER = b"<footer>Palaverix chat server</footer>"


def fail(text):
    print("shaped_link: FAILED: " + text, file=sys.stderr)
    sys.exit(1)


def run(*args, check=True):
    done = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and done.returncode != 0:
        raise RuntimeError(" ".join(args) + ": " + done.stderr.strip())
    return done


# ---- HTTP as a browser speaks it ----------------------------------------------------------


def form_post(path, body):
    data = body.encode("latin-1")
    return (b"POST " + path.encode() + b" HTTP/1.0\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: " + str(len(data)).encode() + b"\r\n\r\n" + data)


def exchange(address, port, request, timeout=60.0):
    """Sends `request` and returns all that comes back until the server closes."""
    with socket.create_connection((address, port), timeout=timeout) as s:
        s.sendall(request)
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks)


def unique_id(reply):
    m = re.search(rb'NAME="UniqueID" VALUE="([^"]*)"', reply)
    return m.group(1).decode("latin-1") if m else ""


def enter(address, port, name):
    """Logs a visitor in and takes him into Main Forum; returns his UniqueID
    and the chat page's response."""
    uid = unique_id(exchange(address, port, form_post("/USERLOGIN.X", "UserName=" + name)))
    if not uid:
        raise RuntimeError("no UniqueID for " + name)
    return uid, exchange(address, port, form_post("/Forum.X", "Message=X0000&UniqueID=" + uid))


def message(n):
    return "+".join(["word%d" % n] * MESSAGE_WORDS) + "+end-of-%d" % n


# ---- The visitor, run inside the namespace ------------------------------------------------


def fetch(address, port, out_path):
    started = time.monotonic()
    _, reply = enter(address, port, "Last+of+the+crowd")
    with open(out_path, "wb") as out:
        out.write(reply)
    print("shaped_link: %d bytes in %.1f s" % (len(reply), time.monotonic() - started))


# ---- The test -----------------------------------------------------------------------------


def free_subnet():
    """A 10.213.x.0/30 that no interface of the machine uses."""
    used = run("ip", "-4", "-o", "addr", "show").stdout
    for x in range(os.getpid() % 200, os.getpid() % 200 + 200):
        prefix = "10.213.%d." % (x % 250)
        if prefix not in used:
            return prefix
    raise RuntimeError("no free 10.213.x.0/30 subnet")


def free_port():
    """A port free on every address, below the system's ephemeral ports, so
    that no client connection of a test running beside this one takes it
    before the server binds it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            ephemeral_low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        ephemeral_low = 32768
    high = ephemeral_low if ephemeral_low > 11000 else 32768
    for _ in range(200):
        port = random.randrange(10000, high)
        with socket.socket() as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free TCP port below the ephemeral range")


class Link:
    """The namespace and the veth pair, removed again in `close`."""

    def __init__(self):
        tag = str(os.getpid())
        self.namespace = "pvx-send-shaped-" + tag
        self.outer = "vsend%sa" % tag[-8:]
        self.inner = "vsend%sb" % tag[-8:]
        prefix = free_subnet()
        self.server_address = prefix + "1"
        self.visitor_address = prefix + "2"
        self.made = False

    def open(self):
        run("ip", "netns", "add", self.namespace)
        self.made = True
        run("ip", "link", "add", self.outer, "type", "veth", "peer", "name", self.inner)
        run("ip", "link", "set", self.inner, "netns", self.namespace)
        run("ip", "addr", "add", self.server_address + "/30", "dev", self.outer)
        run("ip", "link", "set", self.outer, "up")
        run("ip", "-n", self.namespace, "addr", "add", self.visitor_address + "/30", "dev", self.inner)
        run("ip", "-n", self.namespace, "link", "set", self.inner, "up")
        run("ip", "-n", self.namespace, "link", "set", "lo", "up")
        # The server's side sends the pages: its queue is the slow line.
        run("tc", "qdisc", "add", "dev", self.outer, "root", "tbf", "rate", RATE,
            "burst", "16kb", "limit", "64kb")

    def close(self):
        if not self.made:
            return
        self.made = False
        run("ip", "link", "del", self.outer, check=False)
        run("ip", "netns", "del", self.namespace, check=False)


class Server:
    """The real program in a working directory of its own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pvx-send-shaped-")
        self.process = None
        self.stderr = None

    def start(self, binary, templates):
        self.port = free_port()
        lines = ["PortNumber=%d" % self.port, "HTMLPath=" + templates.rstrip("/") + "\\",
                 "MaxMessages=%d" % HISTORY, "ForumMax#000=%d" % PARTICIPANTS, "LogSettings=0",
                 # Every participant comes from 127.0.0.1, posting faster
                 # than the rules for messages allow, and the messages are
                 # longer than the usual cut.
                 "MaxVisitorsPerAddress=0", "MaxVisitorsPerNetwork=0", "MaxMessageLength=0",
                 "MaxMessagesPerMinute=0", "MaxMessagesPerMinutePerAddress=0", "MinSecondsBetweenMessages=0"]
        # One run of the tests picks the socket layer's I/O threads for every
        # server it starts.
        if os.environ.get("PALAVERIX_TEST_IO_THREADS"):
            lines.append("IoThreads=" + os.environ["PALAVERIX_TEST_IO_THREADS"])
        with open(os.path.join(self.dir, "Palaverix.INI"), "wb") as ini:
            ini.write("".join(line + "\r\n" for line in lines).encode("latin-1"))
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "wb")
        self.process = subprocess.Popen([binary], cwd=self.dir, env=env,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("the server ended at start: " + self.errors())
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("the server did not start listening")

    def errors(self):
        self.stderr.flush()
        with open(os.path.join(self.dir, "stderr.txt"), "rb") as f:
            return f.read().decode("latin-1")

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.stderr:
            self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def check(reply):
    """What the visitor got: the whole page, or a list of what is wrong."""
    head, blank, body = reply.partition(b"\r\n\r\n")
    if not blank:
        return ["no response header (got %d bytes)" % len(reply)]
    m = re.search(rb"\r\nContent-Length: (\d+)\r\n", head + b"\r\n")
    if not m:
        return ["no Content-Length in " + head.decode("latin-1")]
    length = int(m.group(1))
    wrong = []
    if len(body) != length:
        wrong.append("the page was cut: %d of %d bytes" % (len(body), length))
    if not body.rstrip().endswith(b"</html>") or FOOTER not in body[-200:]:
        wrong.append("the page does not end with the footer")
    participants = body.count(b'NAME="XX')
    if participants != PARTICIPANTS:
        wrong.append("%d of %d participants listed" % (participants, PARTICIPANTS))
    missing = [n for n in range(HISTORY) if ("end-of-%d</TD>" % n).encode() not in body]
    if missing:
        wrong.append("%d of %d messages missing (first: %d)" % (len(missing), HISTORY, missing[0]))
    return wrong


def main(binary, templates):
    if os.geteuid() != 0:
        fail("needs root to make a network namespace (run as root, as CI does)")
    for tool in ("ip", "tc"):
        if not shutil.which(tool):
            fail("'%s' is missing: install iproute2 (bash scripts/setup.sh does)" % tool)

    binary, templates = os.path.abspath(binary), os.path.abspath(templates)
    link = Link()
    server = Server()

    def interrupted(signum, frame):
        raise SystemExit("shaped_link: interrupted by signal %d" % signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, interrupted)
    try:
        try:
            link.open()
        except RuntimeError as e:
            fail("cannot make the namespace and its shaped veth pair: %s" % e)
        server.start(binary, templates)
        # The crowd comes by loopback; only the last visitor is on the slow line.
        ids = [enter("127.0.0.1", server.port, "Visitor+%03d" % v)[0] for v in range(PARTICIPANTS - 1)]
        for n in range(HISTORY):
            uid = ids[n % len(ids)]
            exchange("127.0.0.1", server.port,
                     form_post("/Forum.X", "UniqueID=%s&Message=%s&PRIVATELIST=" % (uid, message(n))))
        out_path = os.path.join(server.dir, "page.bin")
        done = subprocess.run(["ip", "netns", "exec", link.namespace, sys.executable, __file__,
                               "--fetch", link.server_address, str(server.port), out_path],
                              timeout=120)
        if done.returncode != 0:
            fail("the visitor in the namespace could not fetch the page")
        with open(out_path, "rb") as f:
            reply = f.read()
        wrong = check(reply)
        print("shaped_link: a chat response of %d bytes over %s" % (len(reply), RATE))
        errors = server.errors()
        for marker in ("ERROR: AddressSanitizer", "runtime error:"):
            if marker in errors:
                wrong.append("the server reported: " + errors[errors.find(marker):][:400])
        if wrong:
            fail("; ".join(wrong))
        print("shaped_link: the page arrived whole")
    finally:
        server.close()
        link.close()


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--fetch":
        fetch(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
