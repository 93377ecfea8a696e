#!/usr/bin/env bash
# Twenty rounds of an update from version 1 to version 2 (chunks changed in place,
# a file grown, one replaced, one dropped, one added, a launcher script changed)
# killed (SIGKILL) at a random moment. After each kill the destination holds
# exactly version 1 or exactly version 2 (the staging folder aside), or a commit
# the next run finishes: a run with the network down then leaves exactly one of
# them, the launcher runnable, and says which version stands. The round then goes
# back to version 1 (itself an update). The last update runs to its end and
# leaves version 2 byte-exact. The seed is printed; RELIABILITY_SEED repeats a run.
#   kill_update_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
seed="${RELIABILITY_SEED:-$(date +%s%N | tail -c 6)}"
fail() { echo "kill-update: FAILED (seed $seed): $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  get="$2" work="$3"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  RANDOM="$seed"
  dest="$work/dest"
  run_get=("$get" --quiet --no-analytics --retry 0 --host "$host" --geolocation "http://$host/geo.json")
  # Which version the destination holds exactly: 1, 2, or "mixed".
  holds() {
    local v
    for v in 1 2; do
      if diff -r --exclude=.ombrix-update "$work/v$v" "$dest" >/dev/null 2>&1 && [ -x "$dest/bin/app.sh" ]; then
        echo "$v"
        return
      fi
    done
    echo mixed
  }
  pending() { grep -q '^step ' "$XDG_STATE_HOME"/Farrowgate/Ombrix/installed/*.installed 2>/dev/null; }
  "${run_get[@]}" P K 1 "$dest" || fail "the first install ended with $?"
  [ "$(holds)" = 1 ] || fail "the first install does not hold version 1"
  # How long a whole update takes here, so that the kills spread over all of it.
  started=$(date +%s%N)
  "${run_get[@]}" P K "$dest" || fail "a timed update ended with $?"
  span=$((($(date +%s%N) - started) / 1000000 + 1))
  "${run_get[@]}" P K 1 "$dest" || fail "going back to version 1 ended with $?"
  seen=" "
  for round in $(seq 1 20); do
    "${run_get[@]}" P K "$dest" &
    pid=$!
    # From the start to a little past the end of an update's span.
    sleep "$(awk -v r="$RANDOM" -v s="$span" 'BEGIN { printf "%.3f", (r % 1000) * s * 1.1 / 1000000 }')"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    state="$(holds)"
    if [ "$state" = mixed ]; then
      pending || fail "round $round: a kill left a folder that is neither version, and no commit to finish"
      state=pending
    fi
    seen="$seen$state "
    # The network is down: the run fails, and the installed version stands whole.
    if "$get" --retry 0 --no-analytics --host 127.0.0.1:1 --geolocation http://127.0.0.1:1/g P K "$dest" \
      2>"$work/offline.err"; then
      fail "round $round: a run without the network succeeded"
    fi
    after="$(holds)"
    [ "$after" != mixed ] || fail "round $round: after a run without the network the folder is neither version"
    grep -q "still holds version $after, intact" "$work/offline.err" ||
      fail "round $round: the offline run does not say version $after stands: $(cat "$work/offline.err")"
    "${run_get[@]}" P K 1 "$dest" || fail "round $round: going back to version 1 ended with $?"
    [ "$(holds)" = 1 ] || fail "round $round: going back to version 1 left $(holds)"
  done
  "${run_get[@]}" P K "$dest" || fail "the last update ended with $?"
  [ "$(holds)" = 2 ] || fail "the last update does not hold version 2"
  [ ! -e "$dest/.ombrix-update" ] || fail "the staging folder outlived the update"
  echo "kill-update: 20 kills over a ${span} ms update, each left version 1 or 2 whole (states seen:$seen; seed $seed)"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  echo "kill-update: nginx is not installed (scripts/install-deps); skipped"
  exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-kill-update.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/v1/a/b" "$work/v1/bin" "$work/user"
head -c 6000000 /dev/urandom >"$work/v1/a/one.bin"
head -c 3000000 /dev/urandom >"$work/v1/a/b/two.bin"
head -c 5000 /dev/urandom >"$work/v1/three.bin"
printf '#!/bin/sh\necho one\n' >"$work/v1/bin/app.sh"
chmod 755 "$work/v1/bin/app.sh"
cp -a "$work/v1" "$work/v2"
# Three chunks of one.bin change in place and it grows; two.bin is new throughout;
# three.bin is dropped; four.bin is added; the launcher changes.
for at in 17 400 901; do
  head -c 8192 /dev/urandom | dd of="$work/v2/a/one.bin" bs=8192 seek="$at" conv=notrunc status=none
done
head -c 200000 /dev/urandom >>"$work/v2/a/one.bin"
head -c 3000000 /dev/urandom >"$work/v2/a/b/two.bin"
rm "$work/v2/three.bin"
head -c 1000000 /dev/urandom >"$work/v2/four.bin"
printf '#!/bin/sh\necho two\n' >"$work/v2/bin/app.sh"
for v in 1 2; do
  "$pack" package --partner P --package K --version "$v" --from "$work/v$v" --out "$work/www" \
    --chunk-size 65536 >/dev/null
done
echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
"$repo/scripts/nginx-serve" "$work/www" bash -c \
  'read -r -a p <<<"$NGINX_PORTS"; "$0" nodes --partner P --out "$1/www" "127.0.0.1:${p[0]}" >/dev/null && exec "$2" --inside "$3" "$1"' \
  "$pack" "$work" "$0" "$get"
