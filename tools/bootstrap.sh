#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds Roundelry, then starts it ("run") or
# runs every test ("test"). Installing takes only a moment when everything is there already.
# Each phase says in one line what it does; what apt-get and cmake's configure step print goes
# to build/bootstrap.log, whose end is shown when one of them fails.
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
log="$build/bootstrap.log"

case "$mode" in
run | test) ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac

say() {
    echo "bootstrap: $*"
}

# logged WHAT COMMAND...: runs the command with its output appended to the log; if it fails,
# says which step failed and shows the log's last lines.
logged() {
    local what=$1
    shift
    echo "--- $what: $*" >>"$log"
    local status=0
    "$@" >>"$log" 2>&1 </dev/null || status=$?
    if [ "$status" -ne 0 ]; then
        echo "bootstrap: $what failed (exit status $status); the end of $log:" >&2
        tail -n 40 "$log" >&2
        exit "$status"
    fi
}

# Why a package is needed, for the line that says what is installed.
purpose() {
    case $1 in
    build-essential | cmake | qtbase5-dev | qtbase5-dev-tools | libxcb1-dev | zlib1g-dev | libseccomp-dev | libtiff-dev)
        echo "building"
        ;;
    libqt5network5 | fonts-dejavu-core | qt5-image-formats-plugins | kimageformat-plugins | libqt5svg5)
        echo "the program (its font and picture formats)"
        ;;
    dpkg-dev | binutils | lintian | man-db | groff-base) echo "the Debian package and its check" ;;
    *) echo "the tests" ;;
    esac
}

mkdir -p "$build"
: >"$log"

# Build and test dependencies, all from Debian's own packages. The last line holds the Qt image
# plugins that read WebP, TIFF, AVIF, HEIF, JPEG XL, PSD, SVG and the other formats Roundelry loads.
packages=(
    build-essential cmake qtbase5-dev qtbase5-dev-tools libqt5network5 libxcb1-dev zlib1g-dev
    libseccomp-dev libtiff-dev
    fonts-dejavu-core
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
    # One line: the missing packages grouped by what they are for.
    groups=()
    for group in building "the program (its font and picture formats)" "the tests" \
        "the Debian package and its check"; do
        names=()
        for package in "${missing[@]}"; do
            if [ "$(purpose "$package")" = "$group" ]; then
                names+=("$package")
            fi
        done
        if [ ${#names[@]} -gt 0 ]; then
            groups+=("for $group: ${names[*]}")
        fi
    done
    joined=$(printf '; %s' "${groups[@]}")
    count="${#missing[@]} Debian packages"
    [ ${#missing[@]} -gt 1 ] || count="1 Debian package"
    say "installing $count (${joined:2}), several minutes on a bare system; apt-get's output goes to $log"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    logged "apt-get update" $sudo apt-get update
    logged "installing the packages" $sudo apt-get install -y --no-install-recommends "${missing[@]}"
else
    say "every Debian package needed is installed"
fi

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
say "configuring a RelWithDebInfo build in $build (warnings as errors: $werror)"
logged "configuring" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUNDELRY_WERROR="$werror"
jobs=$(nproc)
say "building with $jobs jobs (some minutes the first time, a moment once built)"
if ! cmake --build "$build" -j "$jobs"; then
    echo "bootstrap: the build failed; the compiler's messages are above" >&2
    exit 1
fi

case "$mode" in
run)
    say "starting $build/roundelry"
    exec "$build/roundelry"
    ;;
test)
    say "running every test with ctest, $jobs at a time (a few minutes)"
    cd "$build"
    exec ctest --output-on-failure -j "$jobs"
    ;;
esac
