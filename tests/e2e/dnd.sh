# Real X drag and drop between programs: a file dropped from another program, the token dragged
# out into another program, two files dropped at once, and a data: picture dragged from a
# browser, named by the alt text of the <img> offered beside it.
source "$(dirname "$0")/lib.sh"

"$tools/pngcheck" make-solid 500 420 '#55aa22' dropped.png
"$tools/pngcheck" make-solid 300 300 '#2255aa' fox.png
cp dropped.png second.png
mkdir received

# program_box: prints the id of a visible window of the program other than the main window.
program_box() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
        [ "$id" = "$main" ] || { echo "$id"; return 0; }
    done
    return 1
}

start_program
main=$(window Roundelry)

step "a file dropped from another program is loaded and names the window"
start_helper "$tools/dndpeer" source 600 100 "$work/dropped.png"
source_window=$(window 'Drag source 1')
drag 1 "$source_window" 80 80 "$main" 210 210
wait_until 10 "the title dropped" title_is "$main" dropped
focus "$main"
quicksave_until dropped "${token_shape[@]}" 210,210=#55aa22

step "the token dragged out arrives in another program as a PNG file"
start_helper "$tools/dndpeer" target 600 400 "$work/received"
target_window=$(window 'Drop target')
drag 1 "$main" 210 210 "$target_window" 80 80
wait_until 10 "the drop target to receive the token" test -f received/urls.txt
# One URL, of a file named after the picture in the program's temporary folder.
urls=$(cat received/urls.txt)
[[ $urls =~ ^file://$work/tmp/([^$'\n']*/)?dropped%20-%20token\.png$ ]] ||
    fail "the drop target got: $urls"
"$tools/pngcheck" expect received/received-0 "${token_shape[@]}" 210,210=#55aa22 ||
    fail "the file dragged out is not the token"

step "two files dropped at once are refused with a message box"
start_helper "$tools/dndpeer" source 800 100 "$work/dropped.png" "$work/second.png"
pair_window=$(window 'Drag source 2')
drag 1 "$pair_window" 80 80 "$main" 210 210
wait_until 10 "the message box" program_box >/dev/null
box=$(program_box)
press "$box" Return
wait_until 10 "the message box to close" sh -c "! xdotool search --onlyvisible --pid $program_pid | grep -qvx $main"
title_is "$main" dropped || fail "the refused drop changed the title"

step "a data: picture from a browser is named by its alt text, and quick-saves"
start_helper "$tools/dndpeer" browser 800 400 "$work/fox.png" 'Red fox & cub'
browser_window=$(window Browser)
drag 1 "$browser_window" 80 80 "$main" 210 210
wait_until 10 "the title Red fox & cub" title_is "$main" 'Red fox & cub'
focus "$main"
quicksave_until 'Red fox & cub' "${token_shape[@]}" 210,210=#2255aa

press "$main" Escape
wait_exit
