#!/usr/bin/env bash
# Installs what is missing (Debian 12 or 13, as root), builds Roundelry, then starts it ("run"),
# runs every test ("test"), or runs every test in a sanitizer build and then fuzzes each reader of
# outside bytes for a bounded time ("sanitize"). Installing takes only a moment when everything
# is there already.
# Each phase says in one line what it does, a build's with its progress on a terminal;
# everything apt-get, cmake and the compilers print goes to build/bootstrap.log, whose end (or
# a build's errors) is shown when one of them fails.
# "debian13" runs the test command, the sanitizer command and the test command again in a fresh
# Debian 13 root (tools/fresh-root.sh); with ROUNDELRY_QT=6, then the test command against Qt 6
# there and a comparison of the two builds' tokens.
# ROUNDELRY_QT=6 builds against Qt 6 instead of Qt 5, with Qt 6's packages, in build-qt6/.
# "--werror" before the command builds with warnings as errors, as CI does (.ci/run).
set -euo pipefail

werror=OFF
if [ "${1:-}" = "--werror" ]; then
    werror=ON
    shift
fi
mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
qt=${ROUNDELRY_QT:-5}
# "debian13" builds nothing here; it hands ROUNDELRY_QT on to the fresh root's runs.
[ "$mode" != debian13 ] || [ "$qt" != 6 ] || qt=5 fresh_qt=6
case "$qt" in
5) build="$root/build" ;;
6) build="$root/build-qt6" ;;
*)
    echo "$0: ROUNDELRY_QT is '$qt'; it must be 5 (the default) or 6" >&2
    exit 2
    ;;
esac
log="$build/bootstrap.log"

case "$mode" in
run | test | sanitize | debian13) ;;
*)
    echo "usage: $0 [--werror] run|test|sanitize|debian13" >&2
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
    build-essential | cmake | qtbase5-dev | qtbase5-dev-tools | qt6-base-dev | qt6-base-dev-tools | \
        libxcb1-dev | zlib1g-dev | libseccomp-dev | libtiff-dev | libcurl4-openssl-dev | libdeflate-dev)
        echo "building"
        ;;
    clang | libclang-rt-dev | llvm) echo "the fuzz targets" ;;
    fonts-dejavu-core | qt5-image-formats-plugins | kimageformat-plugins | libqt5svg5 | \
        qt6-qpa-plugins | qt6-image-formats-plugins | kimageformat6-plugins | qt6-svg-plugins | libqt6svg6)
        echo "the program (its font and picture formats)"
        ;;
    dpkg-dev | binutils | lintian | man-db | groff-base) echo "the Debian package and its check" ;;
    debootstrap | git) echo "the test run in a fresh Debian 13 root" ;;
    *) echo "the tests" ;;
    esac
}

mkdir -p "$build"
: >"$log"

# Build and test dependencies, all from Debian's own packages, by names both Debian 12 and 13 use:
# Debian 13 renamed the Qt libraries for its 64-bit time_t (libqt5network5t64), so an old name
# never shows as installed there; qtbase5-dev brings them on either. The last line holds the Qt
# image plugins that read WebP, TIFF, AVIF, HEIF, JPEG XL, PSD, SVG and the other formats
# Roundelry loads. libcurl fetches the links dropped or pasted, with its OpenSSL flavour, which
# verifies against the system's certificates. xvfb-run, which runs the first-look benchmark's
# smoke test on a private X server, needs xauth, which xvfb only recommends.
packages=(
    build-essential cmake libxcb1-dev zlib1g-dev libseccomp-dev libtiff-dev libcurl4-openssl-dev
    libdeflate-dev fonts-dejavu-core
    xvfb xauth xdotool xclip x11-xserver-utils desktop-file-utils appstream
)
if [ "$qt" = 5 ]; then
    packages+=(qtbase5-dev qtbase5-dev-tools qt5-image-formats-plugins kimageformat-plugins libqt5svg5)
else
    # Qt 6 keeps its platform plugins (X11, offscreen) apart from its libraries. Debian 13 has
    # the KDE image plugins for Qt 6 and a package of the SVG plugin alone; Debian 12 has
    # neither, only Qt's own SVG library with the plugin in it, so AVIF, HEIF, JPEG XL, PSD,
    # PCX, SGI and PIC do not load there.
    packages+=(qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins)
    if [ "$(. /etc/os-release && echo "${VERSION_CODENAME:-}")" = bookworm ]; then
        packages+=(libqt6svg6)
    else
        packages+=(kimageformat6-plugins qt6-svg-plugins)
    fi
