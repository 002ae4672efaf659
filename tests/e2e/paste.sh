# Pasting with Ctrl+V through the real clipboard: an image, a copied file, and the text of a
# link served from 127.0.0.1; each picture is checked in its quick-saved token.
source "$(dirname "$0")/lib.sh"

# A landscape picture twice the token's height, so the fit halves it: token pixel (x, y) shows
# picture pixel (2x, 2y), whose red and green ramps give its place. Blue is 0 in the picture's
# left half and 255 in its right half, which must not show.
"$tools/pngcheck" make-ramp 1680 840 landscape.png
ramp() {
    local x=$1 y=$2
    printf '%d,%d=#%02x%02x00~3' "$x" "$y" $((2 * x * 255 / 1679)) $((2 * y * 255 / 839))
}

step "an image pasted from the clipboard is named Clipboard and fitted"
start_program
main=$(window Roundelry)
clip image/png landscape.png
press "$main" ctrl+v
wait_until 10 "the title Clipboard" title_is "$main" Clipboard
quicksave_until Clipboard "${token_shape[@]}" \
    "$(ramp 210 210)" "$(ramp 40 210)" "$(ramp 380 210)" "$(ramp 210 40)" "$(ramp 210 380)" \
    "$(ramp 100 100)" "$(ramp 330 330)"

step "a picture offered only as the toolkit's own image type is read as bytes, apart"
# Asked for as an image, such an offer would be decoded in the window over every plugin: a
# PostScript one would reach for an interpreter there.
cp "$(dirname "$0")/../fixtures/picture.eps" offered.eps
clip application/x-qt-image offered.eps
press "$main" ctrl+v
"$tools/pngcheck" make-solid 400 400 '#22aa44' qtimage.png
clip application/x-qt-image qtimage.png
press "$main" ctrl+v
quicksave_until Clipboard "${token_shape[@]}" 210,210=#22aa44 60,300=#22aa44 360,300=#22aa44
! grep -qi 'eps\|ghostscript' "$work/program.log" || fail "the window read the PostScript offer"

step "a copied file is loaded under its own name"
"$tools/pngcheck" make-solid 500 300 '#3366cc' copied.png
printf 'file://%s/copied.png\r\n' "$work" >copied.uris
clip text/uri-list copied.uris
press "$main" ctrl+v
quicksave_until copied "${token_shape[@]}" 210,210=#3366cc 60,300=#3366cc 360,300=#3366cc
title_is "$main" Clipboard || fail "pasting a copied file changed the title"

step "the text of a link is fetched, and the picture is named after it"
mkdir served
"$tools/pngcheck" make-solid 300 500 '#cc6633' served/fetched.png
start_helper "$tools/httpserve" served port
wait_until 10 "the web server" test -s port
printf 'http://127.0.0.1:%d/fetched.png' "$(cat port)" >link.txt
clip UTF8_STRING link.txt
press "$main" ctrl+v
quicksave_until fetched "${token_shape[@]}" 210,210=#cc6633 60,300=#cc6633 360,300=#cc6633
title_is "$main" Clipboard || fail "pasting a link changed the title"
grep -q '"fetched"' "$work/program.log" || fail "no debug line naming the fetched picture"

press "$main" Escape
wait_exit
