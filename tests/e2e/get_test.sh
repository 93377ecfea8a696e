#!/usr/bin/env bash
# ombrix-get as a person or a script meets it, against nginx on loopback: errors
# that say what, where and what next; retries; arguments; --json and
# --json-progress; a progress line that fits the terminal; destinations others
# could change; addresses with user information, redirected chunks and control
# characters from the network; and ombrix-pack's refusal to replace a published
# version.
#   get_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

fail() { echo "get: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" work="$4"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
  get_at() {  # HOST ARGS...: ombrix-get against manifest host HOST, analytics to this nginx
    local at="$1"
    shift
    "$get" --host "$at" --geolocation "http://$host/geo.json" --analytics-events "http://$host/analytics/events" \
      --analytics-transfers "http://$host/analytics/transfers" "$@"
  }
  # expect STATUS STDERR-TEXT... -- ARGS: ombrix-get ARGS ends with STATUS and says every text on stderr.
  expect() {
    local want="$1" status=0 text
    shift
    local texts=()
    while [ "$1" != "--" ]; do texts+=("$1"); shift; done
    shift
    get_at "$@" >"$work/out" 2>"$work/err" || status=$?
    [ "$status" = "$want" ] || fail "ombrix-get $* ended with $status, not $want: $(cat "$work/err")"
    for text in "${texts[@]}"; do
      grep -qF -- "$text" "$work/err" || fail "ombrix-get $* did not say \"$text\": $(cat "$work/err")"
    done
  }

  echo "get: errors name what failed, where, and what next (also with --quiet)"
  touch "$work/a-file"
  chmod 0500 "$work/locked"
  expect 2 "127.0.0.1:1" "connection refused" "(Network, 2)" "check the network" -- 127.0.0.1:1 -q --retry 0 P K "$work/d1"
  expect 1 "http://$host/manifests/K/9.xml: HTTP 404 (not found)" "check PARTNER, PACKAGE and VERSION" -- \
    "$host" --quiet P K 9 "$work/d1"
  expect 1 "HTTP 404" -- "$host" -q P Nothing "$work/d1"
  expect 5 "$work/a-file" "Not a directory" -- "$host" -q P K "$work/a-file"
  if [ "$(id -u)" != 0 ]; then
    expect 5 "$work/locked/d" "Permission denied" -- "$host" -q P K "$work/locked/d"
  fi

  echo "get: --retry N retries N times with growing waits, one line each; 0 never"
  expect 2 "retry 1 of 3 in 0.05 s" "retry 2 of 3 in 0.1 s" "retry 3 of 3 in 0.2 s" "connection refused" -- \
    127.0.0.1:1 --retry 3 --retry-wait 0.05 P K "$work/d1"
  [ "$(grep -c "retry" "$work/err")" = 3 ] || fail "3 retries printed $(grep -c retry "$work/err") lines"
  expect 2 -- 127.0.0.1:1 --retry=0 P K "$work/d1"
  ! grep -q "retry" "$work/err" || fail "--retry 0 retried: $(cat "$work/err")"

  echo "get: a manifest host at 1 byte/s ends the run in the manifests' 30 s, not retried, saying what it waits for"
  slow="127.0.0.1:${ports[1]}"
  status=0
  timeout 120 "$get" --host "$slow" --geolocation "http://$host/geo.json" --no-analytics P K "$work/d6" \
    >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "a trickling manifest host ended the run with $status, not 2 (124: still running): $(cat "$work/err")"
  grep -qF "waiting for the manifests from $slow (5 s)" "$work/err" || fail "the wait was not shown: $(cat "$work/err")"
  grep -qF "given up: the manifests may take 30 s in all" "$work/err" || fail "no reason given: $(cat "$work/err")"
  ! grep -q "retry" "$work/err" || fail "--retry fetched the manifests again: $(cat "$work/err")"

  echo "get: bad usage ends with 64: unknown options (short ones too), values missing or given to flags"
  for args in "-x P K $work/d1" "--json=1 P K $work/d1" "--retry P K $work/d1" "--retry -1 P K $work/d1" \
    "--retry-wait soon P K $work/d1" "--bogus P K $work/d1" "P K" "--host= P K $work/d1"; do
    read -r -a words <<<"$args"
    expect 64 "see ombrix-get --help" -- "$host" "${words[@]}"
  done
  for flag in -h --help; do get_at "$host" "$flag" | grep -q "^Usage: ombrix-get" || fail "$flag printed no usage"; done
  get_at "$host" --help | grep -q "DO_NOT_TRACK" || fail "--help does not disclose analytics"
  get_at "$host" -V | grep -q "^ombrix-get " || fail "-V printed no version"

  echo "get: --json: numbers, null for the unknown, the bytes fetched in this run"
  expect 0 -- "$host=ignored" --host="$host" --json P K "$work/d2"
  line="$(cat "$work/out")"
  for member in '"type":"result"' '"versionId":"1"' '"errorCode":0' '"errorCause":null' '"totalBytes":300000' \
    '"verifiedBytes":300000' '"fetchedBytes":300000' '"signed":false'; do
    case "$line" in *"$member"*) ;; *) fail "--json lacks $member: $line" ;; esac
  done
  expect 0 -- "$host" --json P K "$work/d2"
  case "$(cat "$work/out")" in *'"fetchedBytes":0,'*) ;; *) fail "a rerun fetched bytes: $(cat "$work/out")" ;; esac
  expect 2 -- 127.0.0.1:1 --retry 0 --json P K "$work/d1"
  line="$(cat "$work/out")"
  case "$line" in *'"?"'*) fail "--json shows the internal \"?\": $line" ;; esac
  case "$line" in *'"versionId":null'*'"errorCode":2'*'"errorCause":"'*'connection refused'*) ;;
    *) fail "--json of a failure lacks null, the code or the cause: $line" ;; esac

  echo "get: --json-progress prints one object per step on stdout"
  expect 0 -- "$host" -q --json-progress P K "$work/d3"
  [ "$(grep -c '^{"type":"progress","state":"[A-Za-z]*","transferredBytes":[0-9]*,"verifiedBytes":[0-9]*,"totalBytes":[0-9]*,"fetchedBytes":[0-9]*,"bytesPerSecond":[0-9]*,"secondsRemaining":\(null\|[0-9]*\)}$' "$work/out")" -ge 1 ] ||
    fail "no progress object: $(cat "$work/out")"
  [ "$(grep -vc '^{"type":"progress"' "$work/out" || true)" = 0 ] || fail "stdout holds more than progress: $(cat "$work/out")"
  tail -1 "$work/out" | grep -q '"verifiedBytes":300000,"totalBytes":300000' || fail "the last step is not complete"

  # flip FILE OFFSET: changes the byte at OFFSET to another value (random data may
  # already hold any one chosen byte).
  flip() {
    local old
    old="$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')"
    printf "\\$(printf '%03o' $(( (old + 1) % 256 )))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
  }
  echo "get: --verify names every bad file and tells a missing destination apart"
  expect 0 -- "$host" -q --verify P K "$work/d2"
  flip "$work/d2/data.bin" 100
  expect 6 "$work/d2/data.bin: FAILED (bytes 0-299999 do not match their checksum)" "1 file does not match" \
    "without --verify" -- "$host" -q --verify P K "$work/d2"
  expect 5 "$work/none" "nothing is installed there" -- "$host" -q --verify P K "$work/none"
  # Package M: a changed, a missing, a short, a long and a good file, and a bad
  # chunk past the first of a file: every bad one is named, one line each.
  expect 0 -- "$host" -q P M "$work/d5"
  flip "$work/d5/a.bin" 70000
  rm "$work/d5/b.bin"
  truncate -s 1000 "$work/d5/sub/c.bin"
  printf 'more' >>"$work/d5/sub/e.bin"
  expect 6 "$work/d5/a.bin: FAILED (bytes 65536-99999 do not match their checksum)" "$work/d5/b.bin: FAILED (missing)" \
    "$work/d5/sub/c.bin: FAILED (1000 bytes, 100000 expected)" "$work/d5/sub/e.bin: FAILED (10 bytes, 6 expected)" \
    "4 files do not match the package (ChecksumMismatch, 6)" \
    "without --verify repairs them, fetching only the chunks that are bad or missing" -- "$host" -q --verify P M "$work/d5"
  [ "$(grep -c ': FAILED' "$work/err")" = 4 ] || fail "--verify named another set of files: $(cat "$work/err")"
  expect 6 -- "$host" --json --verify P M "$work/d5"
  case "$(cat "$work/out")" in
    *'"failedFiles":[{"path":"a.bin","problem":"mismatch",'*'{"path":"b.bin","problem":"missing","detail":"missing"}'*'"problem":"size"'*) ;;
    *) fail "--json lacks the failed files: $(cat "$work/out")" ;;
  esac
  expect 0 -- "$host" -q --json P M "$work/d5"
  # d.bin and a.bin's good chunks stay: the repair fetches less than the package less d.bin.
  fetched="$(grep -o '"fetchedBytes":[0-9]*' "$work/out" | cut -d: -f2)"
  total="$(grep -o '"totalBytes":[0-9]*' "$work/out" | cut -d: -f2)"
  [ "$fetched" -gt 0 ] && [ "$fetched" -le $((total - 100000 - 65536)) ] ||
    fail "the repair fetched $fetched of $total bytes: $(cat "$work/out")"
  expect 0 -- "$host" -q --verify P M "$work/d5"

  echo "get: --list names the files and sizes; --dry-run what a download would fetch, writing nothing"
  expect 0 "version 1: 5 files, 400006 bytes" -- "$host" --list P M
  grep -qxF "$(printf '100000\tsub/c.bin')" "$work/out" && grep -qxF "$(printf '6\tsub/e.bin')" "$work/out" ||
    fail "--list printed: $(cat "$work/out")"
  expect 0 "would fetch at most 400006 of them" -- "$host" --dry-run P M "$work/d10"
  [ ! -e "$work/d10" ] || fail "--dry-run made its destination"
  expect 0 "would fetch at most 0 of them" -- "$host" --dry-run P M "$work/d5"
  printf 'x' >>"$work/d5/d.bin"
  expect 0 -- "$host" --dry-run --json P M "$work/d5"
  grep -qF '"fetchBytes":100000,"files":[' "$work/out" &&
    grep -qF '{"path":"d.bin","size":100000,"fetchBytes":100000}' "$work/out" ||
    fail "--dry-run --json after a change: $(cat "$work/out")"
  [ "$(stat -c %s "$work/d5/d.bin")" = 100001 ] || fail "--dry-run changed a file"
  expect 64 "one at a time" -- "$host" --list --verify P M

  echo "get: the progress line fits 50 columns; TERM=dumb gets plain lines"
  if command -v script >/dev/null; then
    rm -rf "$work/d4"
    COLUMNS=50 TERM=xterm script -qec "stty cols 50; $(printf '%q ' "$get") --host $host --geolocation http://$host/geo.json \
      --analytics-events http://$host/analytics/events --analytics-transfers http://$host/analytics/transfers \
      --retry 0 P K $work/d4" "$work/tty" >/dev/null || fail "the download on a terminal ended with $?"
    # Every redraw, its colour codes removed, stays below 50 columns.
    widest="$(tr '\r' '\n' <"$work/tty" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' | grep -v '^ombrix-get:\|^Script ' | awk '{ if (length > m) m = length } END { print m + 0 }')"
    [ "$widest" -le 49 ] && [ "$widest" -gt 0 ] || fail "a progress line is $widest columns wide at 50"
    rm -rf "$work/d4"
    TERM=dumb script -qec "$(printf '%q ' "$get") --host $host --geolocation http://$host/geo.json \
      --analytics-events http://$host/analytics/events --analytics-transfers http://$host/analytics/transfers \
      P K $work/d4" "$work/tty" >/dev/null || fail "the download on a dumb terminal ended with $?"
    ! grep -q $'\x1b' "$work/tty" || fail "TERM=dumb got escape codes"
    grep -q "100% of" "$work/tty" || fail "TERM=dumb got no plain progress line"
  fi

  echo "get: a destination others could change is refused, saying why and what to do; one below /tmp is fine"
  mkdir -m 0777 "$work/open"
  expect 5 "$work/open may be written by other users: by everyone (mode 0777)" \
    "to fix it, run: chmod go-w $work/open" -- "$host" -q P K "$work/open"
  [ -z "$(ls -A "$work/open")" ] || fail "something was written into a destination others may write"
  mkdir -p "$work/below/bin" && chmod 0775 "$work/below/bin" && chmod o+w "$work/below/bin"
  expect 5 "$work/below/bin may be written by other users" -- "$host" -q P K "$work/below"
  mkdir -m 0777 "$work/shared"
  expect 5 "$work/shared may be written by other users: by everyone (mode 0777) and is not sticky" \
    -- "$host" -q P K "$work/shared/app"
  mkdir -m 1777 "$work/tmp-like"
  expect 0 -- "$host" -q P K "$work/tmp-like/app"
  # What ombrix-get makes is writable by the user alone, whatever the umask, so
  # the next run takes it.
  (umask 000 && get_at "$host" -q P K "$work/umask0/app") || fail "a download under umask 000 ended with $?"
  [ "$(stat -c %a "$work/umask0/app")" = 755 ] || fail "under umask 000 the destination is $(stat -c %a "$work/umask0/app")"
  expect 0 -- "$host" -q P K "$work/umask0/app"

  echo "get: no address with user information is taken, followed, shown, logged or posted"
  for option in --geolocation --analytics-events --analytics-transfers; do
    expect 64 "$option holds user information" -- "$host" -q "$option" "http://user:s3cret@$host/x" P K "$work/d6"
  done
  expect 64 "holds user information" -- "user:s3cret@$host" -q P K "$work/d6"
  ! grep -q s3cret "$work/err" || fail "a refused --host was echoed with its password: $(cat "$work/err")"
  # A node list whose node carries user information, and a node that redirects
  # its chunks elsewhere: neither is followed, and the password appears nowhere.
  printf '<ArrayOfNodeInfo><NodeInfo><NodeId>n</NodeId><Host>admin:s3cret@%s</Host><Path>/</Path></NodeInfo></ArrayOfNodeInfo>' \
    "$host" >"$work/www/nodes/Q.xml"
  "$pack" package --partner Q --package U --version 1 --from "$work/src" --out "$work/www" >/dev/null
  status=0; get_at "$host" -q --json --retry 0 Q U "$work/d6" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" != 0 ] || fail "a node with user information was used"
  ! cat "$NGINX_ACCESS_LOGS"/*.log | grep -q " /Q/U/" || fail "a chunk was asked of a node with user information"
  ! grep -rq s3cret "$work/out" "$work/err" "$work/user" "$NGINX_ANALYTICS_LOG" || fail "the password showed up"
  "$pack" nodes --partner R --out "$work/www" "$host/redirect/" >/dev/null
  "$pack" package --partner R --package V --version 1 --from "$work/src" --out "$work/www" >/dev/null
  status=0; get_at "$host" -q --retry 0 R V "$work/d7" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "a node that only redirects ended with $status, not 2: $(cat "$work/err")"
  ! cat "$NGINX_ACCESS_LOGS"/*.log | grep -q " /admin/" || fail "a chunk's redirect was followed"

  echo "get: text from the network reaches the terminal without its control characters"
  printf '{"ip":"192.0.2.1","country_code":"\\u001b[2J\\u001b[HNO"}' >"$work/www/geo-escape.json"
  "$pack" package --partner P --package W --version 1 --from "$work/src" --out "$work/www" --whitelist NO >/dev/null
  status=0; "$get" --host "$host" --geolocation "http://$host/geo-escape.json" --no-analytics P W "$work/d8" \
    2>"$work/err" || status=$?
  [ "$status" = 10 ] && grep -qF "not offered in the country (unknown)" "$work/err" ||
    fail "a country code with escapes ended with $status: $(cat -v "$work/err")"
  ! grep -q $'\x1b' "$work/err" || fail "an escape sequence from the network reached the terminal"

  echo "get: bytes count as they arrive, saying how many are verified; --max-time ends the run with 22"
  # Partner S's node is the second instance, below /slow/ (this folder again), at 20 kB/s.
  ln -sfn . "$work/www/slow"
  "$pack" nodes --partner S --out "$work/www" "127.0.0.1:${ports[1]}/slow/" >/dev/null
  "$pack" package --partner S --package T --version 1 --from "$work/src" --out "$work/www" --chunk-size 65536 >/dev/null
  status=0
  get_at "$host" --json-progress --connect-timeout 5 --max-time 2.5 S T "$work/d9" >"$work/out" 2>"$work/err" ||
    status=$?
  [ "$status" = 22 ] && grep -qF "stopped after --max-time 2.5 s; run the same command again to continue" "$work/err" ||
    fail "--max-time 2.5 ended with $status: $(cat "$work/err")"
  grep -qE '"transferredBytes":[1-9][0-9]*,"verifiedBytes":0,' "$work/out" ||
    fail "no progress showed before the first chunk was verified: $(tail -3 "$work/out")"
  expect 0 -- "$host" -q S T "$work/d9"  # the next run continues
  cmp -s "$work/src/data.bin" "$work/d9/data.bin" || fail "the continued run did not place the file"
  for args in "--max-time 0" "--max-time soon" "--connect-timeout 0" "--connect-timeout 3601"; do
    expect 64 "takes seconds" -- "$host" $args S T "$work/d9"
  done

  echo "get: --limit-rate paces the whole download: 300 kB at 100 kB/s take 2 s at least"
  expect 0 -- "$host" -q --json --limit-rate 100k P K "$work/d11"
  seconds="$(grep -o '"seconds":[0-9.]*' "$work/out" | cut -d: -f2)"
  awk -v s="$seconds" 'BEGIN { exit !(s >= 2.0) }' || fail "--limit-rate 100k took $seconds s for 300 kB"
  cmp -s "$work/src/data.bin" "$work/d11/data.bin" || fail "the paced download did not place the file"
  for rate in 0 -5 1x 2T; do
    expect 64 "--limit-rate takes bytes per second" -- "$host" --limit-rate "$rate" P K "$work/d11"
  done

  echo "get: the analytics of these runs arrived at this test's nginx"
  grep -q '^/analytics/transfers .*pkgid' "$NGINX_ANALYTICS_LOG" || fail "no analytics document arrived"
  echo "get: all passed"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then
  echo "get: nginx is not installed (scripts/install-deps); skipped"
  exit 77
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-get.XXXXXX")"
trap 'chmod -R u+rwx "$work" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/user" "$work/locked"
head -c 300000 /dev/urandom >"$work/src/data.bin"
mkdir -p "$work/multi/sub"
for file in a.bin b.bin sub/c.bin d.bin; do head -c 100000 /dev/urandom >"$work/multi/$file"; done
printf 'sixsix' >"$work/multi/sub/e.bin"
"$pack" package --partner P --package M --version 1 --from "$work/multi" --out "$work/www" --chunk-size 65536 >/dev/null

echo "get: ombrix-pack refuses to publish a version again without --force"
"$pack" package --partner P --package K --version 1 --from "$work/src" --out "$work/www" >/dev/null
cp "$work/src/data.bin" "$work/first.bin"
head -c 300000 /dev/urandom >"$work/src/data.bin"
status=0; "$pack" package --partner P --package K --version 1 --from "$work/src" --out "$work/www" 2>"$work/pack.err" ||
  status=$?
[ "$status" = 1 ] && grep -qF -- "--force" "$work/pack.err" || fail "a second publication ended with $status"
cmp -s "$work/first.bin" "$work/www/P/K/1/data.bin" || fail "a refused publication changed the published file"
"$pack" package --partner=P --package=K --version=1 --from="$work/src" --out="$work/www" --force >/dev/null ||
  fail "--force ended with $?"
cmp -s "$work/src/data.bin" "$work/www/P/K/1/data.bin" || fail "--force did not replace the version"
status=0; "$pack" package --partner P --package K --version 2 --from "$work/src" --out "$work/www" --force=yes \
  2>/dev/null || status=$?
[ "$status" = 64 ] || fail "a value given to --force ended with $status, not 64"

export NGINX_ACCESS_LOGS="$work/access" NGINX_ANALYTICS_LOG="$work/analytics.log" TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
# A node below /redirect/ that sends every chunk request somewhere else.
export NGINX_SNIPPET_1='location ^~ /redirect/ { return 302 "http://127.0.0.1:$server_port/admin/secret?token=1"; }'
: >"$NGINX_ANALYTICS_LOG"
# The second instance sends its manifests at 1 byte/s, and what is below /slow/ at 20 kB/s.
NGINX_SNIPPET_2="location /manifests/ { limit_rate 1; } location /slow/ { limit_rate 20k; }" "$repo/scripts/nginx-serve" --count 2 "$work/www" "$0" --inside "$pack" "$get" "$work"
