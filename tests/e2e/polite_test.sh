#!/usr/bin/env bash
# A fair share of connections, through ombrix-pack, nginx and ombrix-get: against a
# node that takes four connections per address (nginx limit_conn, answering 503
# beyond it) a download completes, learns the limit after a few refusals instead
# of hammering the node, and fetches each byte about once; --max-connections 2
# keeps to two. The access log tells.
#   polite_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "polite: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
  size=$(stat -c %s "$work/src/big.bin")
  logs() { cat "$NGINX_ACCESS_LOGS"/*.log; }
  seen=""
  for most in 8 2; do
    for log in "$NGINX_ACCESS_LOGS"/*.log; do : >"$log"; done
    rm -rf "$work/dest"
    "$get" -q --no-analytics --retry 0 --max-connections "$most" --host "$host" \
      --geolocation "http://$host/geo.json" P K "$work/dest" || fail "--max-connections $most: ended with $?"
    cmp -s "$work/src/big.bin" "$work/dest/big.bin" || fail "--max-connections $most: the file differs"
    refused=$(logs | awk '$7 ~ "^/P/K/" && $9 == 503' | wc -l)
    served=$(logs | awk '$7 ~ "^/P/K/" && $9 == 206 { sum += $10 } END { print sum + 0 }')
    # Eight at first: four refusals teach the limit; a few more probe above it.
    [ "$refused" -le 16 ] || fail "--max-connections $most: $refused requests refused: the node was hammered"
    [ "$most" = 8 ] || [ "$refused" = 0 ] || fail "--max-connections 2 went past two ($refused refused)"
    [ "$served" -le $((size + size / 10)) ] || fail "--max-connections $most: $served bytes served for $size"
    seen+=" $refused refused of $most at once;"
  done
  echo "polite: the node's limit learnt, each byte fetched about once ($seen)"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "polite: no nginx; skipped"; exit 77; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-polite.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/user"
head -c 1500000 /dev/urandom >"$work/src/big.bin"
"$pack" package --partner P --package K --version 1 --from "$work/src" --out "$work/www" --chunk-size 65536 \
  >/dev/null 2>&1
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state" NGINX_ACCESS_LOGS="$work/access"
# Four connections per address; 32 KiB/s per response after the first 32 KiB
# (nginx sends a second's worth at once), so every 64 KiB chunk takes a second
# and requests overlap, as on a real link.
export NGINX_HTTP_SNIPPET='limit_conn_zone $binary_remote_addr zone=perip:1m;'
export NGINX_SNIPPET_1='limit_conn perip 4; limit_rate 32k;'
"$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$pack" "$get" "$work"
