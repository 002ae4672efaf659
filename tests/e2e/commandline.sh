# Started with pictures on the command line, as a file manager's Open With starts it: the first
# opens with the window, Page Down and Page Up walk the others, and Ctrl+C puts the token on the
# real clipboard as a picture and as a file.
source "$(dirname "$0")/lib.sh"

"$tools/pngcheck" make-solid 500 300 '#3366cc' "run/first picture.png"
"$tools/pngcheck" make-solid 300 500 '#cc6633' second.png

step "two pictures named: the first, by a relative path with a space, opens with the window"
start_program "first picture.png" "$work/second.png"
main=$(window "first picture")

step "Page Down opens the second, Page Down at the end does nothing"
press "$main" Next
wait_until 10 "the title second" title_is "$main" second
press "$main" Next
quicksave_until second "${token_shape[@]}" 210,210=#cc6633 60,300=#cc6633 360,300=#cc6633

step "Ctrl+C offers the token as image/png and as a file"
# Ctrl+C acts once the smooth pass is in, so it is pressed until the clipboard has the picture.
deadline=$((SECONDS + 10))
until clip_offers image/png; do
    [ "$SECONDS" -lt "$deadline" ] || fail "Ctrl+C put no image/png on the clipboard"
    press "$main" ctrl+c
    sleep 0.1
done
targets=$(timeout 5 xclip -o -selection clipboard -t TARGETS)
grep -qx text/uri-list <<<"$targets" || fail "no text/uri-list among: $targets"
# The PNG and the file only (the platform adds the file's link as text by itself): a program
# asking for PostScript or PDF would otherwise have the window write one through a plugin that
# runs an interpreter.
offered='TARGETS|MULTIPLE|TIMESTAMP|SAVE_TARGETS|image/png|text/uri-list|text/x-moz-url|text/plain'
others=$(grep -vxE "$offered|x-special/gnome-copied-files" <<<"$targets" || true)
[ -z "$others" ] || fail "Ctrl+C offers more than the PNG and the file: $others"
timeout 5 xclip -o -selection clipboard -t image/png >copied.png
"$tools/pngcheck" expect copied.png "${token_shape[@]}" 210,210=#cc6633 60,300=#cc6633 \
    360,300=#cc6633 || fail "the copied picture is not the token"
uri=$(timeout 5 xclip -o -selection clipboard -t text/uri-list | head -n 1 | tr -d '\r')
case $uri in
file://*) ;;
*) fail "the copied URL is no file: $uri" ;;
esac
encoded=${uri#file://}
copied_file=$(printf '%b' "${encoded//%/\\x}")
[ "$(basename "$copied_file")" = "second - token.png" ] || fail "the copied file is $copied_file"
case $copied_file in
"$work/tmp/"*) ;;
*) fail "the copied file is outside the temporary folder: $copied_file" ;;
esac
cmp -s copied.png "$copied_file" || fail "the copied file is not the copied picture"

step "Page Up goes back to the first"
press "$main" Prior
wait_until 10 "the title first picture" title_is "$main" "first picture"

press "$main" Escape
wait_exit

step "after --, a picture named like one of the toolkit's options opens as a picture"
# The file's name holds no dot, so the picture has no name and the window no title of its own:
# it is found by the program's id.
"$tools/pngcheck" make-solid 300 300 '#33cc66' run/picture.png
mv run/picture.png run/-reverse
start_program -- -reverse
main=
token_window() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
        geometry "$id"
        if [ "$win_w" -eq 420 ] && [ "$win_h" -eq 420 ]; then
            main=$id
            return 0
        fi
    done
    return 1
}
wait_until 15 "the window" token_window
wait_until 10 "the picture" screen_shows "$main" 210,210=#33cc66~4
press "$main" Escape
wait_exit
