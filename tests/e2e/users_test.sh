#!/usr/bin/env bash
# Other local users, end to end through the real programs against nginx (as root
# only: the test makes two users with useradd, each with a group of its own, and
# removes them at the end; skipped otherwise):
# - ombrix-get refuses a destination another user made (even one they made
#   writable by all) or a folder on the way that another user could move away,
#   saying why and what to do, and writes nothing there;
# - a user with a group of their own and a umask of 002, whose ~/.cache is 0775,
#   runs the updater; a ~/.cache writable by a group another user is in is
#   refused, saying the command that fixes it;
# - a program made set-user-ID refuses to run at all.
#   users_test.sh OMBRIX_PACK OMBRIX_GET PELLOR_UPDATE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
fail() { echo "users: FAILED: $*" >&2; exit 1; }

if [ "${1:-}" = "--inside" ]; then
  pack="$2" get="$3" updater="$4" work="$5" victim="$6" mallory="$7"
  read -r -a ports <<<"$NGINX_PORTS"
  host="127.0.0.1:${ports[0]}"
  "$pack" nodes --partner P --out "$work/www" "$host" >/dev/null
  echo '{"ip":"192.0.2.1","country_code":"NO"}' >"$work/www/geo.json"
  as() {  # USER [VAR=VALUE...] COMMAND...: runs COMMAND as USER, with only the given variables and a umask of 002
    local user="$1"
    shift
    setpriv --reuid="$user" --regid="$user" --init-groups \
      env -i PATH=/usr/bin:/bin HOME="$work/home/$user" XDG_STATE_HOME="$work/home/$user/.local/state" \
      OMBRIX_TRUST_KEY_FILE="$work/pub/signing.pub" OMBRIX_GEOLOCATION_URL="http://$host/geo.json" DO_NOT_TRACK=1 \
      sh -c 'umask 002 && exec env "$@"' sh "$@"
  }
  get_as() {  # USER DESTINATION: ombrix-get of P K into DESTINATION as USER
    as "$1" "$get" --host "$host" --geolocation "http://$host/geo.json" --no-analytics --quiet P K "$2"
  }
  # The user's per-user folder, made as a shell under umask 002 makes it: 0775.
  as "$victim" mkdir -p "$work/home/$victim/.cache"

  echo "users: a destination another user made, even writable by all, is refused"
  as "$mallory" mkdir -m 0777 "$work/tmp/pre-made"
  status=0; get_as "$victim" "$work/tmp/pre-made" 2>"$work/err" || status=$?
  [ "$status" = 5 ] && grep -qF "$work/tmp/pre-made belongs to another user, $mallory" "$work/err" &&
    grep -qF "choose a DESTINATION of your own" "$work/err" ||
    fail "a destination of another user ended with $status: $(cat "$work/err")"
  [ -z "$(ls -A "$work/tmp/pre-made")" ] || fail "something was written into another user's folder"

  echo "users: a folder on the way that another user could move away is refused"
  as "$mallory" mkdir -m 0777 "$work/tmp/theirs"
  status=0; get_as "$victim" "$work/tmp/theirs/app" 2>"$work/err" || status=$?
  [ "$status" = 5 ] && grep -qF "$work/tmp/theirs belongs to another user, $mallory" "$work/err" ||
    fail "a destination below another user's folder ended with $status: $(cat "$work/err")"
  get_as "$victim" "$work/home/$victim/app" || fail "a destination of the user's own ended with $?"
  [ -z "$(find "$work/home/$victim/app" -perm -0002)" ] || fail "the download left something others may write"

  echo "users: umask 002 with a group of one's own: ~/.cache 0775 is private enough"
  printf '102=%s\n103=P\n104=P\n105=K\n107=S\n108=K\n109=Users\n110=Users\n' "$host" >"$work/strings.txt"
  [ "$(stat -c %a "$work/home/$victim/.cache")" = 775 ] || fail "the test's ~/.cache is not 0775"
  status=0
  as "$victim" PELLOR_STRING_TABLE="$work/strings.txt" "$updater" </dev/null >"$work/updater.out" 2>&1 || status=$?
  [ "$status" = 0 ] && [ -e "$work/home/$victim/launched" ] ||
    fail "under umask 002 with a ~/.cache of 0775 the updater ended with $status: $(cat "$work/updater.out")"
  echo "users: ~/.cache writable by a group another user is in is refused, naming the command that fixes it"
  groupadd "$group"
  usermod -a -G "$group" "$victim"
  usermod -a -G "$group" "$mallory"
  chgrp "$group" "$work/home/$victim/.cache"
  status=0
  as "$victim" PELLOR_STRING_TABLE="$work/strings.txt" "$updater" </dev/null >"$work/updater.out" 2>&1 || status=$?
  [ "$status" = 1 ] && grep -qF "$work/home/$victim/.cache is not a private folder" "$work/updater.out" &&
    grep -qF "To fix it, run: chmod g-w $work/home/$victim/.cache" "$work/updater.out" ||
    fail "a ~/.cache of a shared group ended with $status: $(cat "$work/updater.out")"

  echo "users: a program made set-user-ID refuses to run"
  for program in "$pack" "$get" "$updater"; do
    copy="$work/setuid/$(basename "$program")"
    cp "$program" "$copy"
    chmod 4755 "$copy"
    status=0; as "$victim" "$copy" --version >"$work/out" 2>"$work/err" || status=$?
    [ "$status" != 0 ] && grep -qF "refusing to run set-user-ID" "$work/err" && [ ! -s "$work/out" ] ||
      fail "$(basename "$program") made set-user-ID ended with $status: $(cat "$work/out" "$work/err")"
  done
  echo "users: all passed"
  exit 0
