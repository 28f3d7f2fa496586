#!/bin/sh
# Scan throughput of the number finder against `rg -o` on the same 50 MB page.
#
#   bench/scan_vs_rg.sh [build directory]     (default: build)
#
# The page comes from harvest_data_bench --write-page. Both figures are bytes
# per CPU second, so that a busy machine does not skew the ratio: ripgrep's is
# the file size over hyperfine's mean user + system time (the file is in the
# page cache, the matches go to /dev/null; its wall-time figure is printed
# too); ours is Google Benchmark's rate for the in-memory scan, next to
# Boost.Regex on the same bytes.
set -eu

build=${1:-build}
bench="$build/bench/harvest_data_bench"
[ -x "$bench" ] || { echo "build harvest_data_bench first ($bench)" >&2; exit 1; }
command -v rg >/dev/null || { echo "ripgrep (rg) is not installed" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.html"

"$bench" --write-page "$page"
size=$(stat -c %s "$page")
echo "rg -o finds $(rg -o -a '1[3584][0-9]{9}' "$page" | wc -l) numbers"

hyperfine --warmup 2 --runs 10 --export-json "$work/rg.json" \
  "rg -o -a '1[3584][0-9]{9}' '$page'" >/dev/null
"$bench" --benchmark_filter='BM_Scan' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/scan.json"

python3 - "$size" "$work/rg.json" "$work/scan.json" <<'EOF'
import json, sys
size = int(sys.argv[1])
run = json.load(open(sys.argv[2]))["results"][0]
rg = size / (run["user"] + run["system"]) / 1e9
rg_wall = size / run["mean"] / 1e9
rates = {}
for b in json.load(open(sys.argv[3]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rates[b["run_name"]] = b["bytes_per_second"] / 1e9
scan = rates["BM_ScanHandWritten"]
boost = rates["BM_ScanBoostRegex"]
print(f"page {size} bytes: scan {scan:.2f} GB/s, Boost.Regex {boost:.2f} GB/s, "
      f"rg -o {rg:.2f} GB/s (wall {rg_wall:.2f}); scan/rg {scan / rg:.2f}, scan/Boost {scan / boost:.2f}")
EOF
