#!/usr/bin/env bash
# The download engine against aria2c, curl and a bare WinHTTP download, all on
# 127.0.0.1, in one run so that the ratios compare like with like. Runs inside
# a Wine session (bench/run.sh, ./dev.sh bench).
#   bench/download_bench.sh BUILD_DIR [ROUNDS]
# (a) nginx limited to 2 MB/s per connection, 64 MiB: engine (5 connections)
#     against aria2c -x5 -s5 (and with -k1M, which splits the file further).
# (b) the same file from the fault server at the same pace, one connection
#     held to a crawl: engine time against (a) and against the same server
#     without the crawl.
# (c) nginx without a limit, 256 MiB: engine against a bare 5-connection
#     WinHTTP download under Wine, aria2c and curl natively; MB/s, CPU seconds
#     and peak memory (the engine's also at 64 MiB, to show it does not grow).
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-3}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fetch="$build/bin/download_fetch.exe"
nginx="$root/tests/servers/nginx.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-download-bench.XXXXXX")
script_pid=""
cleanup() {
  "$nginx" stop "$work/nginx-limited" >/dev/null 2>&1 || true
  "$nginx" stop "$work/nginx-open" >/dev/null 2>&1 || true
  [[ -n "$script_pid" ]] && kill "$script_pid" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
head -c $((64 << 20)) /dev/urandom >"$work/www/f64.bin"
head -c $((256 << 20)) /dev/urandom >"$work/www/f256.bin"
# Every server on a port it finds free, so that the benchmark runs beside the tests.
"$nginx" start "$work/nginx-limited" "$work/www" 2m
"$nginx" start "$work/nginx-open" "$work/www"
limited_port=$(cat "$work/nginx-limited/port")
open_port=$(cat "$work/nginx-open/port")
python3 "$root/tests/servers/script_server.py" --port-file "$work/script-port" --lifetime 1800 &
script_pid=$!
for _ in $(seq 100); do [[ -s "$work/script-port" ]] && break; sleep 0.1; done
script_port=$(cat "$work/script-port")

out_win=$(winepath -w "$work/out/got.bin")

# One Wine fetch: prints "seconds mbps cpu peak_mib".
wine_fetch() {  # mode url
  local line
  line=$(wine "$fetch" "$1" "$2" "$out_win" 5 2>/dev/null | tr -d '\r')
  rm -f "$work/out/got.bin"
  [[ "$line" == *complete=1* ]] || { echo "incomplete: $line" >&2; echo "nan nan nan nan"; return; }
  sed -E 's/seconds=([^ ]+) mbps=([^ ]+) cpu=([^ ]+) peak_mib=([^ ]+).*/\1 \2 \3 \4/' <<<"$line"
}

# One native fetch timed by /usr/bin/time: prints "seconds mbps cpu peak_mib".
native_fetch() {  # bytes command...
  local bytes=$1; shift
  /usr/bin/time -o "$work/time.txt" -f '%e %U %S %M' "$@" >/dev/null 2>&1 || true
  rm -f "$work/out/got.bin"
  tail -1 "$work/time.txt" | awk -v b="$bytes" '{ printf "%s %.1f %.2f %.1f\n", $1, b / $1 / 1e6, $2 + $3, $4 / 1024 }'
}

aria=(aria2c -x5 -s5 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false
      -q -d "$work/out" -o got.bin)

set_page() {  # path options (the hit counter starts again with each setting)
  curl -s -X PUT "http://127.0.0.1:$script_port/__page?path=$1&file=$work/www/f64.bin&$2" >/dev/null
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v c="$1" '{ print $c }'; }

declare -A runs
record() { runs[$1]+="$2"$'\n'; }
med() { printf '%s' "${runs[$1]}" | column_of "$2" | median; }

pace=$((2 << 20))
for r in $(seq "$rounds"); do
  echo "round $r of $rounds" >&2
  record a_engine "$(wine_fetch engine http://127.0.0.1:$limited_port/f64.bin)"
  record a_aria "$(native_fetch $((64 << 20)) "${aria[@]}" http://127.0.0.1:$limited_port/f64.bin)"
  record a_aria1m "$(native_fetch $((64 << 20)) "${aria[@]}" -k1M http://127.0.0.1:$limited_port/f64.bin)"
  set_page /paced.bin "throttle=$pace"
  record b_paced "$(wine_fetch engine http://127.0.0.1:$script_port/paced.bin)"
  set_page /crawl.bin "throttle=$pace&slow_request=2&slow_rate=20000"
  record b_crawl "$(wine_fetch engine http://127.0.0.1:$script_port/crawl.bin)"
  record c_engine "$(wine_fetch engine http://127.0.0.1:$open_port/f256.bin)"
  record c_bare "$(wine_fetch bare http://127.0.0.1:$open_port/f256.bin)"
  record c_engine64 "$(wine_fetch engine http://127.0.0.1:$open_port/f64.bin)"
  record c_aria "$(native_fetch $((256 << 20)) "${aria[@]}" -k1M http://127.0.0.1:$open_port/f256.bin)"
  record c_curl "$(native_fetch $((256 << 20)) curl -s -o "$work/out/got.bin" http://127.0.0.1:$open_port/f256.bin)"
done

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
echo "Medians of $rounds rounds (seconds, MB/s = 10^6 bytes/s, CPU seconds of the process, peak MiB)"
echo "(a) nginx 2 MB/s per connection, 64 MiB"
printf '    engine, 5 connections    %6.2f s\n' "$(med a_engine 1)"
printf '    aria2c -x5 -s5           %6.2f s\n' "$(med a_aria 1)"
printf '    aria2c -x5 -s5 -k1M      %6.2f s\n' "$(med a_aria1m 1)"
echo "    engine / aria2c time     $(ratio "$(med a_engine 1)" "$(med a_aria 1)")   (aim: at most 1.05)"
echo "    engine / aria2c -k1M     $(ratio "$(med a_engine 1)" "$(med a_aria1m 1)")   (its extra requests each start with nginx's one-second allowance)"
echo "(b) fault server at the same pace, 64 MiB, the second request crawls at 20 kB/s"
printf '    engine, crawl            %6.2f s\n' "$(med b_crawl 1)"
printf '    engine, no crawl         %6.2f s\n' "$(med b_paced 1)"
echo "    crawl / (a) engine       $(ratio "$(med b_crawl 1)" "$(med a_engine 1)")   (aim: within 1.2)"
echo "    crawl / no crawl         $(ratio "$(med b_crawl 1)" "$(med b_paced 1)")"
echo "(c) nginx without limit, 256 MiB"
printf '    %-26s %8s %8s %8s %9s\n' "" seconds "MB/s" "CPU s" "peak MiB"
for k in c_engine:"engine, Wine" c_bare:"bare WinHTTP, Wine" c_aria:"aria2c -x5 -s5 -k1M, native" c_curl:"curl, native" \
         c_engine64:"engine, Wine, 64 MiB"; do
  printf '    %-26s %8.2f %8.1f %8.2f %9.1f\n' "${k#*:}" "$(med "${k%%:*}" 1)" "$(med "${k%%:*}" 2)" \
         "$(med "${k%%:*}" 3)" "$(med "${k%%:*}" 4)"
done
echo "    engine / bare WinHTTP throughput  $(ratio "$(med c_engine 2)" "$(med c_bare 2)")   (aim: at least 0.90)"
echo "    engine peak memory 256 MiB / 64 MiB  $(ratio "$(med c_engine 4)" "$(med c_engine64 4)")"
