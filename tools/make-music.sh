#!/usr/bin/env bash
# Synthesises the slideshow's three background tracks with sox and encodes
# them with lame into web/public/music/bgm-{1,2,3}.mp3. The MP3s are committed;
# the build never runs this (needs: apt-get install sox lame).
#
# Each track is a few voices written as "NOTE:BEATS" words (NOTE like C4, F#3,
# Bb4, or "r" for a rest; a chord is notes joined by "+"), rendered note by
# note, concatenated per voice, mixed, given some room and faded.
# KEEP_WORK=1 keeps the intermediate WAV files in the temporary folder.
set -euo pipefail

out_dir="$(cd "$(dirname "$0")/.." && pwd)/web/public/music"
work="$(mktemp -d)"
trap '[[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
rate=44100

# Semitones from A4 for a note name such as C4, F#3 or Bb5.
semi() {
  local name=$1 letter acc oct base
  letter=${name:0:1}
  acc=""
  oct=${name:1}
  case $oct in
    \#*) acc="#"; oct=${oct:1} ;;
    b*) acc="b"; oct=${oct:1} ;;
  esac
  case $letter in
    C) base=-9 ;; D) base=-7 ;; E) base=-5 ;; F) base=-4 ;;
    G) base=-2 ;; A) base=0 ;; B) base=2 ;;
    *) echo "bad note $name" >&2; exit 1 ;;
  esac
  [[ $acc == "#" ]] && base=$((base + 1))
  [[ $acc == "b" ]] && base=$((base - 1))
  echo $((base + (oct - 4) * 12))
}

# render_voice OUT BEAT_SECONDS TIMBRE "WORDS..."
# TIMBRE: pluck (plucked string), bell (soft sine with quick decay),
#         pad (slow triangle chords) or bass (low sine pluck).
render_voice() {
  local out=$1 beat=$2 timbre=$3 words=$4 i=0 parts=() w note beats dur tones n
  for w in $words; do
    note=${w%%:*}
    beats=${w##*:}
    dur=$(awk -v b="$beats" -v s="$beat" 'BEGIN { printf "%.4f", b * s }')
    i=$((i + 1))
    local f="$work/${out##*/}.$(printf %04d $i).wav"
    if [[ $note == r ]]; then
      sox -n -r $rate -c 1 "$f" trim 0 "$dur"
    else
      tones=()
      for n in ${note//+/ }; do
        case $timbre in
          pluck) tones+=(pluck "%$(semi "$n")") ;;
          bell) tones+=(sine "%$(semi "$n")") ;;
          pad) tones+=(triangle "%$(semi "$n")") ;;
          bass) tones+=(sine "%$(semi "$n")") ;;
        esac
      done
      case $timbre in
        pluck) sox -n -r $rate -c 1 "$f" synth "$dur" "${tones[@]}" lowpass 4500 fade q 0.005 "$dur" 0.05 gain -3 ;;
        bell) sox -n -r $rate -c 1 "$f" synth "$dur" "${tones[@]}" fade q 0.01 "$dur" "$dur" gain -8 ;;
        pad) sox -n -r $rate -c 1 "$f" synth "$dur" "${tones[@]}" lowpass 900 fade h 0.5 "$dur" 0.6 gain -14 ;;
        bass) sox -n -r $rate -c 1 "$f" synth "$dur" "${tones[@]}" fade q 0.01 "$dur" 0.4 gain -6 ;;
      esac
    fi
    parts+=("$f")
  done
  sox "${parts[@]}" "$out"
}

# repeat N "WORDS": the words N times.
repeat() {
  local n=$1 words=$2 r=""
  for ((k = 0; k < n; k++)); do r+=" $words"; done
  echo "$r"
}

# finish NAME VOICE_FILES...: mix, add room, fade, normalise, encode.
finish() {
  local name=$1; shift
  sox -m "$@" "$work/$name.mix.wav"
  sox "$work/$name.mix.wav" "$work/$name.wav" fade t 1.5 -0 3 reverb 45 50 80 gain -n -1.5
  lame --quiet -m m -b 96 --tt "$name" "$work/$name.wav" "$out_dir/$name.mp3"
  echo "$name.mp3: $(soxi -D "$work/$name.wav") s, $(stat -c %s "$out_dir/$name.mp3") bytes"
}

