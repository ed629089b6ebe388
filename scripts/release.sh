# shellcheck shell=bash disable=SC2034
# Sourced by install-deps and fuzz: the Debian release this runs on, from /etc/os-release, and
# what differs between the releases the launcher is built and tested on.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-${ID:-unknown}}")
case $release in
bookworm) clang_version=14 ;; # Debian 12
trixie) clang_version=19 ;;   # Debian 13
*)
    echo "$(basename "$0"): the launcher is built and tested on Debian 12 (bookworm) and" \
        "Debian 13 (trixie); this system is \"$release\" (see README.md, Install)" >&2
    exit 1
    ;;
esac
