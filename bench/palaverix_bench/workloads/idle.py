"""5. Idle cost: started first, measured while the other workloads run on
other servers. The second reading is taken on time by a timer."""

import os
import threading
import time

from ..config import NAN
from ..figures import fmt, goal_met, ratio
from ..report import Row


class IdleCost:
    def __init__(self, b):
        self.b = b
        self.servers = {}
        self.readings = {}   # key -> [(seconds, ticks), (seconds, ticks)]
        for subject in b.subjects:
            server = b.start_server(subject, f"idle-{subject.key}", 1)
            if server:
                self.servers[subject.key] = server
        if not self.servers:
            self.timer = None
            return
        time.sleep(2)
        self.take_reading()
        self.timer = threading.Timer(b.sizes.idle_seconds, self.take_reading)
        self.timer.daemon = True
        self.timer.start()

    def take_reading(self):
        for key, server in self.servers.items():
            try:
                self.readings.setdefault(key, []).append((time.monotonic(), server.cpu_ticks()))
            except OSError:
                pass   # gone: noted when the figures are made

    def finish(self):
        if not self.timer:
            return
        self.timer.join()
        hz = os.sysconf("SC_CLK_TCK")
        cpu_ms, span = {}, {}
        for key, server in self.servers.items():
            readings = self.readings.get(key, [])
            if not server.died("idle") and len(readings) == 2:
                (t0, c0), (t1, c1) = readings
                cpu_ms[key], span[key] = (c1 - c0) * 1000 / hz, t1 - t0
                self.b.record(f"idle cpu {key} {cpu_ms[key]} ms over {span[key]:.3f} s")
            elif server.alive():
                self.b.fail(f"idle: no reading ({server.subject.label})")
            server.stop()
        if "ours" not in cpu_ms:
            return

        def cell(key):
            if key not in cpu_ms:
                return "n/a"
            share = cpu_ms[key] / (span[key] * 10)
            return f"{fmt(cpu_ms[key], 0)} ({share:.2f} % of a core)"

        row = Row(f"5. Idle, CPU time used in {fmt(span['ours'], 0)} s with nobody connected, ms",
                  "", goal="≤ 1 % of a core",
                  met=goal_met(cpu_ms["ours"] / (span["ours"] * 10), "<=", 1))
        row.cells["ours"] = cell("ours")
        for subject in self.b.table.others():
            row.cells[subject.key] = cell(subject.key)
            row.cells["vs_" + subject.key] = fmt(ratio(cpu_ms["ours"], cpu_ms.get(subject.key, NAN)), 2)
        self.b.table.add(row)

