#!/usr/bin/env bash
# A publisher's road through ombrix-pack, nginx and ombrix-get, signed: names in
# any language download byte-exact under the trust key; private keys inside the
# source are never published and every file keeps its permissions; --out inside
# --from is refused; --force republishes in one step, even from the published copy
# itself; a run file that is not a published regular file is refused and a
# package without one is warned about; every symbolic link is named in one
# refusal, and --dereference publishes what they name. Every refusal writes
# nothing. A signed package carries each file's execute right (the run file is
# always runnable), an unsigned one is judged by name and first bytes as before.
# A version published before becomes current again with promote (a new serial,
# which a client that saw the newer one takes), status says what clients get,
# and a manifest and signature cached from two releases still give a whole one.
# ombrix-get takes its manifest host with a scheme and a path prefix and
# refuses, as bad usage, what cannot be a host. keygen keeps its folder private
# and its public key readable whatever the umask.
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
  key="$work/app/keys/ombrix-signing.key"
  export OMBRIX_TRUST_KEY_FILE="$work/app/keys/ombrix-signing.pub"
  fetch() {  # PACKAGE [VERSION] DEST
    "$get" --quiet --host "$host" --geolocation "http://$host/geo.json" --analytics-events "http://$host/analytics/e" \
      --analytics-transfers "http://$host/analytics/t" P "$@"
  }

  echo "publish: names in any language, signed"
  fetch U "$work/u" 2>"$work/err" || fail "the signed package with non-ASCII names ended with $?: $(cat "$work/err")"
  diff -r "$work/names" "$work/u" || fail "the download of non-ASCII names differs"

  echo "publish: what a version holds downloads as published"
  fetch A "$work/a" 2>"$work/err" || fail "the application ended with $?: $(cat "$work/err")"
  diff -r "$work/app-published" "$work/a" || fail "the application's download differs from what was meant to be published"
  fetch L "$work/l" 2>"$work/err" || fail "the dereferenced package ended with $?: $(cat "$work/err")"
  diff -r "$work/links" "$work/l" || fail "the dereferenced package differs from what the links name"

  echo "publish: execute rights are the publisher's when signed, guessed as before when not"
  runnable() { [[ "$(stat -c %A "$1")" == *x* ]]; }
  fetch M "$work/m" 2>"$work/err" || fail "the signed modes package ended with $?: $(cat "$work/err")"
  runnable "$work/m/bin/app" && runnable "$work/m/tools/run-me" && ! runnable "$work/m/tools/tool.py" &&
    ! runnable "$work/m/lib/libx.so" || fail "the signed execute rights were not applied: $(ls -lR "$work/m")"
  # A right that changes while the bytes stay is applied on the next run too.
  chmod 0755 "$work/modes/tools/tool.py"
  chmod 0644 "$work/modes/tools/run-me"
  "$pack" package --partner P --package M --version 1 --from "$work/modes" --out "$work/www" --run bin/app \
    --sign "$key" --force >/dev/null || fail "republishing the modes package ended with $?"
  fetch M "$work/m" 2>"$work/err" || fail "the second run on the modes package ended with $?: $(cat "$work/err")"
  runnable "$work/m/tools/tool.py" && ! runnable "$work/m/tools/run-me" ||
    fail "changed execute rights were not applied to unchanged bytes: $(ls -lR "$work/m")"
  OMBRIX_TRUST_KEY_FILE= fetch N "$work/n" 2>/dev/null || fail "the unsigned modes package ended with $?"
  runnable "$work/n/tools/tool.py" && runnable "$work/n/lib/libx.so" && ! runnable "$work/n/tools/run-me" ||
    fail "the unsigned package's execute rights are not judged by name and first bytes: $(ls -lR "$work/n")"

  echo "publish: a rollback with promote, seen by a client that had the newer version"
  rel="$work/www/manifests/R"
  fetch R "$work/r2" 2>/dev/null && diff -r "$work/rel2" "$work/r2" >/dev/null || fail "version 2 did not download"
  cp "$rel/1.xml" "$rel/current.xml"
  cp "$rel/1.xml.sig" "$rel/current.xml.sig"
  status=0
  fetch R "$work/r-copied" 2>/dev/null || status=$?
  [ "$status" = 1 ] || fail "a hand-copied old manifest was taken ($status): the serial guard should refuse it"
  "$pack" promote --package R --version 2 --out "$work/www" --sign "$key" >/dev/null || fail "re-promoting 2 ended with $?"
  "$pack" promote --package R --version 1 --out "$work/www" --sign "$key" --expires 30d >"$work/out" ||
    fail "promote ended with $?"
  grep -qF "R version 1 is current, signed (serial" "$work/out" || fail "promote said: $(cat "$work/out")"
  fetch R "$work/r1" 2>"$work/err" || fail "the promoted version ended with $?: $(cat "$work/err")"
  diff -r "$work/rel1" "$work/r1" >/dev/null || fail "the promoted version differs from version 1"
  "$pack" status --package R --out "$work/www" --key "$work/app/keys/ombrix-signing.pub" >"$work/out" ||
    fail "status ended with $?: $(cat "$work/out")"
  for text in "R: current version 1 of partner P, 1 file, 1 chunks" "expires " "checked with" \
    "published versions (ombrix-pack promote makes one current): 1 2" "/P/R/1/<path>"; do
    grep -qF "$text" "$work/out" || fail "status does not say \"$text\": $(cat "$work/out")"
  done

  echo "publish: a cache that holds the manifest and its signature of two releases serves a whole one"
  "$pack" promote --package R --version 2 --out "$work/www" --sign "$key" >/dev/null || fail "promoting 2 ended with $?"
  cp "$rel/1.xml" "$rel/current.xml"  # the cache's manifest is older than its signature
  fetch R "$work/r-stale-manifest" 2>"$work/err" || fail "a stale manifest beside a new signature ended with $?: $(cat "$work/err")"
  diff -r "$work/rel2" "$work/r-stale-manifest" >/dev/null || fail "a stale manifest did not give the signed release"
  cp "$rel/2.xml" "$rel/current.xml"
  cp "$rel/1.xml.sig" "$rel/current.xml.sig"  # and now the signature is the older one
  XDG_STATE_HOME="$work/state-new" fetch R "$work/r-stale-sig" 2>"$work/err" ||
    fail "a stale signature beside a new manifest ended with $?: $(cat "$work/err")"
  diff -r "$work/rel1" "$work/r-stale-sig" >/dev/null || fail "a stale signature did not give its own release"

  echo "publish: the manifest host takes a scheme and a path prefix, and refuses what is no host"
  fetch_at() {  # HOST ARGS...
    local at="$1"
    shift
    "$get" --quiet --host "$at" --geolocation "http://$host/geo.json" --no-analytics "$@"
  }
  fetch_at "http://$host" P U "$work/u-scheme" 2>"$work/err" || fail "--host http://$host ended with $?: $(cat "$work/err")"
  mkdir -p "$work/www/cdn/v2"
  cp -r "$work/www/manifests" "$work/www/nodes" "$work/www/cdn/v2/"
  rm -r "$work/www/manifests/U"
  fetch_at "$host/cdn/v2/" P U "$work/u-prefix" 2>"$work/err" || fail "--host $host/cdn/v2/ ended with $?: $(cat "$work/err")"
  diff -r "$work/names" "$work/u-prefix" || fail "the download below a path prefix differs"
  for bad in "ftp://$host" "user:secret@$host" "127.0.0.1:0" "127.0.0.1:" "http://" "$host/a?b" "bad host"; do
    status=0
    fetch_at "$bad" P U "$work/u-bad" 2>"$work/err" || status=$?
    # Named, but never with a password.
    [ "$status" = 64 ] && grep -qF -- "--host \"${bad/user:secret@/***@}\"" "$work/err" && [ ! -e "$work/u-bad" ] &&
      ! grep -q secret "$work/err" || fail "--host $bad ended with $status: $(cat "$work/err")"
  done

  echo "publish: done"
  exit 0
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "publish: no nginx; skipped"; exit 77; fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-publish.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user"
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
# The publisher's key lives inside the application's folder, as after the
# README's "keygen --out keys" in it.
app="$work/app"
"$pack" keygen --out "$app/keys" >/dev/null
key="$app/keys/ombrix-signing.key"
"$pack" keygen --out "$work" --name other >/dev/null
# The keys' folder is made 0700, the private key 0600 and the public one 0644,
# whatever the umask; an existing folder others may write is refused, saying
# the command that fixes it, and nothing is written there.
for mask in 077 000; do
  (umask "$mask" && "$pack" keygen --out "$work/keys$mask" >/dev/null) || fail "keygen under umask $mask ended with $?"
  modes="$(stat -c %a "$work/keys$mask" "$work/keys$mask/ombrix-signing.key" "$work/keys$mask/ombrix-signing.pub" | tr '\n' ' ')"
  [ "$modes" = "700 600 644 " ] || fail "under umask $mask keygen made modes $modes"
