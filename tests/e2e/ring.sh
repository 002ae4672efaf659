# R colours the ring and Shift+R steps back, with real keys: the quick-saved token wears the
# colour all round, over the same picture.
source "$(dirname "$0")/lib.sh"

"$tools/pngcheck" make-solid 600 420 '#2288aa' picture.png

# The ring at the top, bottom, left and right, in one colour.
ring_in() {
    echo "210,7=$1~8 210,412=$1~8 7,210=$1~8 412,210=$1~8"
}

start_program
main=$(window Roundelry)
clip image/png picture.png
press "$main" ctrl+v
wait_until 10 "the title Clipboard" title_is "$main" Clipboard

step "R: red"
press "$main" r
# shellcheck disable=SC2046
quicksave_until Clipboard size=420x420 alpha 0,0=#00000000 210,210=#2288aa $(ring_in '#c81e1e')

step "R, R, Shift+R: green, then back to blue"
press "$main" r r shift+r
# shellcheck disable=SC2046
quicksave_until Clipboard size=420x420 alpha 0,0=#00000000 210,210=#2288aa $(ring_in '#1e50c8')

step "the colour stays with the next picture"
"$tools/pngcheck" make-solid 500 500 '#aa2288' second.png
clip image/png second.png
press "$main" ctrl+v
# shellcheck disable=SC2046
quicksave_until Clipboard size=420x420 210,210=#aa2288 $(ring_in '#1e50c8')

press "$main" Escape
wait_exit
