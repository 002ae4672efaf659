# Start-up, help and quit: the window, the empty token on screen, F1, where to start, Esc.
source "$(dirname "$0")/lib.sh"

# What the window shows of the empty token: the view's gray in the corners, the white disc, the
# black ring. The view's one-pixel frame hides the token's outermost rows and columns, which
# are transparent anyway, and leaves the rest of the token where it lies in the window.
screen_gray=(3,3=#a0a0a4 416,3=#a0a0a4 3,416=#a0a0a4 416,416=#a0a0a4 40,40=#a0a0a4)
screen_white=(210,210=#ffffff 100,300=#ffffff 300,100=#ffffff)
screen_black_ring=(210,8=#000000~30 8,210=#000000~30 210,411=#000000~30 411,210=#000000~30)

step "the window appears, titled Roundelry, 420 x 420"
# Started as root is without a login session: no runtime folder, which Qt then makes itself in
# the temporary folder, and about which nothing is printed.
runtime=$XDG_RUNTIME_DIR
unset XDG_RUNTIME_DIR
start_program
export XDG_RUNTIME_DIR=$runtime
main=$(window Roundelry)
geometry "$main"
[ "$win_w" -eq 420 ] && [ "$win_h" -eq 420 ] || fail "window is ${win_w}x${win_h}"

step "it has loaded no OpenGL driver"
# The raster window never draws with OpenGL; a driver loaded all the same would show in a
# sanitizer build as leaks of an unknown library, once it is unloaded at exit. (The toolkit
# links the dispatching libGL and libGLX; only the vendor's library and its driver are loaded
# when the platform's OpenGL integration starts.)
if grep -E '/dri/|libGLX_' "/proc/$program_pid/maps"; then
    fail "the program loaded an OpenGL driver"
fi

step "it shows gray corners, the white disc and the black ring"
# The first frame may come a moment after the window is mapped.
wait_until 10 "the empty token on screen" screen_shows "$main" size=420x420 "${screen_gray[@]}" "${screen_white[@]}" "${screen_black_ring[@]}"

step "F1 opens the help box, Return closes it"
press "$main" F1
help=$(window Help)
press "$help" Return
wait_until 10 "the help box to close" window_gone Help

# A tooltip is a window of its own, of the program's class but without a name that xdotool
# finds; the main window, of the same class, is left out by its id.
tooltip_shown() {
    xdotool search --onlyvisible --classname '^roundelry$' 2>/dev/null | grep -vx "$main" | grep -q .
}

# hover X Y: moves the pointer there in two steps, so that the window sees it arrive.
hover() {
    xdotool mousemove --window "$main" "$(($1 - 10))" "$(($2 - 10))"
    sleep 0.1
    xdotool mousemove --window "$main" "$1" "$2"
}

step "the pointer resting on the empty window shows a tooltip"
# Tooltips show only for the active window.
focus "$main"
hover 210 300
wait_until 10 "the tooltip" tooltip_shown

step "with a picture in, the tooltip goes and resting the pointer brings none"
"$tools/pngcheck" make-coded 840 420 coded.png
clip image/png coded.png
press "$main" ctrl+v
wait_until 10 "the title Clipboard" title_is "$main" Clipboard
wait_until 10 "the tooltip to go" eval '! tooltip_shown'
hover 150 200
# Longer than the moment a tooltip takes to show, as it did above.
sleep 2
! tooltip_shown || fail "a tooltip shows over the picture"

step "Esc ends the program with exit code 0, having printed nothing"
press "$main" Escape
wait_exit
[ ! -s "$work/program.log" ] || { cat "$work/program.log" >&2; fail "the program printed something"; }
