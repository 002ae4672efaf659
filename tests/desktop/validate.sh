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
appstreamcli validate --no-net "$data/$id.metainfo.xml"
