# The desktop entry and the AppStream metainfo pass their validators. desktop-file-validate
# exits 0 even when it reports errors, so any output at all counts as a failure.
set -euo pipefail
data=$1
id=io.github.roundelry.Roundelry

report=$(desktop-file-validate "$data/$id.desktop" 2>&1) || true
if [ -n "$report" ]; then
    echo "desktop-file-validate: $report" >&2
    exit 1
fi
source "$(dirname "${BASH_SOURCE[0]}")/appstream.sh"
appstream_validate validate --no-net "$data/$id.metainfo.xml" ||
    { echo "appstreamcli validate: more than the allowed $appstream_allowed_warning" >&2; exit 1; }

# The file manager offers Open With for the types of the entry, the software centre lists those
# of the metainfo: the same types in both. Which types load is checked against the fixtures of
# every format by tst_formats.
entry_types=$(grep '^MimeType=' "$data/$id.desktop" | cut -d= -f2- | tr ';' '\n' | sed '/^$/d' | sort)
metainfo_types=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$data/$id.metainfo.xml" | sort)
[ -n "$entry_types" ] || { echo "the desktop entry lists no MimeType" >&2; exit 1; }
if [ "$entry_types" != "$metainfo_types" ]; then
    echo "MimeType of the entry and mediatype of the metainfo differ:" >&2
    diff <(echo "$entry_types") <(echo "$metainfo_types") >&2 || true
    exit 1
fi
