#!/usr/bin/env bash
# Signed manifests through nginx, end to end with ombrix-pack, ombrix-get and
# pellor-update: a signed package downloads byte-exact with the trust key, and the
# updater downloads and launches it (and refuses it under another key); a manifest changed by one
# byte, a signature by another key, the signature of another version, a missing
# signature, an expired signature (of the current version or of an explicitly
# asked one), a serial store that cannot be used and a replayed older "current"
# are each refused (content unavailable, 1) with nothing written and the reason in
# the work log; a signature that expires in 30 days is taken; an explicitly asked
# older version still downloads; the serials live below XDG_STATE_HOME, not in the
# temporary folder; without a key an unsigned package downloads as it always did.
# ombrix-pack refuses an --expires it cannot read or already past unless forced
# (usage, 64) and a signature larger than a client takes (1); it signs for 30
# days unless --no-expiry, which it warns about and which the updater refuses,
# and prints the serial floor for the next client build. A state folder others
# may write is refused, and so is a per-user folder, saying the command that
# fixes it.
# The updater launches under umask 002, refuses a shared TMPDIR naming it, and,
# built to allow unsigned packages, warns when it has no key.
#   signed_test.sh OMBRIX_PACK OMBRIX_GET PELLOR_UPDATE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "signed: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  get="$2" work="$3" pack="$4" updater="$5"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  man="$work/www/manifests/K"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  # Every run reports to this test's nginx: ombrix-get by its options, the updater
  # by the endpoint variables.
  export OMBRIX_ANALYTICS_EVENTS_URL="http://$host/analytics/events"
  export OMBRIX_ANALYTICS_TRANSFERS_URL="http://$host/analytics/transfers" OMBRIX_GEOLOCATION_URL="http://$host/geo.json"
  fetch() {
    "$get" --quiet --host "$host" --geolocation "http://$host/geo.json" --analytics-events "$OMBRIX_ANALYTICS_EVENTS_URL" \
      --analytics-transfers "$OMBRIX_ANALYTICS_TRANSFERS_URL" P K "$@"
  }
  documents() { wc -l <"$NGINX_ANALYTICS_LOG"; }
  geo() { cat "$NGINX_ACCESS_LOGS"/*.log 2>/dev/null | grep -c " /geo.json " || true; }
  n=0
  # refused WHAT WHY [VERSION]: the current version (or VERSION) is refused, nothing
  # is written, and the work log of this very fetch says WHY (its JSON writes "/" as "\/").
  refused() {
    n=$((n + 1))
    local status=0
    touch "$work/mark$n"
    fetch ${3:+"$3"} "$work/refused$n" || status=$?
    [ "$status" = 1 ] || fail "$1: ended with $status, not 1 (content unavailable)"
    [ ! -e "$work/refused$n" ] || [ -z "$(find "$work/refused$n" -type f)" ] || fail "$1: files were written"
    find "$work/user" -type f -newer "$work/mark$n" -exec grep -qF "${2//\//\\/}" {} + ||
      fail "$1: the log does not say \"$2\""
  }
  export OMBRIX_TRUST_KEY_FILE="$work/keys/a.pub"

  fetch "$work/dest" || fail "the signed download ended with $?"
  "$get" --json --host "$host" --geolocation "http://$host/geo.json" P K "$work/dest" >"$work/status.json" ||
    fail "the signed check ended with $?"
  grep -qF '"signed":true' "$work/status.json" || fail "--json does not say a key checked it: $(cat "$work/status.json")"
  diff -r "$work/src2" "$work/dest" >/dev/null || fail "the signed download differs"
  # Serials are state that a cache cleaner must not take: below XDG_STATE_HOME.
  serials="$XDG_STATE_HOME/Farrowgate/Ombrix/publications"
  [ "$(cat "$serials/K.serial")" = 20 ] || fail "no serial 20 in $serials/K.serial"
  [ "$(stat -c %a "$serials")" = 700 ] || fail "$serials is not 0700"
  [ -z "$(find "$work/user" -name '*.serial')" ] || fail "a serial was kept below the temporary folder"

  # The updater, pointed at this server by its string table: K with skin S.
  printf '102=%s\n103=P\n104=P\n105=K\n107=S\n108=K\n109=Signed\n110=Signed\n' "$host" >"$work/strings.txt"
  status=0
  PELLOR_STRING_TABLE="$work/strings.txt" OMBRIX_TRUST_KEY_FILE="$work/keys/b.pub" "$updater" \
    >"$work/updater.out" 2>&1 </dev/null || status=$?
  [ "$status" = 1 ] && [ ! -e "$work/launched" ] || fail "the updater under another key ended with $status"
  asked="$(geo)"
  PELLOR_STRING_TABLE="$work/strings.txt" "$updater" >"$work/updater.out" 2>&1 </dev/null ||
    fail "the updater ended with $?: $(cat "$work/updater.out")"
  [ -e "$work/launched" ] || fail "the updater did not launch the signed application"
  # The updater's documents (the skin S is its alone) and its country question came here.
  grep -q '^/analytics/transfers .*\\"pkgid\\":\\"S\\"' "$NGINX_ANALYTICS_LOG" ||
    fail "the updater's analytics did not arrive: $(head -c 600 "$NGINX_ANALYTICS_LOG")"
  [ "$(geo)" -gt "$asked" ] || fail "the updater did not ask this test's geolocation"
  # A bad endpoint variable stops the updater before any request, naming it; the
  # value (which may hold a password) is not shown.
  status=0
  OMBRIX_ANALYTICS_EVENTS_URL="http://user:s3cret@$host/" PELLOR_STRING_TABLE="$work/strings.txt" "$updater" \
    >"$work/updater.out" 2>&1 </dev/null || status=$?
  [ "$status" = 2 ] && grep -q "OMBRIX_ANALYTICS_EVENTS_URL holds user information" "$work/updater.out" &&
    ! grep -q s3cret "$work/updater.out" || fail "a bad endpoint variable ended with $status: $(cat "$work/updater.out")"

  # umask 002, the default of users with a private group: the tree is made 0700
  # anyway and the application starts.
  rm -f "$work/launched"
  mkdir -m 0700 "$work/user002"
  (umask 002; TMPDIR="$work/user002" PELLOR_STRING_TABLE="$work/strings.txt" "$updater" \
    >"$work/updater.out" 2>&1 </dev/null) || fail "under umask 002 the updater ended with $?: $(cat "$work/updater.out")"
  [ -e "$work/launched" ] || fail "under umask 002 the application did not start"
  for folder in Tavrin "Tavrin/Pellor Update" "Tavrin/Pellor Update/Vesk" "Tavrin/Pellor Update/Vesk/bin"; do
    [ "$(stat -c %a "$work/user002/$folder")" = 700 ] || fail "$folder is $(stat -c %a "$work/user002/$folder"), not 700"
  done

  # A shared TMPDIR (mode 1777, like /tmp) is refused, naming it, before anything is written.
  rm -f "$work/launched"
  mkdir -m 1777 "$work/shared"
  status=0
  TMPDIR="$work/shared" PELLOR_STRING_TABLE="$work/strings.txt" "$updater" >"$work/updater.out" 2>&1 </dev/null ||
    status=$?
  [ "$status" = 1 ] || fail "with a shared TMPDIR the updater ended with $status"
  grep -qF "$work/shared is not a private folder" "$work/updater.out" || fail "the refusal does not name the folder"
  grep -qF "To fix it, run: chmod go-w $work/shared" "$work/updater.out" ||
    fail "the refusal does not say the command that fixes it: $(cat "$work/updater.out")"
  [ ! -e "$work/launched" ] && [ -z "$(ls -A "$work/shared")" ] || fail "with a shared TMPDIR something ran or was written"

  # A signature that never expires is given up by name and refused by the
  # updater (its build requires an expiry by default); ombrix-get, built not to
  # require one, takes it.
  frozen="$work/www/frozen"
  "$pack" nodes --partner P --out "$frozen" "$host/frozen/" >/dev/null
  for package in K S; do
    "$pack" package --partner P --package "$package" --version 2 --from "$work/src2" --out "$frozen" --run bin/app \
      --sign "$work/keys/a.key" --serial 25 --no-expiry >/dev/null 2>"$work/pack.err"
    grep -qF "this signature never expires" "$work/pack.err" || fail "--no-expiry does not say what it gives up"
  done
  "$pack" status --package K --out "$frozen" --key "$work/keys/a.pub" | grep -qF "never expires" ||
    fail "the --no-expiry signature expires"
  sed "s|^102=.*|102=$host/frozen|" "$work/strings.txt" >"$work/strings-frozen.txt"
  rm -f "$work/launched"
  mkdir -m 0700 "$work/user-frozen"
  status=0
  TMPDIR="$work/user-frozen" PELLOR_STRING_TABLE="$work/strings-frozen.txt" "$updater" >"$work/updater.out" 2>&1 \
    </dev/null || status=$?
  [ "$status" = 1 ] && [ ! -e "$work/launched" ] ||
    fail "the updater took a signature that never expires ($status): $(cat "$work/updater.out")"
  grep -rqF "the signature never expires" "$work/user-frozen" || fail "the updater's log does not say why"
  "$get" --quiet --host "$host/frozen" --geolocation "http://$host/geo.json" --no-analytics P K "$work/frozen-dest" ||
    fail "ombrix-get refused a signature that never expires ($?)"

  # This build allows unsigned packages (OMBRIX_ALLOW_UNSIGNED): without a key it
  # says so at every start, on stderr and in the work log.
  # With DO_NOT_TRACK=1 it posts nothing.
  mkdir -m 0700 "$work/nokey"
  posted="$(documents)"
  DO_NOT_TRACK=1 TMPDIR="$work/nokey" PELLOR_STRING_TABLE="$work/strings.txt" OMBRIX_TRUST_KEY_FILE= "$updater" \
    >"$work/updater.out" 2>&1 </dev/null || fail "the updater without a key ended with $?"
  [ "$(documents)" = "$posted" ] || fail "the updater with DO_NOT_TRACK=1 posted $(($(documents) - posted)) documents"
  [ "$(grep -c "pellor-update: warning: .*OMBRIX_ALLOW_UNSIGNED" "$work/updater.out")" = 1 ] ||
    fail "the unsigned updater did not warn once: $(cat "$work/updater.out")"
  grep -rqF '"ServiceWarning"' "$work/nokey" || fail "the unsigned updater's warning is not in its work log"

  # Without the copies kept under their SHA-256, from which a client fetches the
  # manifest a signature names when the one it got is another.
  mv "$man/sha256" "$work/sha256-aside"
  cp "$man/current.xml" "$work/good.xml"
  sed -i '0,/<name>K<\/name>/s//<name>k<\/name>/' "$man/current.xml"
  refused "a manifest changed by one byte" "do not match the SHA-256"
  cp "$work/good.xml" "$man/current.xml"

  cp "$man/current.xml.sig" "$work/good.sig"
  cp "$work/other.sig" "$man/current.xml.sig"
  refused "a signature by another key" "does not verify"
  cp "$man/1.xml.sig" "$man/current.xml.sig"
  refused "the signature of another version" "do not match the SHA-256"
  rm "$man/current.xml.sig"
  refused "a missing signature" "no signature document"
  mv "$work/sha256-aside" "$man/sha256"

  cp "$work/good.sig" "$man/current.xml.sig"
  sign() {  # VERSION OUT EXPIRES [OPTION...]: publishes $work/src2 as VERSION with serial 30
    "$pack" package --partner P --package K --version "$1" --from "$work/src2" --out "$2" --chunk-size 65536 \
      --run bin/app --sign "$work/keys/a.key" --serial 30 --expires "$3" "${@:4}" 2>"$work/pack.err" >/dev/null
  }
  # An expiry already past is refused as bad usage, and signed with --force.
  status=0
  sign 3 "$work/www" 2020-01-01T00:00:00Z || status=$?
  [ "$status" = 64 ] && grep -qF "is already past" "$work/pack.err" && [ ! -e "$man/3.xml" ] ||
    fail "an expiry in the past ended with $status: $(cat "$work/pack.err")"
  sign 3 "$work/www" 2020-01-01T00:00:00Z --force
  grep -qF "is already past" "$work/pack.err" || fail "ombrix-pack did not warn of an expiry in the past"
  refused "an expired current version" "the signature expired at 2020-01-01T00:00:00Z"
  refused "an expired explicitly asked version" "the signature expired at 2020-01-01T00:00:00Z" 3
  sign 3 "$work/fresh" 30d
  cp "$work/fresh/manifests/K/current.xml" "$work/fresh/manifests/K/current.xml.sig" "$man/"
  # ombrix-get keeps its destination locks below the state folder too: one that
  # is no folder ends it before any request, naming it.
  status=0
  XDG_STATE_HOME="$work/good.xml" fetch "$work/refused-state" 2>"$work/err" || status=$?
  [ "$status" = 5 ] && grep -qF "$work/good.xml" "$work/err" ||
    fail "a state folder that is no folder ended with $status: $(cat "$work/err")"
  chmod o+w "$serials"
  refused "a serial folder others may write" "$serials"
  chmod 0700 "$serials"
  # Whoever may rename the product's folder away could make the serials start
  # over: a state folder others may write stops the updater, saying why and the
  # command that fixes it, and ombrix-get, whose locks live there too.
  chmod 0777 "$XDG_STATE_HOME"
  rm -f "$work/launched"
  mkdir -m 0700 "$work/user-state"
  status=0
  TMPDIR="$work/user-state" PELLOR_STRING_TABLE="$work/strings.txt" "$updater" >"$work/updater.out" 2>&1 \
    </dev/null || status=$?
  [ "$status" = 1 ] && [ ! -e "$work/launched" ] || fail "a state folder others may write ended with $status"
  why="the state folder $XDG_STATE_HOME may be written by other users: by everyone (mode 0777); to fix it, run: chmod go-w $XDG_STATE_HOME"
  grep -rqF "${why//\//\\/}" "$work/user-state" || fail "the updater's log does not say why and how to fix it"
  status=0
  fetch "$work/refused-state" 2>"$work/err" || status=$?
  [ "$status" = 5 ] && grep -qF "to fix it, run: chmod go-w $XDG_STATE_HOME" "$work/err" ||
    fail "ombrix-get with a state folder others may write ended with $status: $(cat "$work/err")"
  chmod 0700 "$XDG_STATE_HOME"
  fetch "$work/fresh-dest" || fail "a signature that expires in 30 days ended with $?"
  diff -r "$work/src2" "$work/fresh-dest" >/dev/null || fail "the download signed for 30 days differs"

  cp "$man/1.xml" "$man/current.xml"
  cp "$man/1.xml.sig" "$man/current.xml.sig"
  refused "a replayed older current version" "older than publication 30"
  fetch 1 "$work/old" || fail "the explicitly asked older version ended with $?"
  diff -r "$work/src1" "$work/old" >/dev/null || fail "the older version differs"

  rm "$man/current.xml.sig"
  unset OMBRIX_TRUST_KEY_FILE
  fetch "$work/unsigned" || fail "without a key the unsigned package ended with $?"
  diff -r "$work/src1" "$work/unsigned" >/dev/null || fail "the unsigned download differs"
  echo "signed: accepted, refused and unchanged as it should"
  exit 0
fi

pack="$1" get="$2"
unset DISPLAY WAYLAND_DISPLAY  # the updater on plain lines
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "signed: no nginx; skipped"; exit 77; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-signed.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src1/bin" "$work/src2/bin" "$work/user"
head -c 300000 /dev/urandom >"$work/src1/bin/app"
mkdir -p "$work/skin"
printf '#!/bin/sh\necho launched >"%s/launched"\n' "$work" >"$work/src2/bin/app"
chmod +x "$work/src2/bin/app"
echo "The skin." >"$work/skin/skin.txt"
head -c 70000 /dev/urandom >"$work/src2/data.bin"
"$pack" keygen --out "$work/keys" --name a >/dev/null
"$pack" keygen --out "$work/keys" --name b >/dev/null
[ "$(stat -c %a "$work/keys/a.key")" = 600 ] || fail "the private key is not 0600"
publish() {  # VERSION SOURCE KEY SERIAL OUT [OPTION...]
  "$pack" package --partner P --package K --version "$1" --from "$2" --out "$5" --chunk-size 65536 --run bin/app \
    --sign "$work/keys/$3.key" --serial "$4" "${@:6}" >/dev/null
}
for bad in 30 0d 2027-01-10 2027-01-10T12:00:00+01:00; do
  status=0
  publish 2 "$work/src2" a 20 "$work/bad" --expires "$bad" 2>/dev/null || status=$?
  [ "$status" = 64 ] || fail "ombrix-pack --expires $bad ended with $status, not 64 (usage)"
done
status=0
"$pack" package --partner P --package K --version 2 --from "$work/src2" --out "$work/bad" --expires 30d \
  >/dev/null 2>&1 || status=$?
[ "$status" = 64 ] || fail "--expires without --sign ended with $status, not 64 (usage)"
status=0
publish 2 "$work/src2" a 20 "$work/bad" --expires 30d --no-expiry 2>/dev/null || status=$?
[ "$status" = 64 ] || fail "--expires with --no-expiry ended with $status, not 64 (usage)"
# By default a signature expires in 30 days, and the publisher learns the serial
# floor for the next client build.
"$pack" package --partner P --package K --version 2 --from "$work/src2" --out "$work/defaults" --run bin/app \
  --sign "$work/keys/a.key" --serial 20 >"$work/pack.out"
grep -qF "signed (serial 20, expires $(date -u -d '+30 days' +%Y-%m-%d)" "$work/pack.out" ||
  fail "a default signature does not expire in 30 days: $(cat "$work/pack.out")"
grep -qF -- "-DOMBRIX_MIN_SERIAL=20" "$work/pack.out" || fail "ombrix-pack does not print the serial floor"
mkdir "$work/many"
head -c 140000 /dev/urandom >"$work/many/chunks.bin"
status=0
"$pack" package --partner P --package K --version 2 --from "$work/many" --out "$work/bad" --chunk-size 1 \
  --sign "$work/keys/a.key" >/dev/null 2>"$work/pack.err" || status=$?
[ "$status" = 1 ] && grep -qF "a client takes" "$work/pack.err" ||
  fail "a signature above 8 MiB (140,000 chunks) ended with $status: $(cat "$work/pack.err")"
[ ! -e "$work/bad" ] || fail "a refused ombrix-pack wrote $work/bad"
publish 2 "$work/src2" b 20 "$work/other"
cp "$work/other/manifests/K/current.xml.sig" "$work/other.sig"
publish 1 "$work/src1" a 10 "$work/www"
publish 2 "$work/src2" a 20 "$work/www"
"$pack" package --partner P --package S --version 1 --from "$work/skin" --out "$work/www" --run skin.txt \
  --sign "$work/keys/a.key" >/dev/null
echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
export NGINX_ANALYTICS_LOG="$work/analytics.log" NGINX_ACCESS_LOGS="$work/access"
: >"$NGINX_ANALYTICS_LOG"
"$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$get" "$work" "$pack" "$3"
