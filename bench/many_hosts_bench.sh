#!/bin/sh
# Many large, slow pages at once: one nginx listens on 127.0.0.1 .. 127.0.0.HOSTS
# (same port) and serves one page of PAGE_MIB MiB at RATE per reply (limit_rate);
# build/bench/many_hosts_bench fetches it once from every address through one
# fetcher with the default settings and prints the peak resident set and the
# engine's peak of body bytes held.
#
#   bench/many_hosts_bench.sh [build directory]     (default: build)
#   HOSTS=200 PAGE_MIB=32 RATE=2m WHOLE=1 (bodies kept whole, as list pages are;
#   by default they are scanned as they arrive, as harvest pages are)
set -eu

build=${1:-build}
hosts=${HOSTS:-200}
page_mib=${PAGE_MIB:-32}
rate=${RATE:-2m}
program="$build/bench/many_hosts_bench"
[ -x "$program" ] || { echo "build many_hosts_bench first ($program)" >&2; exit 1; }
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx

bench_work

mkdir -p "$work/www"
python3 - "$work/www/big.html" "$page_mib" <<'EOF'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
line = b"<p>Company directory entry, address, products. Tel: 13800138000</p>\n"
block = (line * (65536 // len(line) + 1))[:65536]
with open(path, "wb") as f:
    for _ in range(mib * 16):
        f.write(block)
EOF

pick_loopback_port
listens=""
i=2
while [ "$i" -le "$hosts" ]; do
  listens="$listens listen 127.0.0.$i:$port backlog=4096;"
  i=$((i + 1))
done
start_loopback_nginx "$work" "$work/www" "$listens sendfile off; limit_rate $rate;"

urls=""
i=1
while [ "$i" -le "$hosts" ]; do
  urls="$urls http://127.0.0.$i:$port/big.html"
  i=$((i + 1))
done
echo "many hosts: $hosts loopback addresses, one $page_mib MiB page each at $rate/s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
# shellcheck disable=SC2086
"$program" ${WHOLE:+--whole} $urls
