# Pictures of the newer formats pasted through the real clipboard: a WebP image, a phone photo
# stored on its side with an EXIF orientation, and the text of a link to a HEIC picture
# served under a .png name; and a TGA, its rows stored from the bottom, opened from the
# command line. Each shows upright in its quick-saved token.
source "$(dirname "$0")/lib.sh"

fixtures=$(realpath "$(dirname "$0")/../fixtures")

# The fixtures are four quadrants, 48 x 32: red, green / blue, light grey. Fitted, their 32
# rows span the token, so it shows the left 32 columns: the quadrants meet at x = 315 and
# y = 210. A picture lying on its side would show green at the top left instead.
upright=(100,100=#e01010~24 350,150=#10c020~24 100,300=#2030e0~24 340,300=#f0f0f0~24)

step "a WebP image pasted from the clipboard"
start_program
main=$(window Roundelry)
clip image/webp "$fixtures/quadrants.webp"
press "$main" ctrl+v
wait_until 10 "the title Clipboard" title_is "$main" Clipboard
quicksave_until Clipboard "${token_shape[@]}" "${upright[@]}"
press "$main" Escape
wait_exit

step "a JPEG stored on its side is pasted upright"
rm "$work/run/quicksave/Clipboard.png"
start_program
main=$(window Roundelry)
clip image/jpeg "$fixtures/oriented.jpg"
press "$main" ctrl+v
wait_until 10 "the title Clipboard" title_is "$main" Clipboard
quicksave_until Clipboard "${token_shape[@]}" "${upright[@]}"

step "the text of a link to a HEIC picture named .png: the content decides"
mkdir served
cp "$fixtures/quadrants.heic" served/photo.png
start_helper "$tools/httpserve" served port
wait_until 10 "the web server" test -s port
printf 'http://127.0.0.1:%d/photo.png' "$(cat port)" >link.txt
clip UTF8_STRING link.txt
press "$main" ctrl+v
quicksave_until photo "${token_shape[@]}" "${upright[@]}"

press "$main" Escape
wait_exit

step "a TGA named on the command line, as a file manager opens it"
start_program "$fixtures/quadrants.tga"
main=$(window quadrants)
focus "$main"
quicksave_until quadrants "${token_shape[@]}" "${upright[@]}"
press "$main" Escape
wait_exit
