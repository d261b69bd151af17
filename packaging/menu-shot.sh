#!/usr/bin/env bash
# Draws the package's menu entry as a desktop's launcher (rofi's application
# menu) shows it, in English, Persian and Arabic, into one picture:
#   packaging/menu-shot.sh build-package/ombrix_1.3_amd64.deb docs/screenshots/package-menu-entry.png
# Needs xvfb, imagemagick and rofi (which the project does not otherwise need).
set -euo pipefail
deb=$(readlink -f "$1")
out=$(readlink -f "$(dirname "$2")")/$(basename "$2")
work=$(mktemp -d)
trap 'kill "${rofi:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
mkdir -p "$work/home"
exec 5>"$work/display"
Xvfb -displayfd 5 -nolisten tcp -screen 0 1024x600x24 2>/dev/null &
xvfb=$!
until [ -s "$work/display" ]; do sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
shots=()
for language in en fa ar; do
    # The entry as the launcher finds it when the user types the program's name.
    HOME="$work/home" XDG_DATA_HOME="$work/home/data" LANGUAGE=$language LANG=C.UTF-8 \
        XDG_DATA_DIRS="$work/root/usr/share:/usr/share" \
        rofi -show drun -show-icons -theme Arc -filter ombrix \
        -theme-str 'window { width: 560px; } listview { lines: 1; } element-icon { size: 40px; }
                    element-text { vertical-align: 0.5; } * { font: "Noto Sans 13"; }' &
    rofi=$!
    window=""
    until [ -n "$window" ]; do
        sleep 0.2
        window=$(xwininfo -root -tree | awk '/"rofi"/ && / 560x/ { print $1; exit }')
    done
    sleep 1 # the icons are drawn after the window maps
    import -window "$window" "$work/$language.png"
    kill "$rofi"
    wait "$rofi" 2>/dev/null || true
    shots+=("$work/$language.png")
done
convert "${shots[@]}" -append "$out"
echo "$out"
