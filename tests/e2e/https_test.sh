#!/usr/bin/env bash
# Manifests and chunks over https from nginx with a certificate signed by a test CA:
# - with the CA named by OMBRIX_CA_BUNDLE the download completes byte-exact (and an
#   http:// geolocation address is asked over https); without it the connection is
#   refused (Network, 2) and nothing is written;
# - a redirect from the TLS host to plain http, of the manifest or of a chunk, is
#   refused: the download does not complete and the http server (which serves the
#   same files) is never asked;
# - an OMBRIX_HTTPS that is not a switch, or an OMBRIX_CA_BUNDLE without a readable
#   certificate, ends the command (64) with a message naming the variable, before
#   any request;
# - the analytics documents arrive at the TLS server, never in the clear.
#   https_test.sh OMBRIX_PACK OMBRIX_GET
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "https: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  get="$2" work="$3" pack="$4" plain_logs="$5" plain_analytics="$6"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  # Analytics go to this test's TLS server, named with http:// addresses that a
  # run over https must reach over https too.
  analytics=(--analytics-events "http://$host/analytics/events" --analytics-transfers "http://$host/analytics/transfers")
  run_get() { "$get" --quiet --host "$host" --geolocation "https://$host/geo.json" "${analytics[@]}" "$@"; }
  tls_log() { cat "$NGINX_ACCESS_LOGS"/*.log 2>/dev/null || true; }
  nothing_written() { [ ! -e "$1" ] || [ -z "$(find "$1" -type f)" ]; }

  echo "https: a bad OMBRIX_HTTPS or OMBRIX_CA_BUNDLE ends the command before any request"
  for bad in "OMBRIX_HTTPS=maybe" "OMBRIX_HTTPS=" "OMBRIX_CA_BUNDLE=$work/missing.pem" \
             "OMBRIX_CA_BUNDLE=$work/src/data.bin"; do
    status=0
    env OMBRIX_HTTPS=1 "$bad" "$get" --quiet --host "$host" --geolocation "https://$host/geo.json" "${analytics[@]}" P K \
      "$work/bad" 2>"$work/bad.err" || status=$?
    [ "$status" = 64 ] || fail "$bad ended with $status, not 64"
    grep -q "${bad%%=*}" "$work/bad.err" || fail "$bad: the message does not name the variable: $(cat "$work/bad.err")"
  done
  if tls_log | grep -q '"GET /manifests/'; then fail "a refused configuration sent a request"; fi
  nothing_written "$work/bad" || fail "a refused configuration wrote files"

  echo "https: an unknown certificate is refused"
  export OMBRIX_HTTPS=1
  status=0
  run_get P K "$work/refused" || status=$?
  [ "$status" = 2 ] || fail "an unknown certificate ended with $status, not 2"
  nothing_written "$work/refused" || fail "files written over an untrusted connection"

  echo "https: with the test CA added the download completes byte-exact; an http endpoint is reached over https"
  export OMBRIX_CA_BUNDLE="$work/ca.pem"
  OMBRIX_HTTPS=yes "$get" --quiet --host "$host" --geolocation "http://$host/geo.json" "${analytics[@]}" P K "$work/dest" ||
    fail "the https download ended with $?"
  diff -r "$work/src" "$work/dest" >/dev/null || fail "the https download differs"
  tls_log | grep -q '"GET /geo.json HTTP/1.1" 200' || fail "the geolocation was not asked over https"
  grep -q '^/analytics/transfers .*\\"pkgid\\":\\"K\\"' "$NGINX_ANALYTICS_LOG" &&
    grep -q '^/analytics/events .*\\"pkgid\\":\\"K\\"' "$NGINX_ANALYTICS_LOG" ||
    fail "the download's analytics did not arrive over https: $(head -c 600 "$NGINX_ANALYTICS_LOG")"

  echo "https: a redirect to plain http is refused, for the manifest and for a chunk"
  for package in M C; do
    status=0
    run_get P "$package" "$work/redirected-$package" || status=$?
    [ "$status" != 0 ] || fail "the download of $package redirected to http completed"
    if [ "$package" = M ]; then
      nothing_written "$work/redirected-M" || fail "the redirected manifest wrote files"
    else
      ! cmp -s "$work/src/data.bin" "$work/redirected-C/data.bin" || fail "the redirected chunks were written"
    fi
  done
  tls_log | grep -q '"GET /manifests/M/current.xml HTTP/1.1" 302' || fail "the manifest was not redirected"
  tls_log | grep -q '"GET /P/C/1/data.bin HTTP/1.1" 302' || fail "no chunk was redirected"
  if cat "$plain_logs"/*.log | grep -qE '"GET /(manifests/M|P/C)/'; then
    fail "the http server was asked: $(grep -hE '"GET /(manifests/M|P/C)/' "$plain_logs"/*.log | head -3)"
  fi
  [ ! -s "$plain_analytics" ] || fail "analytics went out in the clear: $(head -c 300 "$plain_analytics")"
  echo "https: verified and refused as it should"
  exit 0
fi

if [ "${1:-}" = "--tls" ]; then
  # The plain http server runs; this starts the TLS one, whose manifest of package M
  # and chunks of package C answer with a redirect to the same path over http.
  get="$2" work="$3" pack="$4"
  plain="127.0.0.1:$NGINX_PORTS"
  export NGINX_ACCESS_LOGS="$work/tls-logs" NGINX_SSL_CERT="$work/cert.pem" NGINX_SSL_KEY="$work/key.pem"
  export NGINX_ANALYTICS_LOG="$work/analytics.log"
  : >"$NGINX_ANALYTICS_LOG"
  export NGINX_SNIPPET_1="location = /manifests/M/current.xml { return 302 http://$plain\$request_uri; }
    location ^~ /P/C/ { return 302 http://$plain\$request_uri; }"
  exec "$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$get" "$work" "$pack" "$work/plain-logs" \
    "$work/plain-analytics.log"
fi

pack="$1" get="$2"
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "https: no nginx; skipped"; exit 77; fi
command -v openssl >/dev/null || { echo "https: no openssl; skipped"; exit 77; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-https.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/user"
head -c 300000 /dev/urandom >"$work/src/data.bin"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Ombrix test CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -addext "basicConstraints=critical,CA:FALSE" -CA "$work/ca.pem" -CAkey "$work/ca.key" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
for package in K M C; do
  "$pack" package --partner P --package "$package" --version 1 --from "$work/src" --out "$work/www" \
    --chunk-size 65536 >/dev/null
done
echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
export TMPDIR="$work/user" XDG_STATE_HOME="$work/state"
unset OMBRIX_HTTPS OMBRIX_CA_BUNDLE NGINX_SSL_CERT NGINX_SSL_KEY NGINX_SNIPPET_1
NGINX_ACCESS_LOGS="$work/plain-logs" NGINX_ANALYTICS_LOG="$work/plain-analytics.log" "$repo/scripts/nginx-serve" "$work/www" "$0" --tls "$get" "$work" "$pack"
