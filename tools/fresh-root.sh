#!/usr/bin/env bash
# Builds a fresh minimal Debian root of the given release (default: trixie, Debian 13) in
# build/fresh-root/, from the Debian mirror this machine's apt already uses, and runs the README's
# test command inside it on a copy of the committed tree (HEAD), as a new user would on that
# release; then the sanitizer command, each fuzz target for ROUNDELRY_FUZZ_SECONDS (10 unless
# set); then the test command a second time. Neither of the later two may install anything.
# With ROUNDELRY_QT=6, last the test command against Qt 6 and a comparison of the two builds'
# tokens (tools/same-tokens.sh). As root.
set -euo pipefail

suite=${1:-trixie}
# "--werror" after the suite is handed on to the commands run inside.
flags=${2:-}
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$source_root/build/fresh-root
target=$work/$suite
started=$SECONDS

phase() { echo "fresh-root ($suite, $((SECONDS - started)) s): $*"; }
fail() {
    echo "fresh-root ($suite, $((SECONDS - started)) s): FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "building a Debian root needs root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null ||
    fail "debootstrap is missing; 'bash tools/bootstrap.sh debian13' installs it"

# The mirror of the host's own release in its apt sources, in either form apt reads: one-line
# entries in sources.list and *.list, deb822 paragraphs in *.sources. The security and updates
# suites live elsewhere or under other names, so matching the release's own suite picks the
# main archive. Files of other suffixes are ignored by apt, and so here.
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$host_suite" ] || fail "/etc/os-release names no release, so no mirror can be picked"
mirror=""
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && [ -z "$mirror" ] || continue
    mirror=$(awk -v suite="$host_suite" '
        $1 == "deb" {
            i = 2
            if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
            if ($(i + 1) == suite) { print $i; exit }
        }' "$list")
done
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && [ -z "$mirror" ] || continue
    mirror=$(awk -v suite="$host_suite" '
        function flush() {
            if (!found && enabled != "no" && (" " types " ") ~ / deb / &&
                (" " suites " ") ~ (" " suite " ") && uris != "") {
                split(uris, u, " "); print u[1]; found = 1
            }
            types = uris = suites = enabled = key = ""
        }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[ \t]/ { value = $0; gsub(/^[ \t]+|[ \t]+$/, "", value)
                   if (key == "uris") uris = uris " " value
                   else if (key == "suites") suites = suites " " value
                   else if (key == "types") types = types " " value
                   next }
        {
            key = tolower(substr($0, 1, index($0, ":") - 1))
            value = substr($0, index($0, ":") + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled") enabled = tolower(value)
        }
        END { flush() }' "$list")
done
[ -n "$mirror" ] || fail "no 'deb' source of $host_suite in /etc/apt/sources.list{,.d}"

# Everything mounted inside the root is listed here and unmounted on any exit, innermost first;
# a root with a mount left in it must never be deleted (it would delete through /dev).
mounts=()
unmount_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount --lazy "${mounts[i]}" ||
            echo "fresh-root: could not unmount ${mounts[i]}" >&2
    done
    mounts=()
}
mounted_below() { awk -v dir="$1/" 'index($2 "/", dir) == 1 { print $2 }' /proc/mounts; }
# debootstrap mounts /proc and /sys in the root itself, and leaves them there when it fails.
# A run killed outright (no trap runs then) may have left mounts in an old root as well.
unmount_strays() {
    local point
    for point in $(mounted_below "$target" | sort -r); do
        umount "$point" 2>/dev/null || umount --lazy "$point"
    done
}
trap 'unmount_all; unmount_strays' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

unmount_strays
[ -d "$target" ] && phase "removing the previous root"
[ -z "$(mounted_below "$target")" ] || fail "still mounted in $target: $(mounted_below "$target")"
rm -rf --one-file-system "$target"
mkdir -p "$work"

phase "debootstrap --variant=minbase $suite from $mirror"
log=$work/$suite-debootstrap.log
if ! debootstrap --variant=minbase "$suite" "$target" "$mirror" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "debootstrap failed (whole log: $log)"
fi

revision=$(git -C "$source_root" rev-parse --short HEAD)
if [ -n "$(git -C "$source_root" status --porcelain --untracked-files=no)" ]; then
    phase "note: uncommitted changes are not part of the copy, which is $revision"
fi
mkdir "$target/roundelry"
git -C "$source_root" archive --format=tar HEAD | tar -x -C "$target/roundelry"

# A slave mount takes no mount of ours back to the host's /dev, where the host shares its mounts.
mount_in() {
    mount "$@"
    mounts+=("${*: -1}")
    mount --make-rslave "${*: -1}"
}
# The tests need these: Xvfb and Qt use shared memory and pseudo-terminals, ctest reads /proc.
mount_in -t proc proc "$target/proc"
mount_in -t sysfs sysfs "$target/sys"
mount_in --bind /dev "$target/dev"
mount_in --bind /dev/pts "$target/dev/pts"
mount_in -t tmpfs -o mode=1777,nosuid,nodev shm "$target/dev/shm"

# A clean environment, as a root shell on the new system has.
fuzz_seconds=${ROUNDELRY_FUZZ_SECONDS:-10}
in_root() {
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb ROUNDELRY_FUZZ_SECONDS="$fuzz_seconds" \
        chroot "$target" "$@"
}
state() { in_root sha256sum /var/lib/dpkg/status /var/lib/apt/extended_states 2>/dev/null || true; }

phase "first run of 'bash tools/bootstrap.sh test' on $revision"
in_root bash -c "cd /roundelry && bash tools/bootstrap.sh $flags test" || fail "the test command failed"

# The sanitizer command on the same fresh system: a library that only a fresh system brings
# (Mesa's drivers come with Qt's own dependencies) or a step that only it lacks shows here.
before=$(state)
phase "'bash tools/bootstrap.sh sanitize', fuzzing each target for $fuzz_seconds s: must install nothing"
in_root bash -c "cd /roundelry && bash tools/bootstrap.sh $flags sanitize" ||
    fail "the sanitizer command failed"
[ "$before" = "$(state)" ] || fail "the sanitizer command changed the installed packages"

phase "second run of the test command: must install nothing"
in_root bash -c "cd /roundelry && bash tools/bootstrap.sh $flags test" ||
    fail "the test command failed on its second run"
[ "$before" = "$(state)" ] || fail "the second run changed the installed packages"

# With ROUNDELRY_QT=6: the same source against Qt 6, in build-qt6/, with Qt 6's packages
# (installed by this run), and then the tokens of both builds compared byte for byte.
if [ "${ROUNDELRY_QT:-5}" = 6 ]; then
    phase "the test command against Qt 6 (ROUNDELRY_QT=6), in build-qt6/"
    in_root bash -c "cd /roundelry && ROUNDELRY_QT=6 bash tools/bootstrap.sh $flags test" ||
        fail "the test command failed against Qt 6"
    phase "the tokens of the Qt 5 and the Qt 6 build, compared byte for byte"
    in_root bash -c 'cd /roundelry && bash tools/same-tokens.sh build build-qt6' ||
        fail "the Qt 5 and the Qt 6 build make different tokens"
fi

unmount_all
[ -z "$(mounted_below "$target")" ] || fail "still mounted in $target: $(mounted_below "$target")"
phase "passed; the root stays in $target until the next run"