fi

pack="$1" get="$2" updater="$3"
unset DISPLAY WAYLAND_DISPLAY  # the updater on plain lines
if [ "$(id -u)" != 0 ] || ! command -v useradd >/dev/null || ! command -v setpriv >/dev/null; then
  echo "users: needs root, useradd and setpriv to make other users; skipped"
  exit 77
fi
if ! command -v nginx >/dev/null && [ ! -x /usr/sbin/nginx ]; then echo "users: no nginx; skipped"; exit 77; fi
# Names of this run's own, so that runs side by side never share a user.
victim="ombx$$v" mallory="ombx$$m" group="ombx$$g"
work="$(mktemp -d "${TMPDIR:-/tmp}/ombrix-users.XXXXXX")"
cleanup() {
  userdel "$victim" 2>/dev/null || true
  userdel "$mallory" 2>/dev/null || true
  for name in "$group" "$victim" "$mallory"; do groupdel "$name" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
for user in "$victim" "$mallory"; do
  useradd --no-create-home --user-group --home-dir "$work/home/$user" --shell /usr/sbin/nologin "$user"
  mkdir -p "$work/home/$user"
  chown "$user:$user" "$work/home/$user"
done
mkdir -p "$work/src/bin" "$work/skin" "$work/pub" "$work/setuid" "$work/user"
mkdir -m 1777 "$work/tmp"  # shared like /tmp
printf '#!/bin/sh\necho launched >"%s/home/%s/launched"\n' "$work" "$victim" >"$work/src/bin/app"
chmod +x "$work/src/bin/app"
head -c 70000 /dev/urandom >"$work/src/data.bin"
echo "The skin." >"$work/skin/skin.txt"
"$pack" keygen --out "$work/keys" --name signing >/dev/null
cp "$work/keys/signing.pub" "$work/pub/"
"$pack" package --partner P --package K --version 1 --from "$work/src" --out "$work/www" --run bin/app \
  --sign "$work/keys/signing.key" >/dev/null
"$pack" package --partner P --package S --version 1 --from "$work/skin" --out "$work/www" --run skin.txt \
  --sign "$work/keys/signing.key" >/dev/null
export group TMPDIR="$work/user"
"$repo/scripts/nginx-serve" "$work/www" "$0" --inside "$pack" "$get" "$updater" "$work" "$victim" "$mallory"