done
mkdir -m 0777 "$work/shared-keys"
status=0; "$pack" keygen --out "$work/shared-keys" >/dev/null 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -qF "to fix it, run: chmod go-w $work/shared-keys" "$work/err" &&
  [ -z "$(ls -A "$work/shared-keys")" ] || fail "keygen into a folder others may write ended with $status: $(cat "$work/err")"

# Names in four scripts, two- to four-byte UTF-8, the run file among them.
mkdir -p "$work/names/ünï" "$work/names/日本語" "$work/names/Ελληνικά"
echo c >"$work/names/ünï/ß.txt"
head -c 70000 /dev/urandom >"$work/names/日本語/データ.bin"
echo x >"$work/names/Ελληνικά/😀 ά.txt"
"$pack" package --partner P --package U --version 1 --from "$work/names" --out "$work/www" --chunk-size 65536 \
  --run "ünï/ß.txt" --sign "$key" >/dev/null || fail "signing non-ASCII names ended with $?"

# refused STATUS TEXT ARGS...: ombrix-pack package ARGS ends with STATUS, says TEXT
# and leaves $work/www exactly as it was.
refused() {
  local want="$1" text="$2" status=0
  shift 2
  find "$work/www" -printf '%p %s %m %T@\n' | sort >"$work/before"
  "$pack" package --partner P "$@" >/dev/null 2>"$work/err" || status=$?
  [ "$status" = "$want" ] || fail "ombrix-pack $* ended with $status, not $want: $(cat "$work/err")"
  grep -qF -- "$text" "$work/err" || fail "ombrix-pack $* did not say \"$text\": $(cat "$work/err")"
  find "$work/www" -printf '%p %s %m %T@\n' | sort | diff "$work/before" - >/dev/null ||
    fail "the refused ombrix-pack $* changed $work/www"
}

