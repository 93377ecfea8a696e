#!/usr/bin/env bash
# The Debian packages as a user and a developer meet them: a release build makes
# ombrix-tools, pellor-update and libombrix-dev; unpacked into a scratch root,
# every program answers --version and --help, lintian finds no error, and the
# example program builds against the unpacked headers, library and pkg-config file
# (and through the CMake package), then downloads a signed package from nginx,
# byte-exact.
#   package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source="$1" work="$2"
fail() { echo "package: FAILED: $*" >&2; exit 1; }

if [ "${3:-}" = "--inside" ]; then
  root="$4" download="$5"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$root/usr/bin/ombrix-pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  for program in "$download" "$work/example-cmake/download"; do
    rm -rf "$work/dest"
    # The developer's own key, given through the API: the library's build has another.
    "$program" "$host" P K "$work/dest" "$(cat "$work/keys/test.pub")" "http://$host/geo.json" \
      2>"$work/download.err" || fail "$program ended with $?: $(cat "$work/download.err")"
    diff -r "$work/content" "$work/dest" >/dev/null || fail "$program did not place the package byte-exact"
  done
  exit 0
fi

command -v dpkg-deb >/dev/null && command -v nginx >/dev/null || { echo "package: dpkg-deb or nginx missing; skipped"; exit 77; }
rm -rf "$work" && mkdir -p "$work"

echo "package: a release build and its packages"
# Any 32-byte key makes a keyed build; the test names its own key at run time.
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BUILD_TESTS=OFF \
  -DOMBRIX_BUILD_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=/usr -DOMBRIX_TRUST_KEY=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA= >"$work/configure.log" 2>&1 ||
  fail "configure: $(cat "$work/configure.log")"
cmake --build "$work/build" >"$work/build.log" 2>&1 || fail "build: $(tail -30 "$work/build.log")"
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack: $(tail -30 "$work/cpack.log")"
mapfile -t debs < <(find "$work/build" -maxdepth 1 -name '*.deb' | sort)
[ "${#debs[@]}" = 3 ] || fail "cpack made ${#debs[@]} packages, not 3: ${debs[*]}"
for name in ombrix-tools pellor-update libombrix-dev; do
  printf '%s\n' "${debs[@]}" | grep -q "/${name}_" || fail "no $name package among ${debs[*]}"
done

echo "package: unpacked, every program answers --version and --help"
root="$work/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
version="$(sed -n 's/^project(ombrix VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")"
for program in ombrix-get ombrix-pack pellor-update; do
  [ "$("$root/usr/bin/$program" --version)" = "$program $version" ] || fail "$program --version"
  # Through a file: grep -q stops reading at its first match, and a help text
  # longer than one stdio buffer would then end on SIGPIPE under pipefail.
  "$root/usr/bin/$program" --help >"$work/help.txt" && grep -q "$program" "$work/help.txt" || fail "$program --help"
  [ -s "$root/usr/share/man/man1/$program.1.gz" ] || fail "no man page for $program"
  [ -s "$root/usr/share/bash-completion/completions/$program" ] || fail "no completion for $program"
done
[ -f "$root/usr/share/applications/pellor-update.desktop" ] || fail "no desktop entry"
if command -v lintian >/dev/null; then
  for deb in "${debs[@]}"; do
    lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
    ! grep -q "^E: " "$work/lintian.log" || fail "lintian: $(grep "^E: " "$work/lintian.log")"
  done
fi

echo "package: the example builds against the unpacked library, with pkg-config and with CMake"
pcdir="$(dirname "$(find "$root" -name ombrix.pc)")"
examples="$root/usr/share/doc/libombrix-dev/examples"
# The installed headers need the standard library only: a program that uses the
# service gets no other project's headers through them.
outside="$(grep -rhoE '#include <[a-z_]+/[^>]*>' "$root/usr/include/ombrix" | sort -u || true)"
[ -z "$outside" ] || fail "an installed header includes another project's header: $outside"
# The .pc file finds the headers and the library relative to itself.
flags="$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs ombrix)"
# shellcheck disable=SC2086
g++ -std=c++20 -o "$work/download" "$examples/download.cpp" $flags 2>"$work/example.log" ||
  fail "the example did not build with pkg-config: $(cat "$work/example.log")"
! grep -q -- "-I$source/src" <<<"$flags" || fail "pkg-config points into the source tree"
cmake -S "$examples" -B "$work/example-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$work/example-cmake.log" 2>&1 &&
  cmake --build "$work/example-cmake" >>"$work/example-cmake.log" 2>&1 ||
  fail "the example did not build with the CMake package: $(tail -20 "$work/example-cmake.log")"

echo "package: the example downloads a signed package from nginx, byte-exact"
mkdir -p "$work/content/sub" "$work/user"
head -c 3000000 /dev/urandom >"$work/content/big.bin"
head -c 1000 /dev/urandom >"$work/content/sub/small.bin"
"$root/usr/bin/ombrix-pack" keygen --out "$work/keys" --name test >/dev/null
"$root/usr/bin/ombrix-pack" package --partner P --package K --version 1 --from "$work/content" --out "$work/www" \
  --chunk-size 65536 --sign "$work/keys/test.key" >/dev/null
echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
TMPDIR="$work/user" XDG_STATE_HOME="$work/state" DO_NOT_TRACK=1 \
  "$source/scripts/nginx-serve" "$work/www" "$0" "$source" "$work" --inside "$root" "$work/download"
echo "package: built, installed, documented and working"
