# Shared by the end-to-end scenarios, which source it with two arguments: the roundelry
# executable and the folder of the helper programs built beside the tests (pngcheck, httpserve,
# dndpeer). It gives each scenario a private X server, a fresh working folder that is removed
# at exit, and waits that are all bounded; every process it starts is ended by its id at exit.
#
# Folders: $work/run is the program's working folder (border.png, quicksave/), $work/tmp its
# temporary folder (drag-out files), $work itself holds the fixtures.

set -euo pipefail

program=$(realpath "$1")
tools=$(realpath "$2")

for tool in Xvfb xdotool xclip; do
    if ! command -v "$tool" >/dev/null; then
        echo "e2e: $tool is missing; 'bash tools/bootstrap.sh test' installs it" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/roundelry-e2e.XXXXXX")
mkdir "$work/run" "$work/tmp" "$work/xdg"
# Qt wants a private runtime folder; without one it makes its own in /tmp.
chmod 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"
program_pid=
xvfb_pid=
helper_pids=()

# A sanitizer build's program reports an error or a leak on its standard error and may go on
# running, so a report in its log fails the scenario whatever the scenario saw.
sanitizer_report() {
    [ -f "$work/program.log" ] &&
        grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$work/program.log"
}

cleanup() {
    local status=$?
    local pid
    for pid in $program_pid "${helper_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in $program_pid "${helper_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if [ "$status" -eq 0 ] && sanitizer_report; then
        echo "FAIL: the program's sanitizers reported a fault" >&2
        status=1
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if [ "$status" -ne 0 ]; then
        local log
        for log in program.log xvfb.log; do
            if [ -s "$work/$log" ]; then
                echo "--- $log:" >&2
                cat "$work/$log" >&2
            fi
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() {
    echo "== $*"
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds.
wait_until() {
    local limit=$1 what=$2
    shift 2
    local deadline=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${limit}s waiting for $what"
        sleep 0.05
    done
}

# A private X server on a display number that it picks itself, so scenarios can run side by
# side without racing for a display. It reports its own default of 100 dots per inch and sets no
# Xft.dpi, as a bare window manager's desktop does: the program must stay at ratio 1 there. A
# scenario may set, before it sources this file, xvfb_screen (the screen, 1024x768x24 when
# unset) and the array xvfb_options (more options for the server). The server never resets:
# left to itself it resets whenever its last client leaves, and a program started right after
# another ended would find no server to connect to for that moment.
start_x() {
    Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-1024x768x24}" -nolisten tcp -noreset \
        ${xvfb_options[@]+"${xvfb_options[@]}"} 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_until 15 "the X server" test -s "$work/display"
    export DISPLAY=":$(head -n 1 "$work/display")"
}

# start_program [ARGUMENT...]: runs roundelry in $work/run with the arguments; what it prints
# goes to $work/program.log.
start_program() {
    ! sanitizer_report || fail "the program's sanitizers reported a fault"
    (cd "$work/run" && TMPDIR="$work/tmp" exec "$program" "$@") >"$work/program.log" 2>&1 &
    program_pid=$!
}

# start_helper COMMAND...: runs a helper in the background until cleanup.
start_helper() {
    "$@" &
    helper_pids+=($!)
}

program_ended() {
    ! kill -0 "$program_pid" 2>/dev/null
}

# wait_exit: waits for the program to end and checks that its exit code is 0.
wait_exit() {
    wait_until 10 "the program to end" program_ended
    local code=0
    wait "$program_pid" || code=$?
    program_pid=
    [ "$code" -eq 0 ] || fail "roundelry ended with exit code $code"
    ! sanitizer_report || fail "the program's sanitizers reported a fault"
}

# window PATTERN: prints the id of the first visible window whose whole name matches.
window() {
    local id
    id=$(timeout 15 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] || fail "no window named '$1' appeared"
    echo "$id"
}

window_gone() {
    ! xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}

# Without a window manager nobody gives focus away: keys go only where it is set.
focus() {
    timeout 5 xdotool windowfocus --sync "$1" || fail "cannot focus window $1"
}

# press WINDOW KEY...: focuses the window and types the keys into it.
press() {
    local id=$1
    shift
    focus "$id"
    xdotool key --delay 20 "$@"
}

title_is() {
    [ "$(xdotool getwindowname "$1")" = "$2" ]
}

# geometry WINDOW: sets win_x, win_y, win_w and win_h.
geometry() {
    local key value
    while IFS='=' read -r key value; do
        case $key in
        X) win_x=$value ;;
        Y) win_y=$value ;;
        WIDTH) win_w=$value ;;
        HEIGHT) win_h=$value ;;
        esac
    done < <(xdotool getwindowgeometry --shell "$1")
}

