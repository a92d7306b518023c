#!/usr/bin/env bash
# check_weak_symbols.sh PROGRAM LIST BUILD_DIR [OTHER_EDITION_REGEX [SCOPE]]
#
# Compares the weak symbols our own code defines in PROGRAM (the stand-ins of
# parts not built yet) with the committed LIST, and fails when one of them
# has a strong definition in any of our objects: the part it stands for is
# built, so the stand-in must go (or the real definition is losing to it).
#
# "Our own" weak symbols are those our objects define weak by attribute:
# inline functions and template instances are weak too, but the compiler
# puts each in a section of its own (.text.NAME), while an attributed weak
# definition sits in the plain .text/.data/.bss. Test objects (BUILD_DIR/tests)
# are left out: their fakes define stand-ins strongly on purpose.
# The two editions of the controller (apmgrd, apcloudd) define the same
# names; OTHER_EDITION_REGEX (grep -E, on paths relative to BUILD_DIR) leaves
# out the other edition's objects.
#
# SCOPE (a path under BUILD_DIR, e.g. cbb/ac_wtpv2/apremoted/) limits where a
# real definition is looked for: a program whose Parts reuse names that
# another program defines for itself (apremoted's sqlite_init) looks only
# among its own objects.
set -euo pipefail
prog=$1 list=$2 build=$3 other=${4:-} scope=${5:-}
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
if [ -n "$other" ]; then
  grep -vE "^$build/($other)" "$tmp/objs.all" >"$tmp/objs.mine" || true
  mv "$tmp/objs.mine" "$tmp/objs.all"
fi
while read -r o; do [ -f "$o" ] && echo "$o"; done <"$tmp/objs.all" >"$tmp/objs"
[ -s "$tmp/objs" ] || { echo "no object files under $build"; exit 1; }

# Weak by attribute in our objects; strong global definitions with the object.
xargs objdump -t <"$tmp/objs" 2>/dev/null |
  awk '$2 == "w" && ($4 ~ /^\.(text|data|bss|rodata)$/ || $3 ~ /^\.(text|data|bss|rodata)$/) {print $NF}' |
  sort -u >"$tmp/ours_weak"
grep -F "$build/$scope" "$tmp/objs" >"$tmp/objs.scope" || true
xargs -r nm -A --defined-only <"$tmp/objs.scope" 2>/dev/null |
  awk '$2 ~ /^[TDBR]$/ {sub(/:[^:]*$/, "", $1); print $3, $1}' | sort -u >"$tmp/strong"

# The program's weak definitions that are ours.
nm --defined-only "$prog" | awk '$2 ~ /^[WV]$/ {print $3}' | sort -u |
  comm -12 - "$tmp/ours_weak" >"$tmp/prog_weak"

fail=0
# A stand-in whose part exists.
while read -r sym; do
  if grep -qF "$sym " "$tmp/strong" && awk -v s="$sym" '$1 == s {f = 1} END {exit !f}' "$tmp/strong"; then
    echo "$name: stand-in $(echo "$sym" | c++filt) is still linked, but a real definition exists:"
    awk -v s="$sym" '$1 == s {print "    " $2}' "$tmp/strong" | sed "s|$build/||"
    fail=1
  fi
done <"$tmp/prog_weak"

# The set against the committed list (demangled, one a line).
c++filt <"$tmp/prog_weak" | LC_ALL=C sort >"$tmp/actual"
sed '/^#/d; /^$/d' "$list" | LC_ALL=C sort >"$tmp/expected"
if ! diff -u "$tmp/expected" "$tmp/actual" >"$tmp/diff"; then
  echo "$name: weak symbols differ from $list (- listed, + linked):"
  tail -n +3 "$tmp/diff" | grep '^[-+]'
  fail=1
fi

[ $fail -eq 0 ] && echo "$name: $(wc -l <"$tmp/actual") stand-ins, as listed"
exit $fail
