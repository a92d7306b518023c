#!/usr/bin/env bash
# check_weak_symbols.sh PROGRAM BUILD_DIR
#
# Fails when PROGRAM links a weak definition made by our own code: each of
# our functions and objects is defined once, for real, so that no second
# definition can silently take its place at link time (or lose to it).
#
# "Our own" weak definitions are those our objects make weak by attribute:
# inline functions and template instances are weak too, but the compiler
# puts each in a section of its own (.text.NAME), while an attributed weak
# definition sits in the plain .text/.data/.bss/.rodata. Test objects
# (BUILD_DIR/tests) are left out: their fakes are strong on purpose.
set -euo pipefail
prog=$1 build=$2
name=$(basename "$prog")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The objects the build knows now (not ones left over from removed sources).
if [ -f "$build/build.ninja" ] && command -v ninja >/dev/null; then
  ninja -C "$build" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p' |
    grep -v '^tests/' | sed "s|^|$build/|" | sort -u >"$tmp/objs.all"
else
  find "$build" -name '*.o' -not -path "$build/tests/*" | sort >"$tmp/objs.all"
fi
while read -r o; do [ -f "$o" ] && echo "$o"; done <"$tmp/objs.all" >"$tmp/objs"
[ -s "$tmp/objs" ] || { echo "no object files under $build"; exit 1; }

# Weak by attribute in our objects.
xargs objdump -t <"$tmp/objs" 2>/dev/null |
  awk '$2 == "w" && ($4 ~ /^\.(text|data|bss|rodata)$/ || $3 ~ /^\.(text|data|bss|rodata)$/) {print $NF}' |
  sort -u >"$tmp/ours_weak"

# Those the program links.
nm --defined-only "$prog" | awk '$2 ~ /^[WV]$/ {print $3}' | sort -u |
  comm -12 - "$tmp/ours_weak" >"$tmp/prog_weak"

if [ -s "$tmp/prog_weak" ]; then
  echo "$name: weak definitions of our own code are linked:"
  c++filt <"$tmp/prog_weak" | sed 's/^/    /'
  exit 1
fi
echo "$name: no weak definition of our own code"
