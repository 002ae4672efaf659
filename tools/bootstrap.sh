#!/usr/bin/env bash
# Installs what is missing (Debian 12 or 13, as root), builds Roundelry, then starts it ("run") or
# runs every test ("test"). Installing takes only a moment when everything is there already.
# "debian13" runs the test command twice in a fresh Debian 13 root (tools/fresh-root.sh).
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

# Build and test dependencies, all from Debian's own packages, by names both Debian 12 and 13 use:
# Debian 13 renamed the Qt libraries for its 64-bit time_t (libqt5network5t64), so an old name
# never shows as installed there; qtbase5-dev brings them on either. The last line holds the Qt
# image plugins that read WebP, TIFF, AVIF, HEIF, JPEG XL, PSD, SVG and the other formats
# Roundelry loads.
packages=(
    build-essential cmake qtbase5-dev qtbase5-dev-tools fonts-dejavu-core
    xvfb xdotool xclip x11-xserver-utils desktop-file-utils appstream
    qt5-image-formats-plugins kimageformat-plugins libqt5svg5
)
# The Debian package and its check: dpkg-shlibdeps for its Depends, objcopy and readelf for the
# stripped, hardened program, lintian, and man with groff to render the manual page.
packages+=(dpkg-dev binutils lintian man-db groff-base)
# Only the check on a fresh Debian 13 root builds one, from the committed tree.
if [ "$mode" = debian13 ]; then
    packages+=(debootstrap git)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if [ "$mode" = debian13 ]; then
    exec bash "$root/tools/fresh-root.sh" trixie
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUNDELRY_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$(nproc)"

case "$mode" in
run)
    exec "$build/roundelry"
    ;;
test)
    cd "$build"
    exec ctest --output-on-failure -j "$(nproc)"
    ;;
*)
    echo "usage: $0 run|test|debian13" >&2
    exit 2
    ;;
esac
