# The custom border: a wrong-sized border.png is reported before the main window shows, and the
# default ring is used; a 420 x 420 one is the ring on screen.
source "$(dirname "$0")/lib.sh"

# Red where the custom ring lies, inside the default ring's soft inner edge as well.
screen_red_ring=(210,8=#ff0000~30 210,15=#ff0000~30 8,210=#ff0000~30 411,210=#ff0000~30)
screen_black_ring=(210,8=#000000~30 8,210=#000000~30 210,411=#000000~30 411,210=#000000~30)

step "a 421 x 420 border.png: the message box comes first"
"$tools/pngcheck" make-ring red run/border.png 421 420
start_program
box=$(timeout 15 xdotool search --sync --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1) ||
    fail "no window of the program appeared"
[ -n "$box" ] || fail "no window of the program appeared"
[ "$(xdotool getwindowname "$box")" != Roundelry ] || fail "the main window came before the message box"
window_gone Roundelry || fail "the main window shows while the message box is open"

step "closed with Return, the main window shows the default ring"
press "$box" Return
main=$(window Roundelry)
wait_until 10 "the default ring on screen" screen_shows "$main" "${screen_black_ring[@]}" 210,210=#ffffff
press "$main" Escape
wait_exit

step "a 420 x 420 border.png is the ring on screen"
"$tools/pngcheck" make-ring red run/border.png
start_program
main=$(window Roundelry)
wait_until 10 "the red ring on screen" screen_shows "$main" "${screen_red_ring[@]}" 210,210=#ffffff
press "$main" Escape
wait_exit
