#!/bin/sh
# zorvek-cli navigate --list-only against nginx on loopback, next to curl's
# parallel mode over the same URLs: wall time, process CPU (user+sys), peak
# resident set and peak thread count (bench/process_probe.py reads
# /proc/PID/task every 5 ms).
#
#   bench/list_only_bench.sh [build directory]     (default: build)
#
#   ROUNDS=5        rounds of the 2,000-page comparison; each round runs
#                   curl --parallel-max 64, curl --parallel-max 16 and zorvek-cli
#                   back to back, so the three meet the same machine load
#   LARGE_PAGES=100000   pages of the large run (0 skips it)
#   STORE=on        zorvek-cli's session store: on (a session file) or off
#                   ([session] file empty)
#
# Pages: 2,000 list pages of 30 KB (bench/e2e_bench_pages.py) and, for the
# large run, one small page for any "/small?p=N" whose number is 1381 followed
# by N, so that pages 1000000.. give one distinct number each: rows expected
# equal the pages, and a missing row is a lost page.
# Figures only: nothing here passes or fails on a time.
set -eu

rounds=${ROUNDS:-5}
large=${LARGE_PAGES:-100000}
store=${STORE:-on}
case $store in on | off) ;; *) echo "STORE is on or off" >&2; exit 2 ;; esac
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx curl python3
bench_cli "${1:-build}"

bench_work
bench_list_pages
start_loopback_nginx "$work" "$work/www" \
  "location = /small { return 200 '<html><head><title>small</title></head><body><p>Tel: 1381\$arg_p</p></body></html>'; }"

session_file=
[ "$store" = off ] || session_file=$work/session.sqlite
cat >"$work/zorvek.ini" <<EOF
[database]
file = $db
[network]
cookieFile = $work/cookies.txt
[session]
file = $session_file
EOF

probe() {  # probe NAME COMMAND...: one JSON line per run into $work/NAME.jsonl
  name=$1
  shift
  python3 "$here/process_probe.py" --stdout "$work/$name.out" --stderr "$work/$name.err" -- "$@" >>"$work/$name.jsonl"
}

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "list-only: 2,000 pages of 30 KB from nginx on $base (keep-alive off), $rounds rounds, session store $store"
probe warmup "$cli" --settings "$work/zorvek.ini" navigate --template "$base/list/{page}.html" --start 1 --end 2000 --list-only
rm -f "$work/warmup.jsonl"
i=0
while [ "$i" -lt "$rounds" ]; do
  i=$((i + 1))
  probe curl64 curl -s -0 -Z --parallel-max 64 "$base/list/[1-2000].html" -o /dev/null
  probe curl16 curl -s -0 -Z --parallel-max 16 "$base/list/[1-2000].html" -o /dev/null
  probe cli "$cli" --settings "$work/zorvek.ini" navigate --template "$base/list/{page}.html" --start 1 --end 2000 --list-only
  echo "  round $i: zorvek-cli $(wc -l <"$work/cli.out") rows, exit $(tail -1 "$work/cli.jsonl" | python3 -c 'import json,sys; print(json.load(sys.stdin)["exit"])'); load $(cut -d' ' -f1 /proc/loadavg)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$(nproc)" <<'EOF'
import json, statistics, sys
work, cores = sys.argv[1], int(sys.argv[2])
runs = {name: [json.loads(line) for line in open(f"{work}/{name}.jsonl")] for name in ("curl64", "curl16", "cli")}
print("per round: wall s (cpu s) curl -Z 64 | curl -Z 16 | zorvek-cli | time ratio curl64/cli, curl16/cli | cpu ratio cli/curl64, cli/curl16 | cli peak threads")
for k, (c64, c16, cli) in enumerate(zip(runs["curl64"], runs["curl16"], runs["cli"]), 1):
    print(f"  {k}: {c64['wall']:.3f} ({c64['cpu']:.3f}) | {c16['wall']:.3f} ({c16['cpu']:.3f}) | "
          f"{cli['wall']:.3f} ({cli['cpu']:.3f}) | {c64['wall'] / cli['wall']:.2f}, {c16['wall'] / cli['wall']:.2f} | "
          f"{cli['cpu'] / c64['cpu']:.2f}, {cli['cpu'] / c16['cpu']:.2f} | {cli['peak_threads']}")
med = {name: {key: statistics.median(r[key] for r in rs) for key in ("wall", "cpu", "maxrss_kib")} for name, rs in runs.items()}
pairs64 = [c["wall"] / z["wall"] for c, z in zip(runs["curl64"], runs["cli"])]
pairs16 = [c["wall"] / z["wall"] for c, z in zip(runs["curl16"], runs["cli"])]
print(f"median wall s: curl64 {med['curl64']['wall']:.3f}, curl16 {med['curl16']['wall']:.3f}, zorvek-cli {med['cli']['wall']:.3f}")
print(f"median cpu s : curl64 {med['curl64']['cpu']:.3f}, curl16 {med['curl16']['cpu']:.3f}, zorvek-cli {med['cli']['cpu']:.3f}")
print(f"time ratio curl64/zorvek-cli: median of rounds {statistics.median(pairs64):.2f} (min {min(pairs64):.2f}, max {max(pairs64):.2f})")
print(f"time ratio curl16/zorvek-cli: median of rounds {statistics.median(pairs16):.2f} (min {min(pairs16):.2f}, max {max(pairs16):.2f})")
print(f"cpu ratio zorvek-cli/curl64: {med['cli']['cpu'] / med['curl64']['cpu']:.2f}; zorvek-cli/curl16: {med['cli']['cpu'] / med['curl16']['cpu']:.2f}")
print(f"zorvek-cli peak threads: max {max(r['peak_threads'] for r in runs['cli'])} (2 x cores + 8 = {2 * cores + 8}); "
      f"peak RSS median {med['cli']['maxrss_kib'] / 1024:.1f} MiB")
EOF

if [ "$large" -gt 0 ]; then
  first=1000000
  last=$((first + large - 1))
  echo "large list-only run: $large small pages ($base/small?p=$first..$last)"
  probe large "$cli" --settings "$work/zorvek.ini" navigate --template "$base/small?p={page}" --start "$first" --end "$last" \
    --list-only --failed-urls "$work/failed.txt"
  python3 - "$work" "$large" <<'EOF'
import json, sys
work, pages = sys.argv[1], int(sys.argv[2])
run = json.loads(open(f"{work}/large.jsonl").read())
rows = sum(1 for _ in open(f"{work}/large.out", encoding="utf-8", errors="replace"))
err = open(f"{work}/large.err", "rb").read()
logged = err.count("\u5171\u641c\u5f97\u624b\u673a\u53f7\u7801".encode())     # "found N numbers" log lines (UTF-8)
failed_lines = err.count("\u7f51\u9875\u6253\u5f00\u5931\u8d25".encode())  # "page failed to open" log lines
try:
    failed = sum(1 for _ in open(f"{work}/failed.txt"))
except FileNotFoundError:
    failed = 0
print(f"  wall {run['wall']:.1f} s ({pages / run['wall']:.0f} pages/s), cpu {run['cpu']:.1f} s, exit {run['exit']}")
print(f"  peak RSS {run['maxrss_kib'] / 1024:.1f} MiB, peak threads {run['peak_threads']}")
print(f"  rows {rows} (expected {pages}; lost {pages - rows}); log lines: {logged} harvested, {failed_lines} failed; "
      f"failed URLs {failed}")
EOF
fi
