#!/usr/bin/env bash
# Builds the RPC frame fuzz target with clang's libFuzzer, replays every kept input of
# tests/fuzz/corpus/rpc_frame as a regression test, then fuzzes for a short while from that
# corpus. An input that crashes is written to the build folder; keep it by copying it into
# tests/fuzz/corpus/rpc_frame/ (named crash-<what>) so that every later run replays it.
# Usage: run_fuzz.sh <source folder> <build folder> [seconds]
set -euo pipefail
src=$1
out=$2
seconds=${3:-20}
cxx=${QV_FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "run_fuzz: $cxx is not installed (scripts/bootstrap installs clang)"; exit 1; }
mkdir -p "$out"
bin=$out/rpc_frame_fuzz
sources=("$src/tests/fuzz/rpc_frame_fuzz.cpp" "$src/common/rpc/ProtectionService.cpp"
         "$src"/platform/base/*.cpp "$src"/platform/files/*.cpp "$src"/platform/sync/*.cpp
         "$src"/platform/rpc/*.cpp)
stale=0
[ -x "$bin" ] || stale=1
for f in "${sources[@]}" "$src"/platform/rpc/*.h "$src"/common/rpc/*.h; do
  [ "$f" -nt "$bin" ] && stale=1
done
if [ $stale = 1 ]; then
  echo "run_fuzz: building $bin"
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" "${sources[@]}" -lssl -lcrypto -lpthread -o "$bin.tmp"
  mv "$bin.tmp" "$bin"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1
corpus=$src/tests/fuzz/corpus/rpc_frame
echo "run_fuzz: replaying $(ls "$corpus" | wc -l) kept inputs"
"$bin" -runs=0 "$corpus"/*
work=$out/corpus
mkdir -p "$work"
echo "run_fuzz: fuzzing for ${seconds} s"
"$bin" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$work" "$corpus"
echo "run_fuzz: 1 passed, 0 failed"
