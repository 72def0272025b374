#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer, replays every kept input of
# tests/fuzz/corpus/<target> as a regression test, then fuzzes for a short while from that
# corpus. An input that crashes is written to the build folder; keep it by copying it into
# tests/fuzz/corpus/<target>/ (named crash-<what>) so that every later run replays it.
# Targets: rpc_frame (the RPC frames a client sends), xml_collection (the collection files'
# loaders), hive (the registry's hive files). The targets share their objects, which ninja
# keeps in the build folder and builds again only when a source or header changed.
# Usage: run_fuzz.sh <source folder> <build folder> <target> [seconds]
set -euo pipefail
src=$1
out=$2
target=$3
seconds=${4:-20}
cxx=${QV_FUZZ_CXX:-clang++}
command -v "$cxx" >/dev/null || { echo "run_fuzz: $cxx is not installed (scripts/bootstrap installs clang)"; exit 1; }
command -v ninja >/dev/null || { echo "run_fuzz: ninja is not installed"; exit 1; }

# What each target is made of: its own file, the folders of the layers it reads through,
# single files, and the libraries to link.
sources() {
  case $1 in
    rpc_frame) echo tests/fuzz/rpc_frame_fuzz.cpp common/rpc/ProtectionService.cpp \
                 platform/base platform/files platform/sync platform/rpc ;;
    xml_collection) echo tests/fuzz/xml_collection_fuzz.cpp common/collections common/model \
                      common/log common/util platform/base platform/files platform/sync \
                      platform/process platform/registry ;;
    hive) echo tests/fuzz/hive_fuzz.cpp platform/base platform/files platform/sync \
            platform/process platform/registry ;;
    *) return 1 ;;
  esac
}
libraries() {
  case $1 in
    rpc_frame) echo -lssl -lcrypto ;;
    xml_collection) echo -lpugixml -lsqlite3 ;;
    hive) echo -lsqlite3 ;;
  esac
}
max_len() {
  case $1 in
    hive) echo 65536 ;;
    *) echo 4096 ;;
  esac
}
sources "$target" >/dev/null || { echo "run_fuzz: no target '$target'"; exit 1; }

mkdir -p "$out"
# One build file for every target, written anew only when it changes.
{
  echo "flags = -std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I$src"
  echo "rule cxx"
  echo "  command = $cxx \$flags -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "rule link"
  echo "  command = $cxx -fsanitize=fuzzer,address,undefined \$in \$libs -lpthread -o \$out"
  declare -A compiled=()
  for t in rpc_frame xml_collection hive; do
    objects=()
    for s in $(sources "$t"); do
      if [ -d "$src/$s" ]; then files=("$src/$s"/*.cpp); else files=("$src/$s"); fi
      for f in "${files[@]}"; do
        o="obj/${f#"$src"/}"
        o="${o%.cpp}.o"
        if [ -z "${compiled[$o]:-}" ]; then
          echo "build $o: cxx $f"
          compiled[$o]=1
        fi
        objects+=("$o")
      done
    done
    echo "build ${t}_fuzz: link ${objects[*]}"
    echo "  libs = $(libraries "$t")"
  done
} > "$out/build.ninja.$$"
# Tests of several targets run at once: one builds at a time.
exec 9>"$out/.build.lock"
flock 9
if ! cmp -s "$out/build.ninja.$$" "$out/build.ninja" 2>/dev/null; then
  mv "$out/build.ninja.$$" "$out/build.ninja"
else
  rm -f "$out/build.ninja.$$"
fi
echo "run_fuzz: building ${target}_fuzz"
ninja -C "$out" -j "${QV_FUZZ_JOBS:-4}" "${target}_fuzz"
flock -u 9
exec 9>&-

bin=$out/${target}_fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1
corpus=$src/tests/fuzz/corpus/$target
echo "run_fuzz: replaying $(ls "$corpus" | wc -l) kept inputs"
"$bin" -runs=0 "$corpus"/*
work=$out/corpus/$target
mkdir -p "$work"
echo "run_fuzz: fuzzing for ${seconds} s"
"$bin" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/$target-" -print_final_stats=1 "$work" "$corpus"
echo "run_fuzz: 1 passed, 0 failed"
