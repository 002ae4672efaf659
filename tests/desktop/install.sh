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