mkdir -p "$out_dir"

# 1: a calm plucked arpeggio over C – Am – F – G, with a bell melody the second time round.
b=0.25
arp1="$(repeat 2 'C4:1 G4:1 C5:1 E5:1')$(repeat 2 'A3:1 E4:1 A4:1 C5:1')$(repeat 2 'F3:1 C4:1 F4:1 A4:1')$(repeat 2 'G3:1 D4:1 G4:1 B4:1')"
render_voice "$work/t1a.wav" $b pluck "$(repeat 4 "$arp1")"
render_voice "$work/t1p.wav" $b pad "$(repeat 4 'C3+E3+G3:8 A2+C3+E3:8 F2+A2+C3:8 G2+B2+D3:8')"
render_voice "$work/t1m.wav" $b bell "r:32 E5:4 G5:4 E5:4 D5:4 C5:6 D5:2 E5:8 F5:4 E5:4 D5:4 C5:4 B4:8 G4:8 A4:4 C5:4 E5:4 D5:4 B4:4 D5:4 C5:8"
finish bgm-1 "$work/t1a.wav" "$work/t1p.wav" "$work/t1m.wav"

# 2: slow pads in D major with a soft bass and a sparse plucked tune.
b=0.5
render_voice "$work/t2p.wav" $b pad "D3+F#3+A3:8 B2+D3+F#3:8 G2+B2+D3:8 A2+C#3+E3:8 D3+F#3+A3:8 B2+D3+F#3:8 A2+C#3+E3:8 D3+F#3+A3:8"
render_voice "$work/t2b.wav" $b bass "D2:4 D2:4 B1:4 B1:4 G1:4 G1:4 A1:4 A1:4 D2:4 D2:4 B1:4 B1:4 A1:4 A1:4 D2:8"
render_voice "$work/t2m.wav" $b pluck "F#4:2 A4:2 D5:4 B4:2 D5:2 F#4:4 G4:2 B4:2 D5:4 C#5:2 E5:2 A4:4 D5:2 F#5:2 A5:4 F#5:2 D5:2 B4:4 C#5:2 E5:2 A4:4 F#4:2 A4:2 D5:4"
finish bgm-2 "$work/t2p.wav" "$work/t2b.wav" "$work/t2m.wav"

# 3: a light waltz in F major: bass on one, chords on two and three, a bell tune.
b=0.3
waltz=""
for ch in "F2 A3+C4+F4" "F2 A3+C4+F4" "D2 A3+D4+F4" "D2 A3+D4+F4" "Bb1 Bb3+D4+F4" "Bb1 Bb3+D4+F4" "C2 G3+C4+E4" "C2 G3+C4+E4"; do
  set -- $ch
  waltz+=" $1:1 r:2"
done
chords=""
for ch in A3+C4+F4 A3+C4+F4 A3+D4+F4 A3+D4+F4 Bb3+D4+F4 Bb3+D4+F4 G3+C4+E4 G3+C4+E4; do
  chords+=" r:1 $ch:1 $ch:1"
done
render_voice "$work/t3b.wav" $b bass "$(repeat 4 "$waltz")"
render_voice "$work/t3c.wav" $b pluck "$(repeat 4 "$chords")"
render_voice "$work/t3m.wav" $b bell "C5:3 A4:2 C5:1 D5:3 F5:2 E5:1 D5:3 Bb4:2 D5:1 C5:3 E5:2 G5:1 A5:3 F5:2 A5:1 A5:2 F5:1 D5:3 F5:2 D5:1 Bb4:3 C5:2 E5:1 G5:3 r:24 F5:3 C5:2 A4:1 D5:2 F5:1 A5:3 F5:2 D5:1 Bb4:3 E5:2 G5:1 C5:3"
finish bgm-3 "$work/t3b.wav" "$work/t3c.wav" "$work/t3m.wav"