fi
# The Debian package and its check: dpkg-shlibdeps for its Depends, objcopy and readelf for the
# stripped, hardened program, lintian, and man with groff to render the manual page.
packages+=(dpkg-dev binutils lintian man-db groff-base)
# Only the check on a fresh Debian 13 root builds one, from the committed tree.
if [ "$mode" = debian13 ]; then
    packages+=(debootstrap git)
fi
# The fuzz targets of the readers of outside bytes: clang, and its libFuzzer and sanitizer
# runtimes, by the names both releases give them; and llvm for its symbolizer, without which
# clang's sanitizers report bare addresses, which no suppression by function name matches.
packages+=(clang libclang-rt-dev llvm)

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
        "the fuzz targets" "the Debian package and its check" \
        "the test run in a fresh Debian 13 root"; do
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

if [ "$mode" = debian13 ]; then
    # The commands inside build with warnings as errors when this one was asked to.
    [ "$werror" = ON ] && ROUNDELRY_QT=${fresh_qt:-5} exec bash "$root/tools/fresh-root.sh" trixie --werror
    ROUNDELRY_QT=${fresh_qt:-5} exec bash "$root/tools/fresh-root.sh" trixie
fi

# The third command: every test in a sanitizer build, then each fuzz target for a bounded time.
sanitize() {
    local tree="$build/sanitize" findings="$build/fuzz-findings"
    build_tree "building the fuzz targets with clang in $build/fuzz" inner "$build" fuzztargets
    # On the portable pixel kernels, so that the sanitizers watch the path the SSE2 build
    # never runs (the portable test programs of the other builds check they give the same).
    say "configuring a build with address and undefined-behaviour sanitizers in $tree"
    logged "configuring the sanitizer build" cmake -S "$root" -B "$tree" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROUNDELRY_WERROR="$werror" \
        -DROUNDELRY_SANITIZE=ON -DROUNDELRY_SCALAR_KERNELS=ON -DROUNDELRY_FUZZ_REPLAY=OFF \
        -DROUNDELRY_QT="$qt"
    build_tree "building it with $jobs jobs (some minutes the first time)" outer "$tree"
    say "running every test in the sanitizer build, $jobs at a time (about 2 minutes)"
    if ! (cd "$tree" && ctest --output-on-failure -j "$jobs"); then
        echo "bootstrap: tests failed in the sanitizer build; their output is above" >&2
        exit 1
    fi

    # Each target from its committed corpus (kept as it is) and what the runs before found
    # (in $corpus), for fuzz_seconds. A crash, a sanitizer report, a broken promise, an input
    # that takes over 5 s or a process past 2 GB (twice the memory of the largest picture the
    # loader holds) stops the target and leaves the input in $findings.
    local fuzz_seconds=${ROUNDELRY_FUZZ_SECONDS:-60} corpus="$build/fuzz-corpus" failed=()
    # The targets' temporary files (the toolkit's runtime folder among them) stay apart from
    # the findings, so that the findings folder only remains when something was found.
    local scratch="$build/fuzz-tmp"
    rm -rf "$findings" "$scratch"
    mkdir -p "$findings" "$scratch"
    local names
    names=$(sed -n 's/^set(ROUNDELRY_FUZZ_TARGETS \(.*\))$/\1/p' "$root/fuzz/targets.cmake")
    local count
    count=$(wc -w <<<"$names")
    say "fuzzing each of the $count readers of outside bytes for $fuzz_seconds s; findings go to $findings"
    for name in $names; do
        mkdir -p "$corpus/$name"
        local dict=() status=0
        [ ! -f "$root/fuzz/dict/$name.dict" ] || dict=(-dict="$root/fuzz/dict/$name.dict")
        (
            cd "$findings" &&
                TMPDIR="$scratch" QT_QPA_PLATFORM=offscreen \
                    LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
                    UBSAN_OPTIONS=print_stacktrace=1 \
                    "$build/fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=5 \
                    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
                    -artifact_prefix="$findings/$name-" "${dict[@]}" \
                    "$corpus/$name" "$root/fuzz/corpus/$name"
        ) >"$findings/$name.log" 2>&1 || status=$?
        if [ "$status" -eq 0 ]; then
            say "  $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$findings/$name.log" |
                grep -o '[0-9]*$') inputs, nothing found"
            rm "$findings/$name.log"
        else
            say "  $name: FOUND a fault (exit status $status); its input and $name.log are in $findings"
            failed+=("$name")
        fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
        echo "bootstrap: fuzzing found faults in: ${failed[*]}; the inputs are in $findings" >&2
        echo "bootstrap: replay one with $build/fuzz/fuzz/fuzz_NAME INPUT; once mended, add it to fuzz/corpus/NAME" >&2
        exit 1
    fi
    rm -rf "$scratch"
    rmdir "$findings" 2>/dev/null || true
    say "the sanitizer build passed every test and fuzzing found nothing"
}