echo "publish: private keys stay private, permissions are the publisher's"
mkdir -p "$app/bin" "$app/conf" "$app/lib"
printf '#!/bin/sh\necho hi\n' >"$app/bin/app"
chmod 0755 "$app/bin/app"
echo "secret settings" >"$app/conf/private.ini"
chmod 0600 "$app/conf/private.ini"
head -c 200000 /dev/urandom >"$app/lib/data.bin"
printf -- '-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----\n' \
  >"$app/conf/tls.pem"
cp -a "$app" "$work/app-published"
rm "$work/app-published/keys/ombrix-signing.key" "$work/app-published/conf/tls.pem"
refused 1 "is inside --from" --package A --version 1 --from "$app" --out "$app/www"
refused 1 "is inside --from" --package A --version 1 --from "$work" --out "$work/www"
[ ! -e "$app/www" ] || fail "a refused --out inside --from was written"
refused 1 "is not a file published from" --package A --version 1 --from "$app" --out "$work/www" --run bin
refused 1 "is not a file published from" --package A --version 1 --from "$app" --out "$work/www" \
  --run keys/ombrix-signing.key --sign "$key"
"$pack" package --partner P --package A --version 1 --from "$app" --out "$work/www" --chunk-size 65536 --run bin/app \
  --sign "$key" >/dev/null 2>"$work/err" || fail "publishing the application ended with $?"
for secret in keys/ombrix-signing.key conf/tls.pem; do
  grep -qF "\"$secret\" is a private key: not published" "$work/err" || fail "ombrix-pack did not name $secret"
  [ ! -e "$work/www/P/A/1/$secret" ] && ! grep -qF "$secret" "$work/www/manifests/A/1.xml" ||
    fail "the private key $secret was published"
done
! grep -q "warning" "$work/err" || fail "a package with a run file was warned about: $(cat "$work/err")"
[ "$(stat -c %a "$work/www/P/A/1/conf/private.ini")" = 600 ] && [ "$(stat -c %a "$work/www/P/A/1/bin/app")" = 755 ] &&
  [ "$(stat -c %a "$work/www/P/A/1/lib/data.bin")" = "$(stat -c %a "$app/lib/data.bin")" ] ||
  fail "the published files do not keep their permissions: $(ls -lR "$work/www/P/A/1")"

echo "publish: --force replaces a version in one step, even from its published copy"
refused 1 "--force replaces it" --package A --version 1 --from "$app" --out "$work/www"
mkdir "$work/www/P/A/1~new"
touch "$work/www/P/A/1~new/left-by-a-crash"
"$pack" package --partner P --package A --version 1 --from "$work/www/P/A/1" --out "$work/www" --chunk-size 65536 \
  --run bin/app --sign "$key" --force >/dev/null 2>"$work/err" || fail "republishing from the published copy ended with $?"
[ ! -e "$work/www/P/A/1~new" ] && [ ! -e "$work/www/P/A/1~old" ] || fail "republishing left a folder beside the version"
diff -r "$work/app-published" "$work/www/P/A/1" >/dev/null || fail "republishing from the published copy lost files"

echo "publish: symbolic links are refused all at once, or published as what they name"
mkdir -p "$work/links/real" "$work/links-src"
echo one >"$work/links/real/one.txt"
echo two >"$work/links/two.txt"
cp -r "$work/links/." "$work/links-src/"
ln -s real "$work/links-src/folder"
ln -s ../links-src/two.txt "$work/links-src/again.txt"
cp -r "$work/links/real" "$work/links/folder"
cp "$work/links/two.txt" "$work/links/again.txt"
refused 1 '"again.txt", "folder" are symbolic links; publish the files themselves, or --dereference' \
  --package L --version 1 --from "$work/links-src" --out "$work/www" --run two.txt
