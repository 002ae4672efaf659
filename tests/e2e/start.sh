# Start-up, help and quit: the window, the empty token on screen, F1, Esc.
source "$(dirname "$0")/lib.sh"

# What the window shows of the empty token: the view's gray in the corners, the white disc, the
# black ring. The view's one-pixel frame hides the token's outermost rows and columns, which
# are transparent anyway, and leaves the rest of the token where it lies in the window.
screen_gray=(3,3=#a0a0a4 416,3=#a0a0a4 3,416=#a0a0a4 416,416=#a0a0a4 40,40=#a0a0a4)
screen_white=(210,210=#ffffff 100,300=#ffffff 300,100=#ffffff)
screen_black_ring=(210,8=#000000~30 8,210=#000000~30 210,411=#000000~30 411,210=#000000~30)

step "the window appears, titled Roundelry, 420 x 420"
start_program
main=$(window Roundelry)
geometry "$main"
[ "$win_w" -eq 420 ] && [ "$win_h" -eq 420 ] || fail "window is ${win_w}x${win_h}"

step "it shows gray corners, the white disc and the black ring"
# The first frame may come a moment after the window is mapped.
wait_until 10 "the empty token on screen" screen_shows "$main" size=420x420 "${screen_gray[@]}" "${screen_white[@]}" "${screen_black_ring[@]}"

step "F1 opens the help box, Return closes it"
press "$main" F1
help=$(window Help)
press "$help" Return
wait_until 10 "the help box to close" window_gone Help

step "Esc ends the program with exit code 0"
press "$main" Escape
wait_exit
