# A cut-out figure opened for Foundry, P pressed, E pressed: the token and its subject texture
# read back, the figure breaking out over the ring in the token and kept above the circle in
# the subject, and both the very files the batch makes of the same picture with --pop-out.
source "$(dirname "$0")/lib.sh"

"$tools/pngcheck" make-cutout "$work/run/horned.png"
cp "$work/run/horned.png" "$work/horned.png"

# export_until FILE CHECK...: presses E until FILE, a WebP, passes the checks. E acts only once
# the smooth pass is in, so the file is judged by its content.
export_until() {
    local file="$work/run/$1"
    shift
    local deadline=$((SECONDS + 10))
    while :; do
        xdotool key e
        if [ -f "$file" ] && "$tools/pngcheck" expect-webp "$file" "$@" 2>/dev/null; then
            return 0
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            [ -f "$file" ] && "$tools/pngcheck" expect-webp "$file" "$@" || true
            fail "$(basename "$file") did not come to pass: $*"
        fi
        sleep 0.1
    done
}

token=quicksave/foundry/tokens/horned.webp
subject=quicksave/foundry/subjects/horned.webp
# At 512 the token's body runs up columns 207 to 303; its disc is 246.5 pixels out, the ring
# ends at 247.8. The subject's circle is 170.7 pixels out from its middle, 256, 256.
body_beyond_ring=256,2
body_below_ring=256,509
horn_beyond_ring=48,20
subject_inside=256,256
subject_above=256,82
subject_below=256,430

step "E before P: the plain token, nothing above the ring, the subject clipped to its circle"
start_program --for foundry --quality 100 horned.png
main=$(window horned)
focus "$main"
export_until "$token" size=512x512 alpha "$body_beyond_ring=#00000000"
"$tools/pngcheck" expect-webp "$work/run/$subject" size=512x512 \
    "$subject_inside=#ffc81414" "$subject_above=#00000000" "$subject_below=#00000000" ||
    fail "the subject before P"

step "P, then E: the figure breaks out above the ring and stays clipped below it"
press "$main" p
export_until "$token" "$body_beyond_ring=#ffc81414" "$horn_beyond_ring=#800000ff" \
    "$body_below_ring=#00000000"
"$tools/pngcheck" expect-webp "$work/run/$subject" size=512x512 \
    "$subject_inside=#ffc81414" "$subject_above=#ffc81414" "$subject_below=#00000000" ||
    fail "the subject after P"
press "$main" Escape
wait_exit

step "the window's two files are the batch's, byte for byte"
(cd "$work/run" && "$program" --out batch --for foundry --quality 100 --pop-out horned.png) \
    >"$work/batch.log" 2>&1 || fail "the batch failed: $(cat "$work/batch.log")"
cmp "$work/run/$token" "$work/run/batch/tokens/horned.webp" || fail "the tokens differ"
cmp "$work/run/$subject" "$work/run/batch/subjects/horned.webp" || fail "the subjects differ"

step "--pop-out starts the window with it on: Q's 420 PNG pops out, P turns it off again"
start_program --pop-out horned.png
main=$(window horned)
focus "$main"
quicksave_until horned size=420x420 alpha 210,2=#ffc81414 40,20=#800000ff 210,417=#00000000
press "$main" p
quicksave_until horned 210,2=#00000000 40,20=#00000000 210,100=#ffc81414
press "$main" Escape
wait_exit
