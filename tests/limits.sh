# Sourced by the shell tests: the limits on what they start, so that a fault fails the
# test in seconds, saying what went wrong, instead of filling the disk or holding the run
# until ctest's own limit kills it without a word.
#
# No file past 256 MiB (as bash counts ulimit -f, in KiB; 128 MiB in a POSIX shell, which
# counts 512-byte blocks), far above the few kilobytes any of these tests writes: a
# program that writes on and on fails with "File too large". The limit is kept across
# exec and a change of user, by everything the test starts.
ulimit -f 262144

# The test's own standard error, for a word on a hang even where the command's output is
# being captured.
exec 3>&2

# Runs a command that the test waits for, stopped (with all it started) when it has not
# ended in 30 s: each of these takes well under a second, even under an emulator.
bounded() {
  bounded_status=0
  timeout --kill-after=5 30 "$@" 3>&- || bounded_status=$?
  [ "$bounded_status" != 124 ] || echo "FAILED: still running after 30 s, stopped: $*" >&3
  return "$bounded_status"
}
