#!/bin/sh
# Ctrl-C cancels a long call: octave-cli runs equilibrate on a structurally singular matrix that
# takes minutes (every unmatched row's search explores the whole pattern), receives SIGINT once
# the call has started, and must end soon after, having run its unwind_protect cleanup and
# nothing after the call.
#   interrupt.sh OCTAVE_CLI PACKAGE_DIR SCRATCH_DIR
set -u
octave=$1
package=$2
scratch=$3
mkdir -p "$scratch"
out="$scratch/interrupt.out"
rm -f "$out"

"$octave" --no-gui --norc --quiet --no-history --path "$package" --eval '
  rand ("seed", 1);
  n = 40000; m = n / 2;
  A = sprand (n, m, 4 / m) + sparse (1:n, mod (0:n-1, m) + 1, 1, n, m);
  A = [A, sparse(n, n - m)];
  warning ("off", "luprep:singular");
  unwind_protect
    printf ("calling\n"); fflush (stdout);
    [P, R, C] = equilibrate (A);
    printf ("returned\n");
  unwind_protect_cleanup
    printf ("cleanup\n"); fflush (stdout);
  end_unwind_protect' >"$out" 2>&1 &
pid=$!

# wait for the call to start (generating the matrix takes well under a second)
i=0
while ! grep -q calling "$out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then echo "the call did not start"; kill -KILL $pid; exit 1; fi
    sleep 0.1
done
sleep 1
kill -INT $pid

# the call stops at its next progress report (about every 100 ms): allow 30 s
i=0
while kill -0 $pid 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 300 ]; then echo "not interrupted within 30 s"; kill -KILL $pid; exit 1; fi
    sleep 0.1
done
wait $pid
cat "$out"
if grep -q returned "$out" || ! grep -q cleanup "$out"; then
    echo "expected the call to be interrupted and the cleanup to run"
    exit 1
fi
echo "interrupted after about $((i / 10)) s"
