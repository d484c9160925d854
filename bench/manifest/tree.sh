# shellcheck shell=bash
# Shared by the comparison benchmarks (sourced): a generated release tree with its manifest,
# and md5sum over it.

# make_tree WORK FILES TOTAL_MB: writes WORK/Tree (FILES files of random bytes, TOTAL_MB MB in
# all, spread over 50 folders), WORK/files.txt (their paths from WORK, sorted) and the manifest
# WORK/directory.txt, whose signatures come from md5sum itself.
make_tree() {
  local work=$1 files=$2 total_mb=$3
  local tree="$work/Tree" size i f d kb
  mkdir -p "$tree"
  # One stream of random bytes cut into equal files.
  size=$((total_mb * 1000 * 1000 / files))
  head -c $((size * files)) /dev/urandom | split -b "$size" -d -a 5 - "$work/piece"
  i=0
  for f in "$work"/piece*; do
    d="$tree/folder $((i % 50))"
    mkdir -p "$d"
    mv "$f" "$d/file $i.dat"
    i=$((i + 1))
  done
  (cd "$work" && find Tree -type f | sort) >"$work/files.txt"
  (cd "$work" && tr '\n' '\0' <files.txt | xargs -0 md5sum) >"$work/sums.txt"
  kb=$(((size + 999) / 1000))
  {
    printf 'I\n810 version\nINSTALLER\n'
    awk -v kb="$kb" '{ sig = $1; sub(/^[0-9a-f]+  /, ""); printf "FILE 0 0 1 %d %d %s %s\n", kb, kb, sig, $0 }' \
      "$work/sums.txt"
  } >"$work/directory.txt"
  cat "$tree"/*/* >/dev/null # into the page cache
}

# md5sum_best WORK RUNS: the best time in nanoseconds of md5sum over every file of WORK/files.txt.
md5sum_best() {
  local work=$1 runs=$2 best="" start end ns
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    (cd "$work" && tr '\n' '\0' <files.txt | xargs -0 md5sum >/dev/null)
    end=$(date +%s%N)
    ns=$((end - start))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  echo "$best"
}
