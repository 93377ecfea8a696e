#!/usr/bin/env bash
# End to end through the tools: ombrix-pack publishes, Debian's nginx serves three
# content nodes on loopback, ombrix-get downloads, verifies and resumes.
#   e2e_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

fail() { echo "e2e: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  www="$work/www"
  host="127.0.0.1:${ports[0]}"
  # Every run posts its analytics to this test's own nginx, never to the build's endpoints.
  get_cmd=("$get" --host "$host" --geolocation "http://$host/geo.json" --analytics-events "http://$host/analytics/events"
    --analytics-transfers "http://$host/analytics/transfers")
  run_get() { "${get_cmd[@]}" --quiet "$@"; }
  requests() { cat "$NGINX_ACCESS_LOGS"/*.log 2>/dev/null | grep -c " /P/$1/" || true; }
  documents() { wc -l <"$NGINX_ANALYTICS_LOG"; }

  # A node that is down (nothing listens on port 1) is in every list.
  "$pack" nodes --partner P --out "$www" "127.0.0.1:${ports[0]}" "127.0.0.1:${ports[1]}" "127.0.0.1:${ports[2]}" \
    127.0.0.1:1 >/dev/null
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$www/geo.json"

  echo "e2e: several files download byte-exact, with a node down"
  run_get P K "$work/dest" || fail "download ended with $?"
  diff -r "$work/src" "$work/dest" >/dev/null || fail "the download differs from the source"
  grep -q '^/analytics/transfers .*\\"pid\\":\\"P\\",\\"pkgid\\":\\"K\\"' "$NGINX_ANALYTICS_LOG" &&
    grep -q '^/analytics/events .*\\"pkgid\\":\\"K\\"' "$NGINX_ANALYTICS_LOG" ||
    fail "the download's analytics did not arrive: $(head -c 600 "$NGINX_ANALYTICS_LOG")"
  [ -x "$work/dest/bin/run.sh" ] || fail "the run file is not executable"

  echo "e2e: a second run checks and downloads nothing, and says no key checked it"
  before="$(requests K)"
  "${get_cmd[@]}" P K "$work/dest" 2>"$work/get.err" ||
    fail "second run ended with $?"
  grep -qF "downloaded $work/dest (unsigned: no trust key checked it)" "$work/get.err" ||
    fail "the last line does not say the package was unsigned: $(tail -1 "$work/get.err")"
  [ "$(requests K)" = "$before" ] || fail "the second run sent $(($(requests K) - before)) requests"
  run_get --verify P K "$work/dest" || fail "verification of a good install ended with $?"

  echo "e2e: --no-analytics and DO_NOT_TRACK=1 post nothing, and the country is still asked for"
  geo() { cat "$NGINX_ACCESS_LOGS"/*.log 2>/dev/null | grep -c " /geo.json " || true; }
  for off in "--no-analytics" "DO_NOT_TRACK=1" "--verify"; do
    posted="$(documents)" asked="$(geo)"
    rm -rf "$work/off"
    case "$off" in
      DO_NOT_TRACK=1) DO_NOT_TRACK=1 run_get P K "$work/off" || fail "the run with $off ended with $?" ;;
      --verify) run_get --verify P K "$work/dest" || fail "the run with $off ended with $?" ;;
      *) run_get "$off" P K "$work/off" || fail "the run with $off ended with $?" ;;
    esac
    [ "$(documents)" = "$posted" ] || fail "the run with $off posted $(($(documents) - posted)) analytics documents"
    [ "$(geo)" -gt "$asked" ] || fail "the run with $off did not ask for the country"
  done

  echo "e2e: a corrupted chunk is fetched again alone"
  # Another value than the random byte there (any one chosen byte may already be it).
  old="$(od -An -tu1 -j 200000 -N 1 "$work/dest/data/big.bin" | tr -d ' ')"
  printf "\\$(printf '%03o' $(( (old + 1) % 256 )))" | dd of="$work/dest/data/big.bin" bs=1 seek=200000 conv=notrunc status=none
  status=0; run_get --verify P K "$work/dest" || status=$?
  [ "$status" = 6 ] || fail "verification of a corrupted file ended with $status, not 6"
  before="$(requests K)"
  run_get P K "$work/dest" || fail "repair ended with $?"
  [ "$(($(requests K) - before))" = 1 ] || fail "the repair sent $(($(requests K) - before)) requests, not 1"
  cmp -s "$work/src/data/big.bin" "$work/dest/data/big.bin" || fail "the repaired file differs"

  echo "e2e: a hard link planted in the destination is replaced, not written through"
  printf 'outside' >"$work/outside.bin"
  rm "$work/dest/data/big.bin"
  ln "$work/outside.bin" "$work/dest/data/big.bin"
  run_get P K "$work/dest" || fail "the download over a hard link ended with $?"
  [ "$(cat "$work/outside.bin")" = outside ] || fail "the file outside the destination was written through its link"
  cmp -s "$work/src/data/big.bin" "$work/dest/data/big.bin" || fail "the replaced file differs"
  [ "$(stat -c %h "$work/dest/data/big.bin")" = 1 ] || fail "the replaced file still has another name"

  echo "e2e: a package not offered in the answered country ends with Geofence and writes nothing"
  status=0; run_get P G "$work/geo" || status=$?
  [ "$status" = 10 ] || fail "the geofenced download ended with $status, not 10"
  [ ! -e "$work/geo" ] || [ -z "$(ls -A "$work/geo")" ] || fail "the geofenced download wrote files"

  echo "e2e: interrupted downloads (SIGINT, then SIGKILL at random moments) resume byte-exact"
  "${get_cmd[@]}" --quiet P L "$work/long" &
  pid=$!
  sleep 0.5
  kill -INT "$pid" 2>/dev/null || true
  status=0; wait "$pid" || status=$?
  [ "$status" = 20 ] || [ "$status" = 0 ] || fail "an interrupted download ended with $status"
  for _ in 1 2 3; do
    "${get_cmd[@]}" --quiet P L "$work/long" &
    pid=$!
    sleep "0.$((RANDOM % 6 + 2))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  run_get P L "$work/long" || fail "the resumed download ended with $?"
  cmp -s "$work/src-long/long.bin" "$work/long/long.bin" || fail "the resumed file differs"
  records="$(find "$work/user" -path '*/transfers/*.json' | wc -l)"
  [ "$records" = 0 ] || fail "$records transfer records are left after three kills and a complete run"

  echo "e2e: one lock per folder, whatever path names it, kept outside it; --verify reads beside readers"
  # The lock of a folder is named by its device and inode, below the state folder.
  lock="$XDG_STATE_HOME/Farrowgate/Ombrix/locks/$(stat -c %d-%i "$work/long").lock"
  [ -f "$lock" ] || fail "no lock file $lock"
  [ ! -e "$work/long.lock" ] && [ ! -e "$work/long/.lock" ] || fail "a lock file lies in or beside the destination"
  ln -s "$work/long" "$work/long-link"
  hold() {  # MODE COMMAND...: runs COMMAND while this shell holds the lock in MODE (-x or -s)
    exec 9>>"$lock"
    flock "$1" 9
    shift
    status=0; "$@" 9>&- || status=$?
    exec 9>&-
  }
  for spelling in "$work/long" "$work/long/" "$work/long//" "$work/long-link" "$work/long/../long"; do
    hold -x "${get_cmd[@]}" P L "$spelling" 2>"$work/busy.err"
    [ "$status" = 21 ] || fail "a run into $spelling while $work/long is held ended with $status, not 21"
    grep -qF "$work/long is in use by another run" "$work/busy.err" || fail "the refusal does not name the folder"
  done
  hold -x "${get_cmd[@]}" --quiet --verify P L "$work/long-link" 2>/dev/null
  [ "$status" = 21 ] || fail "--verify while a download holds the folder ended with $status, not 21"
  hold -s "${get_cmd[@]}" --quiet --verify P L "$work/long-link"
  [ "$status" = 0 ] || fail "--verify beside another reader ended with $status, not 0"
  hold -s "${get_cmd[@]}" --quiet P L "$work/long" 2>/dev/null
  [ "$status" = 21 ] || fail "a download while a --verify reads the folder ended with $status, not 21"

  echo "e2e: --verify of a read-only installation, with a read-only state folder too, needs no lock"
  readonly_run() {  # COMMAND...: runs COMMAND with all of $work read-only
    unshare -m --propagation private sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
      sh "$work" "$@"
  }
  if [ "$(id -u)" = 0 ] && readonly_run true 2>/dev/null; then
    status=0; readonly_run "${get_cmd[@]}" --quiet --verify P L "$work/long" 2>"$work/ro.err" || status=$?
    [ "$status" = 0 ] || fail "--verify of a read-only installation ended with $status: $(cat "$work/ro.err")"
  else
    echo "e2e: (no mount namespace here: the read-only check is skipped)"
  fi

  echo "e2e: Complete means durable, also for files copied in by hand"
  if command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null; then
    cp -r "$work/src" "$work/copied"
    # LeakSanitizer cannot run under ptrace: this one run goes without it.
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -qq -e trace=fdatasync,fsync -o "$work/syncs" \
      "${get_cmd[@]}" --quiet P K "$work/copied" ||
      fail "the download over a copy ended with $?"
    files="$(find "$work/src" -type f | wc -l)"
    syncs="$(grep -c 'fdatasync(' "$work/syncs" || true)"
    [ "$syncs" -ge "$files" ] || fail "$syncs file syncs for $files files copied in by hand"
  fi
  echo "e2e: all passed"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  echo "e2e: nginx is not installed (scripts/install-deps); skipped"
  exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-e2e.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/bin" "$work/src/data/sub" "$work/src-long" "$work/src-geo" "$work/user"
printf '#!/bin/sh\necho run\n' >"$work/src/bin/run.sh"
: >"$work/src/data/empty.dat"
head -c 2000000 /dev/urandom >"$work/src/data/big.bin"
head -c 70000 /dev/urandom >"$work/src/data/sub/small.bin"
head -c 24000000 /dev/urandom >"$work/src-long/long.bin"
echo "not here" >"$work/src-geo/file.txt"
"$pack" package --partner P --package K --version 1 --from "$work/src" --out "$work/www" --run bin/run.sh \
  --chunk-size 65536 >/dev/null
"$pack" package --partner P --package L --version 1 --from "$work/src-long" --out "$work/www" --chunk-size 4096 >/dev/null
"$pack" package --partner P --package G --version 1 --from "$work/src-geo" --out "$work/www" --blacklist NO,SE >/dev/null
echo "e2e: ombrix-pack refuses what the service would refuse and writes nothing"
mkdir -p "$work/bad"
printf 'x' >"$work/bad/$(printf 'line\nbreak')"
status=0; "$pack" package --partner P --package X --version 1 --from "$work/bad" --out "$work/www" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "a control character in a name ended with $status, not 1"
[ ! -e "$work/www/manifests/X" ] && [ ! -e "$work/www/P/X" ] || fail "a refused package wrote files"
status=0; "$pack" package --partner P --package X --version 1 --from "$work/src" --out "$work/www" --run missing \
  2>/dev/null || status=$?
[ "$status" = 1 ] || fail "a missing run file ended with $status, not 1"
printf 'x' >"$work/bad/$(printf 'over\300\257long')"  # an overlong "/": a client refuses it
rm "$work/bad/$(printf 'line\nbreak')"
status=0; "$pack" package --partner P --package X --version 1 --from "$work/bad" --out "$work/www" 2>"$work/pack.err" ||
  status=$?
[ "$status" = 1 ] && grep -q "is not UTF-8" "$work/pack.err" || fail "a name no client takes ended with $status"
rm -r "$work/bad" && mkdir "$work/bad" && ln -s /etc/hostname "$work/bad/link"
status=0; "$pack" package --partner P --package X --version 1 --from "$work/bad" --out "$work/www" 2>"$work/pack.err" ||
  status=$?
[ "$status" = 1 ] && grep -qF '"link" is a symbolic link' "$work/pack.err" || fail "a link is not named by its own path"
status=0; "$pack" package --partner P --package X --from "$work/bad" --out "$work/www" 2>/dev/null || status=$?
[ "$status" = 64 ] || fail "a missing --version ended with $status, not 64 (usage)"
for tool in "$pack" "$get"; do
  [ "$("$tool" --version)" = "$(basename "$tool") 1.3.5" ] || fail "$tool --version says $("$tool" --version)"
done

echo "e2e: ombrix-pack publishes copies: a later change of a source file leaves the published version"
mkdir -p "$work/src-copy"
printf 'first\n' >"$work/src-copy/file.txt"
"$pack" package --partner P --package C --version 1 --from "$work/src-copy" --out "$work/www" >"$work/pack.out"
grep -q ": 1 file into" "$work/pack.out" || fail "one file is not \"1 file\": $(cat "$work/pack.out")"
printf 'later\n' >"$work/changed" && cp "$work/changed" "$work/src-copy/file.txt"
[ "$(cat "$work/www/P/C/1/file.txt")" = first ] || fail "a cp over the source changed the published version"

export NGINX_ACCESS_LOGS="$work/access" NGINX_ANALYTICS_LOG="$work/analytics.log" TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
: >"$NGINX_ANALYTICS_LOG"
"$repo/scripts/nginx-serve" --count 3 "$work/www" "$0" --inside "$pack" "$get" "$work"
