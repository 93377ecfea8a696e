#!/usr/bin/env bash
# The thousandth run through ombrix-pack, nginx and ombrix-get: a run over an
# installed package that changed nothing fetches nothing; a new version fetches
# only its changed chunks (a renamed file, a resized file and chunks already on
# disk cost nothing); files the new version dropped go, files the user added stay;
# --verify names the dropped ones; the manifest and its signature are asked for
# with their validators and taken from the kept copies on "304 Not Modified". The
# package is signed. Bytes and answers are read from nginx's access log.
#   installed_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

fail() { echo "installed: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  dest="$work/dest"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
  get() { "$get" --host "$host" --geolocation "http://$host/geo.json" --no-analytics -q "$@"; }
  # The documents are dated two seconds back, as a server has them a while after
  # a publication: a client keeps no copy of a document fetched in the second it
  # was written (its Last-Modified could not tell it from the next one).
  publish() {
    "$pack" package --partner P --package K --version "$1" --from "$work/src" --out "$work/www" \
      --run bin/run.sh --chunk-size 65536 --sign "$work/keys/ombrix-signing.key" >/dev/null
    touch -d "2 seconds ago" "$work/www/manifests/K/"*.xml*
  }
  # The body bytes nginx sent for the package's files since the last call (a
  # refusal such as the 404 of deltas never published aside); the
  # log of the call stays in $work/last.log.
  served() {
    local logs=("$NGINX_ACCESS_LOGS"/*.log)
    cat "${logs[@]}" >"$work/last.log"
    for log in "${logs[@]}"; do : >"$log"; done
    awk '$7 ~ "^/P/K/" && $9 ~ /^20/ { sum += $10 } END { print sum + 0 }' "$work/last.log"
  }
  answered() { grep -c "\"GET $1 HTTP/1.1\" $2 " "$work/last.log" || true; }
  # flip FILE OFFSET: changes the byte at OFFSET to another value (random data may
  # already hold any one chosen byte).
  flip() {
    local old
    old="$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')"
    printf "\\$(printf '%03o' $(( (old + 1) % 256 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
  }
  same() { diff -r "$work/src" "$dest" -x mine.txt >/dev/null || fail "$1: the folder differs from the package"; }

  echo "installed: a download keeps a record of what it installed, outside the folder"
  publish 1
  get P K "$dest" || fail "the first install failed"
  ls "$XDG_STATE_HOME"/Farrowgate/Ombrix/installed/*.installed >/dev/null 2>&1 || fail "no installed record"
  [ -z "$(find "$dest" -name '*.installed')" ] || fail "the record is inside the destination"
  served >/dev/null

  echo "installed: a run that changes nothing fetches nothing"
  get --json P K "$dest" >"$work/out" || fail "the second run failed"
  grep -q '"fetchedBytes":0,' "$work/out" || fail "the second run fetched bytes: $(cat "$work/out")"
  [ "$(served)" = 0 ] || fail "nginx served package bytes to a run that changed nothing"
  for document in /manifests/K/current.xml /manifests/K/current.xml.sig; do
    [ "$(answered "$document" 304)" = 1 ] || fail "$document was not answered 304 Not Modified: $(cat "$work/last.log")"
  done

  echo "installed: --verify of a new version names the installed files it dropped"
  echo "my notes" >"$dest/mine.txt"
  printf 'version 2\n' >"$work/src/a.txt"
  flip "$work/src/big.bin" 200000
  mkdir -p "$work/src/moved" && mv "$work/src/move.bin" "$work/src/moved/move.bin"
  rm "$work/src/old.txt"
  publish 2
  status=0; get --verify P K 2 "$dest" 2>"$work/err" || status=$?
  [ "$status" = 6 ] || fail "--verify of a changed installation ended with $status"
  grep -qF "$dest/old.txt: FAILED (not in the package)" "$work/err" || fail "--verify: $(cat "$work/err")"
  ! grep -qF "mine.txt" "$work/err" || fail "--verify named a file the user added"
  served >/dev/null

  echo "installed: a new version fetches its changed chunks only; a rename fetches nothing"
  get P K 2 "$dest" || fail "the update to version 2 failed"
  want=$(( $(stat -c %s "$work/src/a.txt") + 65536 ))
  [ "$(served)" = "$want" ] || fail "the update fetched other than the changed file and chunk ($want bytes)"
  same "version 2"
  [ ! -e "$dest/old.txt" ] || fail "a file the new version dropped is still there"
  [ "$(cat "$dest/mine.txt")" = "my notes" ] || fail "a file the user added was touched"
  [ -x "$dest/bin/run.sh" ] || fail "the run file lost its execute rights"

  echo "installed: a file whose size changed keeps its chunks"
  printf 'tail' >>"$work/src/big.bin"
  publish 3
  get P K 3 "$dest" || fail "the update to version 3 failed"
  want=$(( $(stat -c %s "$work/src/big.bin") % 65536 ))
  [ "$(served)" = "$want" ] || fail "a grown file fetched more than its last chunk ($want bytes)"
  same "version 3"

  echo "installed: a damaged file is read again and repaired (--repair)"
  flip "$dest/big.bin" 5
  get --repair P K 3 "$dest" || fail "--repair failed"
  [ "$(served)" = 65536 ] || fail "--repair fetched other than the damaged chunk"
  same "after --repair"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  echo "installed: nginx is not installed (scripts/install-deps); skipped"
  exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-installed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/bin" "$work/user" "$work/access" "$work/www"
printf '#!/bin/sh\necho run\n' >"$work/src/bin/run.sh"
head -c 1000000 /dev/urandom >"$work/src/big.bin"
head -c 300000 /dev/urandom >"$work/src/move.bin"
printf 'version 1\n' >"$work/src/a.txt"
printf 'dropped in version 2\n' >"$work/src/old.txt"
"$pack" keygen --out "$work/keys" >/dev/null
export NGINX_ACCESS_LOGS="$work/access" TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
export OMBRIX_TRUST_KEY_FILE="$work/keys/ombrix-signing.pub"
"$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$pack" "$get" "$work"
echo "installed: passed"
