#!/usr/bin/env bash
# The program's entry must start without the toolkit: it decodes the photo
# named on its command line while the window module and the toolkit load.
# Usage: entry_check.sh PATH-TO-vadrelle
set -uo pipefail
prog=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Linked against no toolkit library: they come with the window module.
if ldd "$prog" | grep -q 'libQt6'; then
  fail "the entry links the toolkit: $(ldd "$prog" | grep -o 'libQt6[A-Za-z]*' | tr '\n' ' ')"
fi

# The informational options answer without loading the module at all.
loaded=$(LD_DEBUG=files "$prog" --version 2>&1 >/dev/null | grep -c 'vadrelle-window\|libQt6')
[[ $loaded == 0 ]] || fail "--version loaded the window module or the toolkit"
[[ $("$prog" --version) == "vadrelle "* ]] || fail "--version printed '$("$prog" --version)'"

# A program copied away from its module says so and fails; it never crashes.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$prog" "$scratch/vadrelle"
out=$("$scratch/vadrelle" "$scratch/none.png" 2>&1)
rc=$?
[[ $rc == 1 ]] || fail "without its module the program exited with $rc"
[[ $out == *"cannot load"*"vadrelle-window.so"* ]] || fail "without its module the program said: $out"

((failures == 0)) || exit 1
echo "entry checks passed"
