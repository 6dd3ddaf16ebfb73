# Reading a search's figures in a path test: the JSON Lines of lumotx
# --results, with the tools of a plain shell. Sourced.

# The number of JSON field <name> in <line>.
field() { sed -n "s/.*\"$1\":\([-0-9.e+]*\).*/\1/p" <<<"$2"; }
# Whether <value> lies within <low> and <high>.
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }
# Whether <value> lies within <share> of <truth>.
near() { awk -v v="$1" -v t="$2" -v p="$3" 'BEGIN { exit !(v >= (1 - p) * t && v <= (1 + p) * t) }'; }
# A search's summary line in a few words: its trials, largest whole bursts,
# implied buffer and frame rate.
summary_figures() {
  local whole
  whole=$(sed -n 's/.*"largest_whole_datagrams":{\([^}]*\)}.*/\1/p' <<<"$1")
  echo "$(field trials "$1") trials; largest whole {${whole:-none}};" \
    "implied buffer $(field implied_buffer_datagrams "$1") datagrams;" \
    "frame rate $(field bottleneck_frame_bits_per_second "$1") bit/s"
}
