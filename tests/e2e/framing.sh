# Framing with real input: arrow keys, = and -, the wheel with and without Shift, a right-button
# drag and a Shift+left drag, each checked in the quick-saved token.
#
# The picture is 840 x 420, so the fit keeps it at its own size, and every pixel names its own
# coordinates: the token pixel (210, 210) tells which picture pixel the framing put there.
source "$(dirname "$0")/lib.sh"

start_with_coded_picture

step "after the fit the picture's top-left corner lies on the token's"
quicksave_until Clipboard "${token_shape[@]}" "$(centre_shows 0 0 1)" 100,300@coded=100,300

step "arrow keys move the picture 3 pixels the way they point"
press "$main" Left Left Left Up Up Right Down
quicksave_until Clipboard "$(centre_shows 6 3 1)"

step "a right-button drag: the picture follows the pointer"
xdotool mousemove --window "$main" 200 200
drag 3 "$main" 200 200 "$main" 230 190
quicksave_until Clipboard "$(centre_shows -24 13 1)"

step "a Shift+left drag pans the same way"
xdotool keydown shift
drag 1 "$main" 200 200 "$main" 220 240
xdotool keyup shift
quicksave_until Clipboard "$(centre_shows -44 -27 1)"

step "= and - zoom by 0.01 about the picture's top-left corner"
press "$main" equal equal equal minus
quicksave_until Clipboard "$(centre_shows -44 -27 1.02)"

step "the wheel zooms by 0.005 a click"
xdotool mousemove --window "$main" 210 210
xdotool click --delay 20 --repeat 4 4
quicksave_until Clipboard "$(centre_shows -44 -27 1.04)"

step "with Shift held, by 0.05 a click"
xdotool keydown shift
xdotool click --delay 20 --repeat 2 5
xdotool keyup shift
quicksave_until Clipboard "$(centre_shows -44 -27 0.94)"

press "$main" Escape
wait_exit
