#!/usr/bin/env python3
"""Runs one command and prints what it cost, as one JSON object on stdout.

    bench/process_probe.py [--stdout FILE] [--stderr FILE] -- COMMAND...

Figures: wall seconds, user and system CPU seconds (the command and every child
it waited for), peak resident set (KiB, from wait4's rusage), and the peak
thread count, read from /proc/PID/task every 5 ms while it runs.
"""
import argparse
import json
import os
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--stdout", default=os.devnull)
parser.add_argument("--stderr", default=os.devnull)
parser.add_argument("--interval", type=float, default=0.005, help="seconds between thread counts")
parser.add_argument("command", nargs=argparse.REMAINDER)
args = parser.parse_args()
command = args.command[1:] if args.command[:1] == ["--"] else args.command
if not command:
    sys.exit("process_probe: no command")

with open(args.stdout, "wb") as out, open(args.stderr, "wb") as err:
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=out, stderr=err)
    tasks = f"/proc/{child.pid}/task"
    peak_threads = 0
    samples = 0
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid == child.pid:
            break
        try:
            peak_threads = max(peak_threads, len(os.listdir(tasks)))
            samples += 1
        except FileNotFoundError:
            pass
        time.sleep(args.interval)
    wall = time.monotonic() - start

print(json.dumps({
    "wall": wall,
    "user": usage.ru_utime,
    "sys": usage.ru_stime,
    "cpu": usage.ru_utime + usage.ru_stime,
    "maxrss_kib": usage.ru_maxrss,
    "peak_threads": peak_threads,
    "thread_samples": samples,
    "exit": os.waitstatus_to_exitcode(status),
}))
