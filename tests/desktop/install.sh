# cmake --install into a staging folder puts every file where a desktop looks for it, and the
# files name each other correctly: the entry's Exec and Icon, the metainfo's launchable.
set -euo pipefail
build=$1
pngcheck=$2
id=io.github.roundelry.Roundelry

stage=$(mktemp -d "${TMPDIR:-/tmp}/roundelry-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# pngcheck is a Qt program; given no runtime folder, Qt would make one of its own.
mkdir -m 700 "$stage/xdg"
export XDG_RUNTIME_DIR="$stage/xdg"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DESTDIR=$stage/root cmake --install "$build" --prefix /usr >/dev/null
share=$stage/root/usr/share

[ -x "$stage/root/usr/bin/roundelry" ] || fail "no usr/bin/roundelry"
[ -x "$stage/root/usr/libexec/roundelry/roundelry-decode" ] ||
    fail "no usr/libexec/roundelry/roundelry-decode"
# The installed program finds its decoding process where it was installed, as nothing is
# beside it: a token made from a picture shows that the picture was decoded.
picture=$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures" && pwd)/quadrants.png
(cd "$stage" && "$stage/root/usr/bin/roundelry" --out tokens --quiet "$picture") ||
    fail "the installed program made no token"
"$pngcheck" expect "$stage/tokens/quadrants.png" size=420x420 alpha ||
    fail "the installed program's token is no 420 x 420 PNG"
entry=$share/applications/$id.desktop
[ -f "$entry" ] || fail "no desktop entry in share/applications"
[ -f "$share/metainfo/$id.metainfo.xml" ] || fail "no metainfo in share/metainfo"
"$pngcheck" expect "$share/icons/hicolor/256x256/apps/$id.png" size=256x256 alpha ||
    fail "no 256 x 256 icon"
"$pngcheck" expect "$share/icons/hicolor/48x48/apps/$id.png" size=48x48 alpha ||
    fail "no 48 x 48 icon"

grep -qx "Exec=roundelry %U" "$entry" || fail "the entry does not start the installed program"
grep -qx "Icon=$id" "$entry" || fail "the entry's icon is not the installed one"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo does not launch the installed entry"

# Staged for a package, nothing is made beside the files installed: the package's own system
# brings the desktop database up to date where it is installed.
[ ! -e "$share/applications/mimeinfo.cache" ] ||
    fail "an install into a staging folder made a desktop database"

# Installed straight into a prefix, the desktop database there lists the entry for the picture
# types it opens, so that file managers offer it under Open With at once.
if command -v update-desktop-database >/dev/null; then
    cmake --install "$build" --prefix "$stage/prefix" >/dev/null
    cache=$stage/prefix/share/applications/mimeinfo.cache
    [ -f "$cache" ] || fail "no desktop database after an install into a prefix"
    grep -q "^image/png=.*$id.desktop" "$cache" ||
        fail "the desktop database does not offer the entry for PNG pictures"
fi
