#!/usr/bin/env bash
# Smaller updates through ombrix-pack, nginx and ombrix-get: a version published
# with --frames --chunking content installs from compressed frames and updates
# after an edit that shifts a text by fetching about the edit; every way a frame
# can fail (a pack cut short, bytes damaged, a node that ignores Range for it)
# falls back chunk by chunk to the raw bytes and the folder ends byte-exact. The
# access log tells what travelled.
#   smaller_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "smaller: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}" picky="127.0.0.1:${ports[1]}"
  dest="$work/dest"
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
  get() { "$get" --host "$host" --geolocation "http://$host/geo.json" --no-analytics -q --retry 0 "$@"; }
  publish() {
    "$pack" package --partner P --package K --version "$1" --from "$work/src" --out "$work/www" --frames \
      --chunking content --sign "$work/keys/ombrix-signing.key" >/dev/null
  }
  nodes() { "$pack" nodes --partner P --out "$work/www" "$1" >/dev/null; }
  served() {
    local logs=("$NGINX_ACCESS_LOGS"/*.log)
    cat "${logs[@]}" >"$work/last.log"
    for log in "${logs[@]}"; do : >"$log"; done
    awk '$7 ~ "^/P/K/" { sum += $10 } END { print sum + 0 }' "$work/last.log"
  }
  same() { diff -r "$work/src" "$dest" >/dev/null || fail "$1: the folder differs from the package"; }
  edit() { sed -i "$1"' s/$/ (edited in version '"$2"')/' "$work/src/text.txt"; }
  nodes "$host"

  echo "smaller: a version installs from its frames"
  publish 1
  grep -q "<format>2</format>" "$work/www/manifests/K/1.xml" || fail "no format 2 for chunks cut by content"
  [ -s "$work/www/P/K/1/.ombrix-frames" ] || fail "no frame pack"
  get P K "$dest" || fail "the install failed"
  same "version 1"
  total=$(du -sb --apparent-size "$work/src" | cut -f1)
  fetched=$(served)
  [ "$fetched" -lt $((total * 2 / 3)) ] || fail "the install fetched $fetched bytes of $total"
  runs=$(grep -c '/\.ombrix-frames HTTP/1.1" 206' "$work/last.log" || true)
  chunks=$(grep -o '<frames>[^<]*' "$work/www/manifests/K/1.xml" | tr ' ' '\n' | grep -c '+')
  # Frames that follow each other in the pack come in runs of up to 1 MiB.
  [ "$runs" -gt 0 ] && [ "$runs" -lt $((chunks / 4)) ] || fail "$chunks frames came in $runs requests"
  echo "smaller: $chunks frames in $runs requests, $fetched bytes for $total"

  echo "smaller: an edit that shifts the text fetches about the edit"
  sed -i '500i\a line inserted in version 2, which shifts everything after it' "$work/src/text.txt"
  publish 2
  get P K "$dest" || fail "the update failed"
  same "version 2"
  fetched=$(served)
  [ "$fetched" -lt 65536 ] || fail "the update fetched $fetched bytes for one inserted line"

  echo "smaller: frames that fail fall back to the raw bytes, chunk by chunk"
  version=3
  for damage in "cut short" "damaged" "served without ranges"; do
    edit "$((version * 7000))" "$version"
    edit "$((version * 7000 + 13000))" "$version"
    publish "$version"
    framepack="$work/www/P/K/$version/.ombrix-frames"
    case "$damage" in
      "cut short") truncate -s $(($(stat -c %s "$framepack") / 3)) "$framepack" ;;
      damaged) # the same size, zeros after its first third
        size=$(stat -c %s "$framepack"); truncate -s $((size / 3)) "$framepack"; truncate -s "$size" "$framepack" ;;
      "served without ranges") nodes "$picky" ;;
    esac
    served >/dev/null
    get P K "$dest" || fail "a pack $damage: the update failed"
    same "a pack $damage"
    served >/dev/null
    grep -qE '"GET /P/K/'"$version"'/text.txt HTTP/1.1" 206' "$work/last.log" ||
      fail "a pack $damage: no raw range was fetched"
    nodes "$host"
    version=$((version + 1))
  done

  echo "smaller: a rebuilt program, renamed, comes as deltas from the installed version"
  prog=bin/prog
  rebuild() { # a rebuild: a hundred small changes all over the program
    perl -e 'open(F, "+<", $ARGV[0]) or die; binmode F; srand($ARGV[1]); my $size = -s F;
      for (1..100) { seek(F, int(rand($size - 8)), 0); print F pack("N", int(rand(2**32))); }' \
      "$work/src/$prog" "$1"
  }
  mv "$work/src/$prog" "$work/src/bin/prog-2.0" && prog=bin/prog-2.0
  delta() {
    "$pack" delta --package K --version "$1" --from "$2" --out "$work/www" \
      --sign "$work/keys/ombrix-signing.key" >/dev/null
  }
  rebuild "$version"
  publish "$version"
  delta "$version" "$((version - 1))"
  get P K "$dest" || fail "the update by deltas failed"
  same "an update by deltas"
  fetched=$(served)
  grep -q '/\.ombrix-delta-from-'"$((version - 1))"' HTTP/1.1" 206' "$work/last.log" || fail "no delta was fetched"
  [ "$fetched" -lt 40000 ] || fail "a program changed in 100 places fetched $fetched bytes"
  echo "smaller: $fetched bytes for a program of $(stat -c %s "$work/src/$prog") bytes changed in 100 places"

  echo "smaller: deltas that fail fall back to the frames"
  for damage in "cut short" "of a changed program" "of another version"; do
    version=$((version + 1))
    rebuild "$version"
    publish "$version"
    delta "$version" "$((version - 1))"
    case "$damage" in
      "cut short") truncate -s 10 "$work/www/P/K/$version/.ombrix-delta-from-$((version - 1))" ;;
      "of a changed program") printf 'x' | dd of="$dest/$prog" bs=1 seek=9 conv=notrunc status=none ;;
      "of another version") # an index of the version before, made for another installed version
        cp "$work/www/P/K/$((version - 1))/.ombrix-delta-from-$((version - 2)).index" \
          "$work/www/P/K/$version/.ombrix-delta-from-$((version - 1)).index" ;;
    esac
    served >/dev/null
    get P K "$dest" || fail "a delta $damage: the update failed"
    same "a delta $damage"
  done

  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "smaller: no nginx; skipped"; exit 77; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-smaller.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/bin" "$work/user" "$work/access" "$work/www"
# A text of 4 MB in lines of words, a program, and bytes that do not compress.
awk 'BEGIN { srand(7); split("alpha beta gamma delta chunk frame node range verify update manifest", w, " ");
  for (i = 0; i < 60000; i++) { line = i; for (j = 0; j < 8; j++) line = line " " w[int(rand() * 11) + 1]; print line } }' \
  >"$work/src/text.txt"
cp /bin/bash "$work/src/bin/prog"
head -c 300000 /dev/urandom >"$work/src/noise.bin"
"$pack" keygen --out "$work/keys" >/dev/null
export NGINX_ACCESS_LOGS="$work/access" TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
export OMBRIX_TRUST_KEY_FILE="$work/keys/ombrix-signing.pub"
# The second node answers a range of a frame pack with the whole pack.
export NGINX_SNIPPET_2='location ~ /\.ombrix-frames$ { max_ranges 0; }'
"$repo/scripts/nginx-serve" --count 2 "$work/www" "$0" --inside "$pack" "$get" "$work"
echo "smaller: passed"
