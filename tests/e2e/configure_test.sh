#!/usr/bin/env bash
# The build refuses an unsafe product: configuring pellor-update without a trust
# key fails and says how to make one; the development switch configures, with a
# warning; a build without the updater needs no key; the serial floor and the
# expiry requirements reach the build, and a floor that is no serial is refused.
#   configure_test.sh SOURCE_DIR
set -euo pipefail
source="$1"
fail() { echo "configure: FAILED: $*" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-configure.XXXXXX")"
trap 'rm -rf "$work"' EXIT
configure() {  # NAME ARGS...
  local name="$1"
  shift
  cmake -S "$source" -B "$work/$name" -G Ninja -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCHMARKS=OFF "$@" \
    >"$work/$name.log" 2>&1
}

if configure nokey; then fail "configuring pellor-update without a trust key succeeded"; fi
grep -q "ombrix-pack keygen" "$work/nokey.log" || fail "the refusal does not say how to make a key: $(cat "$work/nokey.log")"

configure unsigned -DOMBRIX_ALLOW_UNSIGNED=ON || fail "the development switch did not configure: $(cat "$work/unsigned.log")"
grep -q "Never ship it" "$work/unsigned.log" || fail "the development switch configured without a warning"
grep -q "kUnsignedUpdater = true" "$work/unsigned/generated/deployment.h" || fail "the unsigned build does not know it"

configure keyed -DOMBRIX_TRUST_KEY=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= || fail "a keyed build did not configure"
grep -q "kUnsignedUpdater = false" "$work/keyed/generated/deployment.h" || fail "a keyed build calls itself unsigned"
configure tools -DOMBRIX_BUILD_UPDATER=OFF || fail "a build without the updater needed a key"

# The first-contact serial floor and the expiry a signature must carry reach the
# programs; by default the updater requires an expiry and ombrix-get does not.
grep -q "kMinSerial = 0ull" "$work/unsigned/generated/deployment.h" || fail "the default serial floor is not 0"
grep -q "kUpdaterRequiresExpiry = true" "$work/unsigned/generated/deployment.h" &&
  grep -q "kGetRequiresExpiry = false" "$work/unsigned/generated/deployment.h" || fail "the expiry defaults differ"
configure floor -DOMBRIX_BUILD_UPDATER=OFF -DOMBRIX_MIN_SERIAL=0042 -DOMBRIX_GET_REQUIRE_EXPIRY=ON ||
  fail "a serial floor did not configure: $(cat "$work/floor.log")"
grep -q "kMinSerial = 42ull" "$work/floor/generated/deployment.h" &&
  grep -q "kGetRequiresExpiry = true" "$work/floor/generated/deployment.h" || fail "the floor build does not know it"
if configure badfloor -DOMBRIX_BUILD_UPDATER=OFF -DOMBRIX_MIN_SERIAL=soon; then fail "a serial floor \"soon\" configured"; fi
grep -q "OMBRIX_MIN_SERIAL must be" "$work/badfloor.log" || fail "the refused floor is not named"
echo "configure: refused, allowed and warned as it should"
