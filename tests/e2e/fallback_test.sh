#!/usr/bin/env bash
# An installed application always starts, through ombrix-pack, nginx and
# pellor-update. Version 1 is installed by the updater and launched; its launcher
# is a script that finds its own folder with `dirname "$0"` and passes on the
# program's exit status. Then each way an update can fail: the manifest host
# down, an expired signature on version 2, every node forging a chunk of version
# 2. Each time the updater starts the installed version 1, says so and why, the
# installed files stay byte-exact, and the application's exit status is the
# updater's. A version 2 that is whole then replaces version 1.
#   fallback_test.sh OMBRIX_PACK PELLOR_UPDATE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "fallback: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" updater="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  export OMBRIX_GEOLOCATION_URL="http://$host/geo.json" DO_NOT_TRACK=1
  # update HOST: runs the updater against HOST; its output in $work/out, status in $status.
  update() {
    printf '102=%s\n103=P\n104=P\n105=K\n107=S\n108=K\n109=App\n110=App\n' "$1" >"$work/strings.txt"
    rm -f "$work/launched"
    status=0
    PELLOR_STRING_TABLE="$work/strings.txt" "$updater" >"$work/out" 2>&1 </dev/null || status=$?
  }
  installed() {  # the launched application is version $1, and the files are version $1's
    [ "$(cat "$work/launched" 2>/dev/null)" = "version $1" ] || fail "$2: version $1 did not start: $(cat "$work/out")"
    local app
    app="$(dirname "$(find "$work/user" -path '*/bin/app' -type f | head -n 1)")/.."
    # The updater keeps its own folders beside the package's files.
    diff -r -x .ombrix-update -x S -x logs -x shortcuts -x transfers "$work/v$1" "$app" >/dev/null ||
      fail "$2: the installed files are not version $1"
  }

  update "$host"
  [ "$status" = 7 ] || fail "the first install ended with $status, not the application's 7: $(cat "$work/out")"
  installed 1 "the first install"

  update 127.0.0.1:1
  [ "$status" = 7 ] || fail "with the host down the updater ended with $status: $(cat "$work/out")"
  installed 1 "the host down"
  grep -qi "installed version" "$work/out" || fail "the host down: the updater did not say it started the installed version"

  "$pack" package --partner P --package K --version 2 --from "$work/v2" --out "$work/www" --chunk-size 65536 \
    --run bin/app --sign "$work/keys/ombrix-signing.key" --expires 2020-01-01T00:00:00Z --force >/dev/null 2>&1
  update "$host"
  [ "$status" = 7 ] || fail "with an expired signature the updater ended with $status: $(cat "$work/out")"
  installed 1 "an expired signature"
  grep -q "expired" "$work/out" || fail "an expired signature: the reason is not shown: $(cat "$work/out")"

  # Version 3 (the same files as 2), every chunk of its data forged on the node.
  "$pack" package --partner P --package K --version 3 --from "$work/v2" --out "$work/www" --chunk-size 65536 \
    --run bin/app --sign "$work/keys/ombrix-signing.key" >/dev/null 2>&1
  served="$(find "$work/www" -path '*/3/data.bin' -type f)"
  [ -f "$served" ] || fail "no served data.bin of version 3"
  cp "$served" "$work/data.good"
  printf 'forged' | dd of="$served" bs=1 seek=70000 conv=notrunc status=none
  update "$host"
  [ "$status" = 7 ] || fail "with forged chunks the updater ended with $status: $(cat "$work/out")"
  installed 1 "forged chunks"
  grep -q "Starting the installed version 1.*do not match their checksum" "$work/out" ||
    fail "forged chunks: the updater did not say it started the installed version and why: $(cat "$work/out")"

  cp "$work/data.good" "$served"
  update "$host"
  [ "$status" = 7 ] || fail "the update to version 2 ended with $status: $(cat "$work/out")"
  installed 2 "the update"
  echo "fallback: the installed version started each time the update could not, and said why"
  exit 0
fi

pack="$1" updater="$2"
unset DISPLAY WAYLAND_DISPLAY  # the updater on plain lines
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "fallback: no nginx; skipped"; exit 77; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-fallback.XXXXXX")"
trap 'rm -rf "$work"' EXIT
for v in 1 2; do
  mkdir -p "$work/v$v/bin" "$work/v$v/lib"
  # The launcher finds its folder as scripts everywhere do, and passes on the
  # program's status.
  printf '#!/bin/sh\nhere=$(dirname "$0")\nexec "$here/../lib/real" "$@"\n' >"$work/v$v/bin/app"
  printf '#!/bin/sh\necho "version %s" >"%s/launched"\nexit 7\n' "$v" "$work" >"$work/v$v/lib/real"
  chmod +x "$work/v$v/bin/app" "$work/v$v/lib/real"
  head -c 200000 /dev/urandom >"$work/v$v/data.bin"
done
mkdir -p "$work/skin" "$work/user"
echo "The skin." >"$work/skin/skin.txt"
"$pack" keygen --out "$work/keys" >/dev/null
"$pack" package --partner P --package K --version 1 --from "$work/v1" --out "$work/www" --chunk-size 65536 \
  --run bin/app --sign "$work/keys/ombrix-signing.key" >/dev/null
"$pack" package --partner P --package S --version 1 --from "$work/skin" --out "$work/www" --run skin.txt \
  --sign "$work/keys/ombrix-signing.key" >/dev/null
echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state" OMBRIX_TRUST_KEY_FILE="$work/keys/ombrix-signing.pub"
"$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$pack" "$updater" "$work"
