#!/usr/bin/env bash
# A publisher's road through ombrix-pack, nginx and ombrix-get, signed: names in
# any language download byte-exact under the trust key.
#   publish_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "publish: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
  export OMBRIX_TRUST_KEY_FILE="$work/keys/ombrix-signing.pub"
  fetch() {  # PACKAGE [VERSION] DEST
    "$get" --quiet --host "$host" --geolocation "http://$host/geo.json" --analytics-events "http://$host/analytics/e" \
      --analytics-transfers "http://$host/analytics/t" P "$@"
  }

  echo "publish: names in any language, signed"
  fetch U "$work/u" 2>"$work/err" || fail "the signed package with non-ASCII names ended with $?: $(cat "$work/err")"
  diff -r "$work/names" "$work/u" || fail "the download of non-ASCII names differs"

  echo "publish: done"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "publish: no nginx; skipped"; exit 77; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-publish.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user"
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
"$pack" keygen --out "$work/keys" >/dev/null
key="$work/keys/ombrix-signing.key"

# Names in four scripts, two- to four-byte UTF-8, the run file among them.
mkdir -p "$work/names/ünï" "$work/names/日本語" "$work/names/Ελληνικά"
echo c >"$work/names/ünï/ß.txt"
head -c 70000 /dev/urandom >"$work/names/日本語/データ.bin"
echo x >"$work/names/Ελληνικά/😀 ά.txt"
"$pack" package --partner P --package U --version 1 --from "$work/names" --out "$work/www" --chunk-size 65536 \
  --run "ünï/ß.txt" --sign "$key" >/dev/null || fail "signing non-ASCII names ended with $?"

NGINX_ANALYTICS_LOG=/dev/null "$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$pack" "$get" "$work"
