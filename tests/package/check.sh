# cpack -G DEB makes a package that lintian finds no error or warning in, whose control fields
# and files are the ones a Debian system expects, whose program is stripped and hardened, and
# whose manual page renders without a groff warning and names every binding the README lists.
set -euo pipefail
build=$1
source=$2
version=$3
# The major version of Qt the program is built with: the libraries and plugins follow it.
qt=${4:-5}

stage=$(mktemp -d "${TMPDIR:-/tmp}/roundelry-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# Whatever scratch files the tools below leave behind (lintian does) go with the stage.
export TMPDIR=$stage
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
trap 'echo "FAIL: line $LINENO ended with status $?" >&2' ERR

arch=$(dpkg --print-architecture)
deb=$stage/roundelry_${version}_$arch.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$stage" >"$stage/cpack.log" 2>&1 ||
    { cat "$stage/cpack.log" >&2; fail "cpack did not make the package"; }
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(ls "$stage")"

root=$stage/root
dpkg-deb --extract "$deb" "$root"
program=$root/usr/bin/roundelry

# The installed tree as AppStream sees it, which is also what lintian asks AppStream about: its
# tag says no more than that the validator failed, so whether the one allowed warning (see
# appstream.sh for why) was all it found is told here.
source "$source/tests/desktop/appstream.sh"
appstream_validate validate-tree --no-net "$root" ||
    fail "appstreamcli validate-tree: more than the allowed $appstream_allowed_warning"
lintian_allowed='^$'
if [ "$appstream_allowance_used" = yes ]; then
    lintian_allowed='^W: roundelry: appstream-metadata-validation-failed '
    lintian_allowed+='Problems reported by "appstreamcli validate-tree"\.$'
fi

# lintian's verdict. Informational tags are shown but allowed, except the hardening ones: lintian
# counts them as information, yet each means a protection missing from the program.
lintian --fail-on none --display-info --tag-display-limit 0 "$deb" \
    >"$stage/lintian.log" 2>"$stage/lintian.err" ||
    { cat "$stage/lintian.log" "$stage/lintian.err" >&2; fail "lintian did not run"; }
echo "lintian: $(wc -l <"$stage/lintian.log") tags"
cat "$stage/lintian.log"
if grep -Ev "$lintian_allowed" "$stage/lintian.log" | grep -E '^[EW]: |hardening-' >/dev/null; then
    fail "lintian reports errors, warnings or missing hardening (above)"
fi

field() { dpkg-deb --field "$deb" "$1"; }
expect_field() {
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', expected '$2'"
}
expect_field Package roundelry
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section graphics
expect_field Priority optional
if [ "$qt" = 6 ]; then
    expect_field Recommends "qt6-image-formats-plugins, kimageformat6-plugins, qt6-svg-plugins"
else
    expect_field Recommends "qt5-image-formats-plugins, kimageformat-plugins, libqt5svg5"
fi
[[ $(field Maintainer) =~ ^[^\<\>]+\ \<[^@\ \<\>]+@[^@\ \<\>]+\.[a-z]+\>$ ]] ||
    fail "Maintainer '$(field Maintainer)' is no name with a mail address"
[ -z "$(field Homepage)" ] || fail "a Homepage field names an address the project does not have"
description=$(field Description)
[ -n "${description%%$'\n'*}" ] && [ "$(wc -l <<<"$description")" -gt 2 ] ||
    fail "the Description has no summary or no long description"

# Exactly these files, so nothing of the build tree slips in (nor a lintian override).
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$stage/files"
id=io.github.roundelry.Roundelry
sort >"$stage/expected" <<EOF
./usr/bin/roundelry
./usr/libexec/roundelry/roundelry-decode
./usr/share/applications/$id.desktop
./usr/share/doc/roundelry/changelog.gz
./usr/share/doc/roundelry/copyright
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/man/man1/roundelry.1.gz
./usr/share/metainfo/$id.metainfo.xml
EOF
diff -u "$stage/expected" "$stage/files" >&2 || fail "the package holds other files than expected"


# The libraries come from what the program links, each with the version it needs, by the names
# of the release it is built on: Debian 13 renamed Qt's for its 64-bit time_t (libqt5core5t64
# where Debian 12 has libqt5core5a). dpkg-shlibdeps, asked here about the packaged program, gives
# those names and versions; every one of its entries must be in Depends as it gives it. The
# decoding process brings its own (libseccomp, libtiff).
decoder=$root/usr/libexec/roundelry/roundelry-decode
mkdir -p "$stage/shlibs/debian"
printf 'Source: roundelry\n\nPackage: roundelry\nArchitecture: any\n' \
    >"$stage/shlibs/debian/control"
libraries=$(cd "$stage/shlibs" && dpkg-shlibdeps -O "$program" "$decoder" 2>"$stage/shlibs.err" |
    sed -n 's/^shlibs:Depends=//p') || true
[[ $libraries == *libqt${qt}widgets${qt}* ]] ||
    { cat "$stage/shlibs.err" >&2; fail "dpkg-shlibdeps names no Qt library: '$libraries'"; }
depends=$(field Depends)
while IFS= read -r library; do
    # Qt's libraries always carry the version the program needs; some others (libxcb1) have
    # no versioned dependency to give.
    [[ $library != libqt$qt* || $library == *" (>= "[0-9]* ]] ||
        fail "dpkg-shlibdeps gives '$library' without a version"
    [[ ", $depends," == *", $library,"* ]] || fail "Depends does not name '$library': $depends"
done < <(sed 's/, /\n/g' <<<"$libraries")
# No library links Qt 6's platform plugins, so the libraries' list cannot bring them.
if [ "$qt" = 6 ]; then
    [[ ", $depends," == *", qt6-qpa-plugins,"* ]] ||
        fail "Depends does not name qt6-qpa-plugins, without which Qt 6 opens no window: $depends"
fi

# Both programs, the window's and the decoding process's, are stripped and hardened.
for binary in "$root/usr/bin/roundelry" "$root/usr/libexec/roundelry/roundelry-decode"; do
    name=$(basename "$binary")
    # Stripped: no symbol table, no debugging data, no compiler version string.
    sections=$(readelf --section-headers --wide "$binary")
    if grep -E '\.(symtab|debug_[a-z_]+|comment) ' <<<"$sections" >/dev/null; then
        fail "$name is not fully stripped"
    fi
    # Hardened: position independent, read-only relocations bound at start, stack protector.
    readelf --file-header "$binary" | grep -E 'Type: +DYN' >/dev/null || fail "$name is no PIE"
    readelf --program-headers --wide "$binary" | grep -w GNU_RELRO >/dev/null ||
        fail "$name has no RELRO"
    readelf --dynamic "$binary" | grep -E 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' >/dev/null ||
        fail "the symbols of $name are not bound at start (-z now)"
    readelf --dyn-syms --wide "$binary" | grep -w '__stack_chk_fail[@A-Z_.0-9]*' >/dev/null ||
        fail "$name has no stack protector"
done

# A native package: its changelog tells this version first.
zcat "$root/usr/share/doc/roundelry/changelog.gz" >"$stage/changelog"
changelog_version=$(dpkg-parsechangelog --file "$stage/changelog" --show-field Version)
[ "$changelog_version" = "$version" ] ||
    fail "the changelog starts at $changelog_version, the package is $version"
grep -E '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    "$root/usr/share/doc/roundelry/copyright" >/dev/null || fail "the copyright file is not machine-readable"

# The manual page: rendered the way lintian does, with groff's warnings on, nothing may be said.
page=$root/usr/share/man/man1/roundelry.1.gz
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$stage/man.err" ||
    { cat "$stage/man.err" >&2; fail "man cannot render the manual page"; }
zcat "$page" | groff -man -Tutf8 -ww -z 2>>"$stage/man.err"
[ ! -s "$stage/man.err" ] || { cat "$stage/man.err" >&2; fail "groff warns about the manual page"; }
zcat "$page" | grep -E "^\.TH ROUNDELRY 1 [0-9-]+ \"Roundelry $version\"" >/dev/null ||
    fail "the manual page's title line does not name version $version"
# Each binding the README's table lists is an entry of the page's KEYS AND MOUSE list: its tag
# starts a line at the list's indent, with the description beside it or below.
LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null |
    awk '/^KEYS AND MOUSE/ { on = 1; next } /^[A-Z]/ { on = 0 } on' >"$stage/bindings"
awk '/^## Keys and mouse/ { on = 1; next } /^## / { on = 0 } on && /^\| / && !/^\| Input / {
        split($0, cells, "|"); gsub(/^ +| +$|`/, "", cells[2]); print cells[2] }' \
    "$source/README.md" >"$stage/readme-bindings"
[ -s "$stage/readme-bindings" ] || fail "no bindings table found in the README"
while IFS= read -r input; do
    awk -v tag="       $input" 'index($0, tag) == 1 && substr($0, length(tag) + 1, 1) ~ /^( |)$/ \
        { found = 1 } END { exit !found }' "$stage/bindings" ||
        fail "the manual page's KEYS AND MOUSE list has no entry '$input'"
done <"$stage/readme-bindings"
