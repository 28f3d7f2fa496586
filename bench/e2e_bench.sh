#!/bin/sh
# End-to-end wall time of zorvek-cli against nginx on loopback, next to curl.
#
#   bench/e2e_bench.sh [build directory]     (default: build)
#
# nginx (keep-alive off, its own prefix and configuration in a temporary
# folder) serves a fake result page of the first engine for every
# "/s?wd=K&pn=N" request (ten links each), the 1,000 linked pages and 2,000
# list pages of 30 KB. Two runs of the program are timed with hyperfine:
#   keywords  50 keywords x 2 pages x 10 links (100 result pages, 1,000 linked pages)
#   navigate  --list-only over the 2,000 list pages
# and each is set against the same pages fetched by curl's parallel mode in
# one process (raw fetch), and against curl | rg -o | sort -u (a pipeline
# that does no lookups and follows no links).
set -eu

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx curl rg hyperfine python3
bench_cli "${1:-build}"

bench_work
bench_list_pages

# Ten entries in the first engine's markup, their links made from the query.
entries=""
for i in 1 2 3 4 5 6 7 8 9 10; do
  entries="$entries<table cellpadding=\"0\"><tr><td><a onclick=\"return c({F:7})\" href=\"$base/p/\$arg_wd-\$arg_pn-$i.html\" target=\"_blank\">result $i</a></td></tr></table>"
done

start_loopback_nginx "$work" "$work/www" "location = /s { return 200 '<html><head><title>results</title></head><body>$entries</body></html>'; }"

cat >"$work/zorvek.ini" <<EOF
[engines]
host0 = 127.0.0.1:$port
[database]
file = $db
[network]
cookieFile = $work/cookies.txt
EOF

cli_keywords="'$cli' --settings '$work/zorvek.ini' keywords --engine 0 --pages 2 --keywords-file '$work/keywords.txt'"
cli_navigate="'$cli' --settings '$work/zorvek.ini' navigate --template '$base/list/{page}.html' --start 1 --end 2000 --list-only --pause-every 0"
curl_keywords="curl -s -0 -Z --parallel-max 64 '$base/s?wd=k[01-50]&pn=[0-10:10]' '$base/p/k[01-50]-[0-10:10]-[1-10].html'"
curl_navigate="curl -s -0 -Z --parallel-max 64 '$base/list/[1-2000].html'"
numbers="rg -o '1[3584][0-9]{9}' | sort -u"

# One checking run of each: rows found, pages served, numbers the pipeline sees.
sh -c "$cli_keywords" >"$work/keywords.rows" 2>/dev/null
sh -c "$cli_navigate" >"$work/navigate.rows" 2>/dev/null
echo "keywords: $(wc -l <"$work/keywords.rows") rows; pipeline: $(sh -c "$curl_keywords 2>/dev/null | $numbers" | wc -l) distinct numbers"
echo "navigate: $(wc -l <"$work/navigate.rows") rows; pipeline: $(sh -c "$curl_navigate 2>/dev/null | $numbers" | wc -l) distinct numbers"

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n cli-keywords "$cli_keywords >/dev/null 2>&1" \
  -n curl-keywords "$curl_keywords -o /dev/null -o /dev/null" \
  -n pipe-keywords "$curl_keywords | $numbers >/dev/null" \
  -n cli-navigate "$cli_navigate >/dev/null 2>&1" \
  -n curl-navigate "$curl_navigate -o /dev/null" \
  -n pipe-navigate "$curl_navigate | $numbers >/dev/null" >/dev/null

python3 - "$work/times.json" <<'EOF'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for run in ("keywords", "navigate"):
    cli, curl, pipe = (runs[f"{k}-{run}"] for k in ("cli", "curl", "pipe"))
    print(f"{run}: zorvek-cli {cli['mean']:.3f} s (median {cli['median']:.3f}, min {cli['min']:.3f}); "
          f"curl fetch {curl['mean']:.3f} s; curl|rg|sort {pipe['mean']:.3f} s; "
          f"ratio to curl {cli['mean'] / curl['mean']:.2f}, to pipeline {cli['mean'] / pipe['mean']:.2f}")
EOF
