#!/usr/bin/env bash
# Makes the tokens of every picture fixture with two builds of Roundelry (say one against Qt 5
# and one against Qt 6) and fails unless each pair of files is the same, byte for byte: the
# framing, the smooth pass, the ring and the PNG writer must not depend on the Qt underneath.
# A picture that one build loads and the other refuses is a difference too.
#   bash tools/same-tokens.sh BUILD_A BUILD_B    (the build trees, e.g. build build-qt6)
set -euo pipefail

[ $# -eq 2 ] || {
    echo "usage: $0 BUILD_A BUILD_B" >&2
    exit 2
}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
first=$(cd "$1" && pwd)/roundelry
second=$(cd "$2" && pwd)/roundelry
for program in "$first" "$second"; do
    [ -x "$program" ] || {
        echo "same-tokens: no program at $program" >&2
        exit 2
    }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/same-tokens.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The pictures of every format, not the bombs and broken files the refusal tests use.
pictures=()
for file in "$root"/tests/fixtures/*; do
    case $(basename "$file") in
    bomb* | lying* | *.py | *.sh | *.eps) continue ;;
    esac
    pictures+=("$file")
done

# Without a display, as a batch run from a terminal over ssh would be; the default token, and
# a sized one with another framing and ring, which go through the sized compositor.
variants=("default:" "sized:--size 256 --frame top --ring none")
differences=0
compared=0
for variant in "${variants[@]}"; do
    name=${variant%%:*}
    read -r -a options <<<"${variant#*:}"
    for side in a b; do
        program=$first
        [ "$side" = a ] || program=$second
        # Each picture alone, into a folder of its own (quadrants.png and quadrants.jpg make
        # tokens of one name), so that one refused says which.
        for picture in "${pictures[@]}"; do
            env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --quiet \
                --out "$work/$name-$side/$(basename "$picture")" "${options[@]}" "$picture" \
                >>"$work/$name-$side.log" 2>&1 ||
                basename "$picture" >>"$work/$name-$side.refused"
        done
    done
    if ! diff -u "$work/$name-a.refused" "$work/$name-b.refused" 2>/dev/null >"$work/refused.diff"; then
        if [ -f "$work/$name-a.refused" ] || [ -f "$work/$name-b.refused" ]; then
            echo "same-tokens ($name): the builds refuse different pictures:" >&2
            cat "$work/refused.diff" >&2
            differences=$((differences + 1))
        fi
    fi
    while IFS= read -r token; do
        compared=$((compared + 1))
        if [ ! -f "$work/$name-b/$token" ]; then
            echo "same-tokens ($name): only the first build made $token" >&2
            differences=$((differences + 1))
        elif ! cmp -s "$work/$name-a/$token" "$work/$name-b/$token"; then
            echo "same-tokens ($name): $token differs" >&2
            differences=$((differences + 1))
        fi
    done < <(cd "$work/$name-a" 2>/dev/null && find . -type f | sort)
    while IFS= read -r token; do
        [ -f "$work/$name-a/$token" ] || {
            echo "same-tokens ($name): only the second build made $token" >&2
            differences=$((differences + 1))
        }
    done < <(cd "$work/$name-b" 2>/dev/null && find . -type f | sort)
done
[ "$compared" -gt 0 ] || {
    echo "same-tokens: neither build made a token; the first one's output:" >&2
    cat "$work/default-a.log" >&2
    exit 1
}
if [ "$differences" -gt 0 ]; then
    echo "same-tokens: $differences differences in $compared tokens" >&2
    exit 1
fi
echo "same-tokens: $compared tokens, each the same from both builds"
