#!/usr/bin/env bash
# Runs scripts/test-package on both of its paths and checks what each leaves behind:
#   - nothing installed: the script installs, tests and removes the package, and no copy is left;
#   - a copy installed: the script passes without touching it (same version, same files with the
#     same checksums and inodes, dpkg --verify clean) and says once which steps it skipped.
# On a machine without the package, the copy for the second path is the new package itself
# under a marked version, installed here and removed afterwards. On a machine where the user has
# installed it, only the second path runs, on the user's copy: the first would remove it.
#   tests/package/both-paths.sh [<build folder, default build/release>]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
package=nerio-admin-launcher
skipped_notice="install and removal steps are skipped"

work=$(mktemp -d)
marked_copy=
finish() {
    [ -n "$marked_copy" ] && "${sudo[@]}" apt-get remove -y -q "$package" >/dev/null 2>&1
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

status() { dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | tr -d ' ' || true; }
copy_installed() { [ -n "$(status)" ] && [ "$(status)" != un ] && [ "$(status)" != rc ]; }

# Everything by which a replaced or removed copy would show: its version and state, and each of
# its files' checksum, inode, size, time and mode.
snapshot() {
    dpkg-query -W -f='${Version} ${db:Status-Abbrev}\n' "$package"
    dpkg -L "$package" | while IFS= read -r path; do
        [ -f "$path" ] || continue
        printf '%s %s\n' "$(sha256sum <"$path" | cut -d' ' -f1)" \
            "$(stat -c '%i %s %.9Y %a %n' "$path")"
    done
}

# The script on one path, its output kept for the checks below.
run_test_package() {
    scripts/test-package "$build" 2>&1 | tee "$work/$1.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "scripts/test-package, $1"
    tail -n 1 "$work/$1.log" | grep -q '^PASS: package ' || fail "scripts/test-package, $1: no PASS"
}

if copy_installed; then
    echo "== $package is installed here: only the path that leaves it alone is tested"
else
    echo "== scripts/test-package with no copy installed"
    run_test_package not-installed
    grep -q "$skipped_notice" "$work/not-installed.log" &&
        fail "with nothing installed, the script says that it skipped installing"
    copy_installed && fail "scripts/test-package left $package installed: $(status)"
    [ -e /opt/nerio-admin ] && fail "scripts/test-package left /opt/nerio-admin"

    # A copy of the new package, told apart by its version only: its control member is
    # rewritten, its files are the very ones the script will build again.
    deb=$(packaging/build-deb "$build" "$work" | tail -n 1)
    mkdir "$work/ar" "$work/control"
    (cd "$work/ar" && ar x "$deb")
    tar -C "$work/control" -xJf "$work/ar/control.tar.xz"
    sed -i 's/^Version: .*/&+installed.copy/' "$work/control/control"
    tar -C "$work/control" --create --owner=0 --group=0 --numeric-owner . |
        xz -c >"$work/ar/control.tar.xz"
    marked=$work/${package}_marked.deb
    (cd "$work/ar" && ar rc "$marked" debian-binary control.tar.xz data.tar.xz)
    marked_copy=yes
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "$marked" \
        >"$work/install.log" 2>&1 || fail "installing the marked copy: $(tail -n 20 "$work/install.log")"
    dpkg-query -W -f='${Version}' "$package" | grep -q '+installed\.copy$' ||
        fail "the marked copy was not installed"
fi

echo "== scripts/test-package with a copy installed"
snapshot >"$work/before"
run_test_package installed
snapshot >"$work/after"
diff -u "$work/before" "$work/after" || fail "scripts/test-package changed the installed copy"
"${sudo[@]}" dpkg --verify "$package" || fail "dpkg --verify $package after scripts/test-package"
[ "$(grep -c "$skipped_notice" "$work/installed.log")" -eq 1 ] ||
    fail "the skipped steps are not said exactly once"

if [ -n "$marked_copy" ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -q "$package" >/dev/null 2>&1 ||
        fail "removing the marked copy"
    marked_copy=
    copy_installed && fail "the marked copy is still installed: $(status)"
fi
echo "PASS: scripts/test-package on both paths"
