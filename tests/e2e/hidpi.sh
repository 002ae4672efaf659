# High-density screens: at device pixel ratio 2, set by QT_SCALE_FACTOR or by a desktop that
# sets only its font DPI (Xft.dpi 192, as GNOME at 200 % does), the window is 840 x 840 device
# pixels and shows the picture's own detail there, while the files written are byte for byte
# those of ratio 1.
#
# The screenshots are in device pixels. The view's one-pixel frame hides the token's outermost
# row and column, so device pixel (x, y) of the window shows device pixel (x - r, y - r) of the
# token at ratio r.

# Room for the 840 x 840 window. Xft.dpi lives on the server, which keeps it as it never resets.
xvfb_screen=1280x1024x24
source "$(dirname "$0")/lib.sh"

command -v xrdb >/dev/null || fail "xrdb is missing; 'bash tools/bootstrap.sh test' installs it"

"$tools/pngcheck" make-coded 1200 900 coded.png
"$tools/pngcheck" make-columns 840 840 columns.png

# Black and white columns one device pixel apart at the centre, the white disc's ring black from
# its edge on: two device pixels in from the token's top at ratio 2, as one is at ratio 1.
screen_columns=(size=840x840 420,420=#000000 421,420=#ffffff 422,420=#000000 423,420=#ffffff)
screen_ring=(420,13=#a0a0a4 420,15=#000000~8 420,20=#000000~8 13,420=#a0a0a4 15,420=#000000~8)

# frame_and_save NAME [ENVIRONMENT...]: starts the program with coded.png and columns.png, frames
# the first with keys, quick-saves it as run/quicksave/coded.png and keeps that file as NAME;
# then Page Down shows the columns. The window is left open, its id in $main.
frame_and_save() {
    local name=$1
    shift
    rm -rf "$work/run/quicksave"
    ! sanitizer_report || fail "the program's sanitizers reported a fault"
    env "$@" bash -c 'cd "$1" && TMPDIR="$2" exec "$3" "$4" "$5"' _ "$work/run" "$work/tmp" \
        "$program" "$work/coded.png" "$work/columns.png" >"$work/program.log" 2>&1 &
    program_pid=$!
    main=$(window coded)
    press "$main" equal equal Left Left Up
    quicksave_until coded "${token_shape[@]}"
    cp "$work/run/quicksave/coded.png" "$work/$name"
    press "$main" Next
    wait_until 10 "the title columns" title_is "$main" columns
}

step "ratio 1 at the X server's own 100 dpi: the window is 420 x 420, the columns average to gray"
frame_and_save ratio1.png
geometry "$main"
[ "$win_w" -eq 420 ] && [ "$win_h" -eq 420 ] || fail "window is ${win_w}x${win_h}"
wait_until 10 "gray columns" screen_shows "$main" size=420x420 210,210=#808080~2 211,210=#808080~2
press "$main" Escape
wait_exit

step "QT_SCALE_FACTOR=2: 840 x 840 device pixels, the columns one device pixel apart"
frame_and_save scaled.png QT_SCALE_FACTOR=2
geometry "$main"
[ "$win_w" -eq 840 ] && [ "$win_h" -eq 840 ] || fail "window is ${win_w}x${win_h}"
wait_until 10 "the columns in device pixels" screen_shows "$main" "${screen_columns[@]}" "${screen_ring[@]}"
cmp "$work/ratio1.png" "$work/scaled.png" || fail "the quick-saved token differs from ratio 1's"

step "R colours the ring on screen at ratio 2"
press "$main" r
wait_until 10 "the red ring" screen_shows "$main" 420,15=#c81e1e~8 420,20=#c81e1e~8 15,420=#c81e1e~8
press "$main" Escape
wait_exit

step "a desktop at 200 % that sets only Xft.dpi 192: the same"
printf 'Xft.dpi:\t192\n' | xrdb -nocpp -merge
frame_and_save desktop.png
geometry "$main"
[ "$win_w" -eq 840 ] && [ "$win_h" -eq 840 ] || fail "window is ${win_w}x${win_h}"
wait_until 10 "the columns in device pixels" screen_shows "$main" "${screen_columns[@]}" "${screen_ring[@]}"
cmp "$work/ratio1.png" "$work/desktop.png" || fail "the quick-saved token differs from ratio 1's"
press "$main" Escape
wait_exit

step "a desktop at 150 % (Xft.dpi 144): 630 x 630 device pixels, the same files"
printf 'Xft.dpi:\t144\n' | xrdb -nocpp -merge
frame_and_save desktop150.png
geometry "$main"
[ "$win_w" -eq 630 ] && [ "$win_h" -eq 630 ] || fail "window is ${win_w}x${win_h}"
cmp "$work/ratio1.png" "$work/desktop150.png" || fail "the quick-saved token differs from ratio 1's"
press "$main" Escape
wait_exit
printf 'Xft.dpi:\t192\n' | xrdb -nocpp -merge

step "a custom border.png at ratio 2: scaled to the screen, its red ring where it lies"
"$tools/pngcheck" make-ring red run/border.png
start_program
main=$(window Roundelry)
wait_until 10 "the red ring at ratio 2" screen_shows "$main" size=840x840 420,15=#ff0000~30 \
    420,40=#ff0000~8 15,420=#ff0000~30 420,420=#ffffff
press "$main" Escape
wait_exit
