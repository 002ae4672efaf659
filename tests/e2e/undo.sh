# Undo and redo with real keys and wheel: a wheel spin is one step, C centres, Home goes back to
# the fit, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y walk the steps; each checked in the quick-saved token.
#
# The picture is the coded 840 x 420 one, so the token's centre tells the framing.
source "$(dirname "$0")/lib.sh"

start_with_coded_picture
quicksave_until Clipboard "$(centre_shows 0 0 1)"

step "a spin of three wheel notches"
xdotool mousemove --window "$main" 200 200
xdotool click --repeat 3 --delay 30 4
quicksave_until Clipboard "$(centre_shows 0 0 1.015)"

step "C centres the picture at its zoom: 852 x 426 scaled"
sleep 0.7
press "$main" c
quicksave_until Clipboard "$(centre_shows 216 3 1.015)"

step "Ctrl+Z undoes the centring, then the whole spin"
press "$main" ctrl+z
quicksave_until Clipboard "$(centre_shows 0 0 1.015)"
press "$main" ctrl+z
quicksave_until Clipboard "$(centre_shows 0 0 1)"

step "Ctrl+Shift+Z and Ctrl+Y go forward again"
press "$main" ctrl+shift+z
quicksave_until Clipboard "$(centre_shows 0 0 1.015)"
press "$main" ctrl+y
quicksave_until Clipboard "$(centre_shows 216 3 1.015)"

step "Home goes back to the fit"
press "$main" Home
quicksave_until Clipboard "$(centre_shows 0 0 1)"

press "$main" Escape
wait_exit
