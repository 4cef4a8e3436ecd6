#!/usr/bin/env bash
# The software device against the plain OpenGL program on Mesa's llvmpipe,
# both offscreen (no display needed): the logo scene at 1024x768x32, high
# detail, 12,608 triangles. For each thread count (the software device's
# --threads, llvmpipe's LP_NUM_THREADS) the two run in alternating rounds,
# so that drift of the machine's load hits both alike; each round is one
# process of each. It prints every round, then per thread count the median,
# smallest and largest frame rate of each, the ratio of the medians and the
# load average before and after.
#
#   bench/soft_vs_plain.sh [ROUNDS] [THREADS...]    (default 5 rounds; 1 2 4 8 all)
# SOFT_RES and SOFT_BPP pick another mode (default 1024x768, 32).
set -euo pipefail

rounds="${1:-5}"
shift || true
threads=("$@")
((${#threads[@]})) || threads=(1 2 4 8 all)
res="${SOFT_RES:-1024x768}"
bpp="${SOFT_BPP:-32}"
bench=soft_vs_plain
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"
bench_built fenwold-bench gl-plain-bench
all="$(nproc)"

soft() {  # $1 threads
  "$benches/fenwold-bench" --device rgb --res "$res" --bpp "$bpp" --detail hi --threads "$1" \
    --frames 600 2>/dev/null | awk '/^rgb / { for (i = 1; i < NF; i++) if ($(i + 1) == "fps") { print $i; exit } }'
}

plain() {  # $1 threads
  SDL_VIDEODRIVER=offscreen LP_NUM_THREADS="$1" "$benches/gl-plain-bench" --offscreen 300 --res "$res" \
    2>/dev/null | awk '/^offscreen/ { print $(NF - 1) }'
}

summary=()
for t in "${threads[@]}"; do
  n="$t"
  [[ "$t" == all ]] && n="$all"
  load_before="$(cut -d' ' -f1 /proc/loadavg)"
  s_rates=() p_rates=()
  for ((r = 1; r <= rounds; r++)); do
    s="$(soft "$n")"
    p="$(plain "$n")"
    s_rates+=("${s:--}")
    p_rates+=("${p:--}")
    echo "$n threads round $r: software ${s:--}, plain GL ${p:--} ($(cut -d' ' -f1 /proc/loadavg))" >&2
  done
  read -r sm smin smax <<<"$(stats "${s_rates[@]}")"
  read -r pm pmin pmax <<<"$(stats "${p_rates[@]}")"
  summary+=("| $n | $rounds | $sm ($smin-$smax) | $pm ($pmin-$pmax) | $(ratio "$sm" "$pm") | $load_before / $(cut -d' ' -f1 /proc/loadavg) |")
done

echo
echo "${res}x$bpp high detail, offscreen"
echo "| threads | rounds | software device fps | plain GL fps | software / plain | load before / after |"
echo "|---|---|---|---|---|---|"
for line in "${summary[@]}"; do echo "$line"; done
