# Ctrl+S through the program's own save dialog: ".png" is added to a name without it, and a name
# that ends in ".PNG" is used as it is.
source "$(dirname "$0")/lib.sh"

"$tools/pngcheck" make-solid 600 420 '#2288aa' picture.png

# save_as NAME: Ctrl+S, pressed until the dialog shows (it opens only once the smooth token is
# in), then NAME typed over the suggested one and Return.
save_as() {
    local deadline=$((SECONDS + 10))
    focus "$main"
    until window_shown 'Save Image'; do
        [ "$SECONDS" -lt "$deadline" ] || fail "Ctrl+S opened no save dialog"
        xdotool key ctrl+s
        sleep 0.1
    done
    local dialog
    dialog=$(window 'Save Image')
    focus "$dialog"
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Return
    wait_until 10 "the save dialog to close" window_gone 'Save Image'
}

window_shown() {
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

token_in() {
    test -f "$1" && "$tools/pngcheck" expect "$1" "${token_shape[@]}" 210,210=#2288aa 2>/dev/null
}

start_program
main=$(window Roundelry)
clip image/png picture.png
press "$main" ctrl+v
wait_until 10 "the title Clipboard" title_is "$main" Clipboard

step "a name without suffix gets .png"
save_as mytoken
wait_until 10 "run/mytoken.png" token_in run/mytoken.png
[ ! -e run/mytoken ] || fail "the name without suffix was written as well"

step "a name ending in .PNG is used unchanged"
save_as UPPER.PNG
wait_until 10 "run/UPPER.PNG" token_in run/UPPER.PNG
[ ! -e run/UPPER.PNG.png ] || fail ".png was added to a name that had it"

press "$main" Escape
wait_exit
