#!/bin/sh
# Runs benchbatch as on a machine without ImageMagick, where `convert` on the path may be a
# stand-in that only says ImageMagick is not installed: the ImageMagick row must say it was not
# run, and the rest of the table must still be made and the run succeed.
#
#     withoutimagemagick.sh BENCHBATCH [arguments]
set -eu
bench=$1
shift
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
printf '#!/bin/sh\necho "convert: ImageMagick is not installed here" >&2\nexit 1\n' >"$folder/convert"
chmod +x "$folder/convert"
PATH=$folder "$bench" "$@" >"$folder/table"
cat "$folder/table"
grep -q '^ImageMagick.*not run: ImageMagick is not installed$' "$folder/table"
grep -q '^roundelry --out' "$folder/table"