# drag BUTTON FROM_WINDOW X Y TO_WINDOW X Y: press, move in small steps with short pauses
# (a drag between programs needs a few moves to be seen by both ends), release. Moves go
# without --sync: xdotool can wait for seconds on a move to where the pointer already is.
drag() {
    local button=$1 from=$2 x0=$3 y0=$4 to=$5 x1=$6 y1=$7
    xdotool mousemove --window "$from" "$x0" "$y0"
    xdotool mousedown "$button"
    sleep 0.1
    local i
    for i in 1 2 3 4 5 6 7 8; do
        local gx gy
        geometry "$from"
        local ax=$((win_x + x0)) ay=$((win_y + y0))
        geometry "$to"
        local bx=$((win_x + x1)) by=$((win_y + y1))
        gx=$((ax + (bx - ax) * i / 8))
        gy=$((ay + (by - ay) * i / 8))
        xdotool mousemove "$gx" "$gy"
        sleep 0.05
    done
    sleep 0.1
    xdotool mouseup "$button"
}

# screen_shows WINDOW CHECK...: a screenshot of the window, saved as shot.png, passes the
# pngcheck checks.
screen_shows() {
    local id=$1
    shift
    "$tools/pngcheck" grab "$id" shot.png && "$tools/pngcheck" expect shot.png "$@" 2>/dev/null
}

# quicksave_until NAME CHECK...: presses Q until quicksave/NAME.png holds a token that passes
# the pngcheck checks. Q acts only once the smooth pass is in, and a file left by an earlier
# step fails the checks, so judging by content is safe against both.
quicksave_until() {
    local file="$work/run/quicksave/$1.png"
    shift
    local deadline=$((SECONDS + 10))
    while :; do
        xdotool key q
        if [ -f "$file" ] && "$tools/pngcheck" expect "$file" "$@" 2>/dev/null; then
            return 0
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            [ -f "$file" ] && "$tools/pngcheck" expect "$file" "$@" || true
            fail "quicksave/$(basename "$file") did not come to pass: $*"
        fi
        sleep 0.1
    done
}

# clip TYPE FILE: offers FILE on the clipboard as TYPE until cleanup or until someone else takes
# the clipboard.
clip() {
    start_helper xclip -quiet -selection clipboard -t "$1" -i "$2" >>"$work/xclip.log" 2>&1
    # xclip owns the clipboard once it answers its own request for the offered type.
    wait_until 10 "xclip to own the clipboard" clip_offers "$1"
}

clip_offers() {
    timeout 2 xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -qx "$1"
}

# centre_shows OFFSET_X OFFSET_Y ZOOM: for the picture "pngcheck make-coded 840 420", the check
# that the token's centre shows the picture pixel that these framing values put there. Offsets
# count pixels of the picture scaled to its truncated size; a smooth rescale blurs the answer by
# a fraction of a pixel.
centre_shows() {
    awk -v ox="$1" -v oy="$2" -v zoom="$3" 'BEGIN {
        w = int(840 * zoom); h = int(420 * zoom)
        printf "210,210@coded=%.2f,%.2f~%s\n", (ox + 210.5) * 840 / w - 0.5,
            (oy + 210.5) * 420 / h - 0.5, zoom == 1 ? 0 : 1.2
    }'
}

# start_with_coded_picture: starts the program, pastes the coded 840 x 420 picture into it and
# waits until it is in; the main window's id is then in $main.
start_with_coded_picture() {
    "$tools/pngcheck" make-coded 840 420 coded.png
    start_program
    main=$(window Roundelry)
    clip image/png coded.png
    press "$main" ctrl+v
    wait_until 10 "the title Clipboard" title_is "$main" Clipboard
}

# Checks of a token file that hold whatever picture it shows: its size and alpha, transparent
# corners, and the black ring of the default border at the top, bottom, left and right.
token_shape=(size=420x420 alpha 0,0=#00000000 419,0=#00000000 0,419=#00000000 419,419=#00000000
    30,30=#00000000 210,7=#000000~8 210,412=#000000~8 7,210=#000000~8 412,210=#000000~8)

start_x
cd "$work"
