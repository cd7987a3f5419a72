#!/usr/bin/env bash
# Runs a test program, and every program it starts, with a /run/lock of its own (a tmpfs in a
# mount namespace of its own), so that no lock file on the machine stands in its way: a lock that
# a killed program left for a pty's number names a process id that may have gone to another
# process since, and a port that is locked so cannot be opened. Where that cannot be done (not
# root, no mount namespaces), the program runs with the machine's /run/lock, and says so.
# Usage: private_locks.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash -c '
        mount -t tmpfs -o mode=1777,nosuid,nodev,noexec tmpfs /run/lock ||
            echo "private_locks.sh: the test uses the machine'\''s /run/lock" >&2
        exec "$@"' private_locks.sh "$@"
fi
echo "private_locks.sh: not root or no mount namespace: the test uses the machine's /run/lock" >&2
exec "$@"