say "configuring a RelWithDebInfo build against Qt $qt in $build (warnings as errors: $werror)"
logged "configuring" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DROUNDELRY_WERROR="$werror" -DROUNDELRY_QT="$qt"
jobs=$(nproc)

# progress PHASE PART: reads a build's output and, on a terminal, keeps the phase's line
# ending in how far the build is, a percentage that only grows. make prints "[ NN%]" for the
# tree it builds, and the fuzz targets' tree, built by the main one as a project of its own,
# prints its own from 0 again, between the main tree's "Performing build step for
# 'fuzztargets'" and its next step: PART "inner" follows only that tree, "outer" all but it.
progress() {
    local phase=$1 part=$2 line inside=0 shown=-1 value width
    # Kept within one row of the terminal, so that each redraw returns to its start.
    width=$(($(tput cols 2>/dev/null || echo 80) - 6))
    local head="bootstrap: $phase"
    [ "${#head}" -le "$width" ] || head="${head:0:$((width - 3))}..."
    printf '%s' "$head"
    while IFS= read -r line; do
        case $line in
        *"Performing build step for 'fuzztargets'"*) inside=1 && continue ;;
        *"install step for 'fuzztargets'"* | *"Completed 'fuzztargets'"*) inside=0 && continue ;;
        esac
        [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
        if [ "$part" = inner ]; then [ "$inside" -eq 1 ] || continue; else [ "$inside" -eq 0 ] || continue; fi
        value=${BASH_REMATCH[1]}
        if [ "$value" -gt "$shown" ]; then
            shown=$value
            printf '\r%s %3d%%' "$head" "$shown"
        fi
    done
    printf '\n'
}

# build_tree PHASE PART DIR [TARGET]: builds the tree, or one target of it, with every core,
# its output in the log; says the phase in one line, with its progress on a terminal (PART as
# for progress). When the build fails, shows the compiler's errors from the log.
build_tree() {
    local phase=$1 part=$2 dir=$3 target=${4:-} status=0 from
    from=$(($(wc -l <"$log") + 1))
    echo "--- $phase: cmake --build $dir -j $jobs ${target:+--target $target}" >>"$log"
    if [ -t 1 ]; then
        if cmake --build "$dir" -j "$jobs" ${target:+--target "$target"} </dev/null 2>&1 |
            tee -a "$log" | progress "$phase" "$part"; then
            status=0
        else
            status=${PIPESTATUS[0]}
        fi
    else
        say "$phase"
        cmake --build "$dir" -j "$jobs" ${target:+--target "$target"} >>"$log" 2>&1 </dev/null ||
            status=$?
    fi
    if [ "$status" -ne 0 ]; then
        echo "bootstrap: the build failed (exit status $status); its errors, from $log:" >&2
        local errors
        # The compiler's and the linker's messages with the lines that follow them (the code
        # they point at), without make's own lines about the targets that failed with them.
        errors=$(tail -n "+$from" "$log" | grep -E -A4 'error:|undefined reference|CMake Error' |
            grep -vE '^g?make(\[[0-9]+\])?: \*\*\*' | head -n 80 || true)
        if [ -n "$errors" ]; then
            echo "$errors" >&2
        else
            tail -n "+$from" "$log" | tail -n 40 >&2
        fi
        exit 1
    fi
}

if [ "$mode" = sanitize ]; then
    sanitize
    exit
fi
# The fuzz targets' tree first and then the rest, so that each phase's progress is of one tree.
build_tree "building the fuzz targets with clang in $build/fuzz" inner "$build" fuzztargets
build_tree "building with $jobs jobs (some minutes the first time, a moment once built)" outer "$build"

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
