#!/bin/bash
# Installs the Tirnavelo installed host's services on this machine (run as root):
#   - the `tirnavelo` group: the service and the users allowed to enroll this PC;
#   - the program, as <prefix>/lib/tirnavelo/tirnavelohost;
#   - the machine-scope protection key /var/lib/tirnavelo/machine.key (32 random bytes, root and
#     the group may read it; an existing key is kept, since stored enrollments depend on it);
#   - the enrollment key tree /var/lib/tirnavelo/registry/SOFTWARE/Tirnavelo/HostEnrollment
#     (owned by root, group tirnavelo; the group may write the enrollment key, set-group-id keeps
#     the group on the values);
#   - the tmpfiles.d rule for /run/tirnavelo and the systemd units TirnaveloHost and
#     TirnaveloDesktop;
#   - the XDG autostart entry that starts the installed host's window in the tray at sign-in
#     (/etc/xdg/autostart/tirnavelohost.desktop: "tirnavelohost --tray").
# A running installed host's window is asked to close (--close-for-install, which waits up to 8 s)
# before the program is replaced.
# The program itself creates none of these.
#
# Usage: install.sh [--binary PATH] [--prefix DIR] [--enroll-user USER]... [--enable]
#                   [--root DIR --no-system]
#   --binary PATH       the built installed-host program (default: build/apps/desktop/tirnavelohost)
#   --prefix DIR        installation prefix of the program (default: /usr/local)
#   --enroll-user USER  adds USER to the tirnavelo group (may be repeated)
#   --enable            enables and starts both services
#   --root DIR          installs below DIR instead of / (for packaging and tests)
#   --no-system         changes no accounts, ownership or services (with --root)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
binary="$here/../build/apps/desktop/tirnavelohost"
prefix=/usr/local
root=
system=1
enable=0
users=()

die() {
  echo "install.sh: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary="${2:?--binary needs a path}"; shift 2 ;;
    --prefix) prefix="${2:?--prefix needs a folder}"; shift 2 ;;
    --enroll-user) users+=("${2:?--enroll-user needs a user name}"); shift 2 ;;
    --enable) enable=1; shift ;;
    --root) root="${2:?--root needs a folder}"; shift 2 ;;
    --no-system) system=0; shift ;;
    *) die "unknown option: $1" ;;
  esac
done

[ -f "$binary" ] || die "no program at $binary (build it first, or give --binary)"
case "$prefix" in /*) ;; *) die "--prefix must be absolute" ;; esac
if [ "$system" = 1 ]; then
  [ "$(id -u)" = 0 ] || die "run as root"
  [ -z "$root" ] || die "--root needs --no-system"
fi

group=tirnavelo
host_exe="$prefix/lib/tirnavelo/tirnavelohost"
state="$root/var/lib/tirnavelo"
key_tree="$state/registry/SOFTWARE/Tirnavelo/HostEnrollment"

# own MODE PATH: sets the mode, and root:tirnavelo as owner when changing the system.
own() {
  chmod "$1" "$2"
  if [ "$system" = 1 ]; then chown "root:$group" "$2"; fi
}

# 1. The group, and the users allowed to enroll this PC.
if [ "$system" = 1 ]; then
  getent group "$group" >/dev/null || groupadd --system "$group"
  for u in "${users[@]}"; do
    id "$u" >/dev/null 2>&1 || die "no such user: $u"
    usermod -a -G "$group" "$u"
  done
fi

# 2. The program. A window of the program already installed is asked to close first, for every
#    user (run as root, the close reaches each user's window); it ends quietly when none runs.
if [ "$system" = 1 ] && [ -x "$host_exe" ]; then
  "$host_exe" --close-for-install || true
fi
install -D -m 0755 "$binary" "$root$host_exe"

# 3. The state folder and the machine key (never replaced).
mkdir -p "$state"
own 0750 "$state"
if [ ! -e "$state/machine.key" ]; then
  tmp="$(mktemp "$state/.machine.key.XXXXXX")"
  head -c 32 /dev/urandom >"$tmp"
  [ "$(stat -c %s "$tmp")" = 32 ] || { rm -f "$tmp"; die "cannot read 32 random bytes"; }
  own 0640 "$tmp"
  sync "$tmp"
  # A hard link never replaces: a key made meanwhile by another run stays.
  ln "$tmp" "$state/machine.key" 2>/dev/null || true
  rm -f "$tmp"
fi
if [ ! -f "$state/machine.key" ] || [ -L "$state/machine.key" ]; then
  die "$state/machine.key is not a regular file"
fi
[ "$(stat -c %s "$state/machine.key")" = 32 ] || die "$state/machine.key is not a 32-byte key"
own 0640 "$state/machine.key"

# 4. The enrollment key tree: the group reads every level and writes the enrollment key.
mkdir -p "$key_tree"
own 2750 "$state/registry"
own 2750 "$state/registry/SOFTWARE"
own 2750 "$state/registry/SOFTWARE/Tirnavelo"
own 2770 "$key_tree"

# 5. The tmpfiles.d rule (volatile /run/tirnavelo) and the units.
install -D -m 0644 "$here/tmpfiles.d/tirnavelo.conf" "$root/etc/tmpfiles.d/tirnavelo.conf"
for unit in TirnaveloHost TirnaveloDesktop; do
  mkdir -p "$root/etc/systemd/system"
  sed "s|@HOST_EXE@|$host_exe|g" "$here/systemd/$unit.service.in" >"$root/etc/systemd/system/$unit.service"
  chmod 0644 "$root/etc/systemd/system/$unit.service"
done

# 6. The tray window at every desktop sign-in.
mkdir -p "$root/etc/xdg/autostart"
cat >"$root/etc/xdg/autostart/tirnavelohost.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tirnavelo 호스트
Exec=$host_exe --tray
NoDisplay=true
X-GNOME-Autostart-enabled=true
DESKTOP
chmod 0644 "$root/etc/xdg/autostart/tirnavelohost.desktop"

if [ "$system" = 1 ]; then
  systemd-tmpfiles --create /etc/tmpfiles.d/tirnavelo.conf
  systemctl daemon-reload
  if [ "$enable" = 1 ]; then
    systemctl enable --now TirnaveloHost.service TirnaveloDesktop.service
  fi
fi
echo "installed: $root$host_exe"
