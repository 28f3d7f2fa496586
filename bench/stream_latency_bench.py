#!/usr/bin/env python3
"""Time from a row's page leaving the server to its line on zorvek-cli's stdout.

    bench/stream_latency_bench.py [build directory] [pages]     (defaults: build, 300)

A loopback HTTP server answers list page N of a navigation run at its own time
(N x 20 ms after the first request), each page carrying one number with a
segment that the database knows, and notes when it sends each page. The
benchmark reads zorvek-cli's stdout line by line and notes when each row
arrives. Latency = line read - page sent: fetch end, harvest, lookup, append
and the stream to stdout. Prints the median, p90, p99 and the maximum.
"""
import http.server
import os
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
pages = int(sys.argv[2]) if len(sys.argv) > 2 else 300
cli = os.path.abspath(os.path.join(build, "bin", "zorvek-cli"))
db = os.path.abspath(os.path.join(build, "bin", "pavix.px"))
if not os.path.exists(cli) or not os.path.exists(db):
    sys.exit(f"build zorvek-cli and the segment database first ({cli}, {db})")

sent = {}
first_request = []
lock = threading.Lock()


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        page = int(self.path.rsplit("=", 1)[1])
        with lock:
            if not first_request:
                first_request.append(time.monotonic())
            start = first_request[0]
        delay = start + page * 0.020 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        number = "1380013%04d" % page
        body = ("<p>%s</p>" % number).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        with lock:
            sent[number] = time.monotonic()
        self.wfile.write(body)
        self.wfile.flush()

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Pages)
threading.Thread(target=server.serve_forever, daemon=True).start()
port = server.server_address[1]

with tempfile.TemporaryDirectory() as work:
    ini = os.path.join(work, "zorvek.ini")
    with open(ini, "w") as f:
        f.write(f"[database]\nfile={db}\n[network]\ncookieFile=\nmaxTransfersPerHost={pages}\n[session]\nfile=\n")
    proc = subprocess.Popen(
        [cli, "--settings", ini, "navigate", "--template", f"http://127.0.0.1:{port}/list?p={{page}}",
         "--start", "0", "--end", str(pages - 1), "--list-only"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrived = {}
    for line in proc.stdout:
        arrived[line.split(b"\t")[1].decode()] = time.monotonic()
    proc.wait()
server.shutdown()

latencies = sorted((arrived[n] - sent[n]) * 1000 for n in arrived if n in sent)
if not latencies:
    sys.exit("no rows arrived")
p = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
print(f"rows: {len(latencies)} of {pages} pages (exit {proc.returncode})")
print(f"page sent -> line on stdout: median {statistics.median(latencies):.1f} ms, "
      f"p90 {p(0.90):.1f} ms, p99 {p(0.99):.1f} ms, max {latencies[-1]:.1f} ms")
