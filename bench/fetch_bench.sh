#!/usr/bin/env bash
# Fetch rate of the page fetcher against curl's own parallel mode.
#   bench/fetch_bench.sh BUILD_DIR
# Starts nginx on 127.0.0.1 (free port, keep-alive off, its own prefix in a
# temporary folder) serving PAGES pages of 30 KB, then times
#   - the fetcher fetching all of them from THREADS threads (BUILD_DIR/bench/fetch_bench), and
#   - one curl process: curl -s -0 -Z --parallel-max THREADS ".../p[1-PAGES].html" -o /dev/null
#     (and the same with --parallel-immediate)
# and prints the median times and their ratio. PAGES, THREADS and RUNS override the defaults.
set -euo pipefail
build=${1:?usage: bench/fetch_bench.sh BUILD_DIR}
build=$(cd "$build" && pwd)
pages=${PAGES:-2000}
threads=${THREADS:-64}
page_bytes=30720
runs=${RUNS:-5}

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx curl hyperfine python3
cmake --build "$build" --target fetch_bench -j2 >/dev/null
program="$build/bench/fetch_bench"

bench_work

mkdir -p "$work/www"
python3 - "$work/www" "$pages" "$page_bytes" <<'EOF'
import sys
folder, pages, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for n in range(1, pages + 1):
    text = "<html><head><title>page %d</title></head><body>\n" % n
    line = 0
    while len(text) < size:
        text += "<p>row %d of page %d: contact 1380013%04d</p>\n" % (line, n, line % 10000)
        line += 1
    with open("%s/p%d.html" % (folder, n), "w") as f:
        f.write(text[:size])
EOF
start_loopback_nginx "$work" "$work/www"
curl -s -f -o /dev/null "$base/p$pages.html" || { echo "fetch_bench: nginx does not serve the pages" >&2; exit 1; }

echo "fetch_bench: $pages pages of $page_bytes bytes from nginx on 127.0.0.1:$port (keep-alive off), $threads at once, $runs runs each"

ZORVEK_FETCH_BENCH_BASE="http://127.0.0.1:$port/" ZORVEK_FETCH_BENCH_PAGES=$pages \
ZORVEK_FETCH_BENCH_THREADS=$threads ZORVEK_FETCH_BENCH_PAGE_BYTES=$page_bytes \
  "$program" --benchmark_repetitions="$runs" --benchmark_format=json --benchmark_out="$work/fetcher.json" \
  --benchmark_out_format=json >/dev/null

hyperfine --style none --warmup 1 --runs "$runs" --export-json "$work/curl.json" \
  "curl -s -0 -Z --parallel-max $threads \"http://127.0.0.1:$port/p[1-$pages].html\" -o /dev/null" \
  "curl -s -0 -Z --parallel-immediate --parallel-max $threads \"http://127.0.0.1:$port/p[1-$pages].html\" -o /dev/null" \
  >/dev/null

python3 - "$work/fetcher.json" "$work/curl.json" "$pages" "$threads" <<'EOF'
import json, statistics, sys
fetcher = json.load(open(sys.argv[1]))
curl = json.load(open(sys.argv[2]))
pages = int(sys.argv[3])
runs = [b for b in fetcher["benchmarks"] if b.get("run_type") == "iteration"]
errors = [b for b in runs if b.get("error_occurred")]
if errors or not runs:
    sys.exit("fetch_bench: the fetcher run failed: %s" % (errors[0].get("error_message") if errors else "no result"))
unit = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}
fetcher_s = statistics.median(b["real_time"] * unit[b["time_unit"]] for b in runs)
curl_s = statistics.median(curl["results"][0]["times"])
print("fetcher, %s threads : %.3f s median (%.0f pages/s)" % (sys.argv[4], fetcher_s, pages / fetcher_s))
print("curl -Z, one process: %.3f s median (%.0f pages/s)" % (curl_s, pages / curl_s))
print("ratio fetcher/curl  : %.2f" % (fetcher_s / curl_s))
# curl -Z waits for a first connection before opening more; --parallel-immediate does not.
immediate_s = statistics.median(curl["results"][1]["times"])
print("curl -Z --parallel-immediate: %.3f s median (%.0f pages/s), ratio fetcher/that %.2f"
      % (immediate_s, pages / immediate_s, fetcher_s / immediate_s))
EOF