ln -s nowhere "$work/links-src/broken"
refused 1 '"broken" is a symbolic link to nothing' --package L --version 1 --from "$work/links-src" --out "$work/www" \
  --run two.txt --dereference
rm "$work/links-src/broken"
ln -s .. "$work/links-src/real/up"
refused 1 '"real/up" is a symbolic link to a folder that holds it' --package L --version 1 --from "$work/links-src" \
  --out "$work/www" --run two.txt --dereference
rm "$work/links-src/real/up"
"$pack" package --partner P --package L --version 1 --from "$work/links-src" --out "$work/www" --dereference \
  --sign "$key" >/dev/null 2>"$work/err" || fail "--dereference ended with $?: $(cat "$work/err")"
grep -qF "warning: no --run" "$work/err" || fail "a package without a run file was not warned about"

echo "publish: execute rights as the publisher set them"
mkdir -p "$work/modes/bin" "$work/modes/tools" "$work/modes/lib"
echo "launched by the updater" >"$work/modes/bin/app"
printf '#!/usr/bin/env python3\nVALUE = 1\n' >"$work/modes/tools/tool.py"
printf 'echo run me\n' >"$work/modes/tools/run-me"
cp "$(type -P true)" "$work/modes/lib/libx.so"
chmod 0644 "$work/modes/bin/app" "$work/modes/tools/tool.py" "$work/modes/lib/libx.so"
chmod 0755 "$work/modes/tools/run-me"
"$pack" package --partner P --package M --version 1 --from "$work/modes" --out "$work/www" --run bin/app \
  --sign "$key" >/dev/null || fail "publishing the modes package ended with $?"
"$pack" package --partner P --package N --version 1 --from "$work/modes" --out "$work/www" --run bin/app >/dev/null ||
  fail "publishing the unsigned modes package ended with $?"

echo "publish: promote and status refuse what no client would take"
mkdir -p "$work/rel1" "$work/rel2"
echo "release one" >"$work/rel1/app.txt"
echo "release two, longer" >"$work/rel2/app.txt"
"$pack" package --partner P --package R --version 1 --from "$work/rel1" --out "$work/www" --run app.txt \
  --sign "$key" >/dev/null || fail "publishing R 1 ended with $?"
"$pack" package --partner P --package R --version 2 --from "$work/rel2" --out "$work/www" --run app.txt \
  --sign "$key" >/dev/null || fail "publishing R 2 ended with $?"
promote_refused() {  # STATUS TEXT ARGS...
  local want="$1" text="$2" status=0
  shift 2
  cp -a "$work/www/manifests/R" "$work/R-before"
  "$pack" promote --package R --out "$work/www" "$@" >/dev/null 2>"$work/err" || status=$?
  [ "$status" = "$want" ] && grep -qF -- "$text" "$work/err" || fail "promote $* ended with $status: $(cat "$work/err")"
  diff -r "$work/R-before" "$work/www/manifests/R" >/dev/null || fail "the refused promote $* changed the manifests"
  rm -r "$work/R-before"
}
promote_refused 1 "version 3 of R is not published" --version 3 --sign "$key"
promote_refused 1 "is signed: promote with --sign" --version 1
promote_refused 1 "is not above" --version 1 --sign "$key" --serial 5
promote_refused 64 "is already past" --version 1 --sign "$key" --expires 2020-01-01T00:00:00Z
promote_refused 1 "does not verify" --version 1 --sign "$work/other.key"
mv "$work/www/P/R/1/app.txt" "$work/app.txt-aside"
promote_refused 1 "is not whole" --version 1 --sign "$key"
mv "$work/app.txt-aside" "$work/www/P/R/1/app.txt"
"$pack" status --package R --out "$work/www" >"$work/out" && fail "status without a node list said 0"
grep -qF "signature: present, not checked" "$work/out" && grep -qF "problem: no node list" "$work/out" ||
  fail "status does not say what it lacks: $(cat "$work/out")"
"$pack" status --package R --out "$work/www" --key "$work/other.key" >"$work/out" && fail "status under another key said 0"
grep -qF "problem: a client with this key refuses it" "$work/out" || fail "status does not name a refusal: $(cat "$work/out")"
rm "$work/www/P/R/2/app.txt"
"$pack" status --package R --out "$work/www" >"$work/out" || true
grep -qF "problem: content file $work/www/P/R/2/app.txt is missing" "$work/out" ||
  fail "status does not name a missing content file: $(cat "$work/out")"
cp "$work/rel2/app.txt" "$work/www/P/R/2/app.txt"

NGINX_ANALYTICS_LOG=/dev/null "$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$pack" "$get" "$work"
