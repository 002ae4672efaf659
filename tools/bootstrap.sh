#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds Roundelry, then starts it ("run") or
# runs every test ("test"). Installing takes only a moment when everything is there already.
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"

# Build and test dependencies, all from Debian's own packages. The last line holds the Qt image
# plugins that read WebP, TIFF, AVIF, HEIF, JPEG XL, PSD, SVG and the other formats Roundelry loads.
packages=(
    build-essential cmake qtbase5-dev qtbase5-dev-tools libqt5network5 zlib1g-dev fonts-dejavu-core
    xvfb xdotool xclip x11-xserver-utils desktop-file-utils appstream
    qt5-image-formats-plugins kimageformat-plugins libqt5svg5
)
# The Debian package and its check: dpkg-shlibdeps for its Depends, objcopy and readelf for the
# stripped, hardened program, lintian, and man with groff to render the manual page.
packages+=(dpkg-dev binutils lintian man-db groff-base)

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
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
