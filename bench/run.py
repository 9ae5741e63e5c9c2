#!/usr/bin/env python3
"""The benchmarks, in one command: `bench/run.py --help` tells the options
and the workloads. The code lies in bench/palaverix_bench/."""

import sys

from palaverix_bench.cli import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
