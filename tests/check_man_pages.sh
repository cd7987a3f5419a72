#!/usr/bin/env bash
# The manual pages against the programs as built, as packaging/check-package checks them in the
# package (docs/man/check): the build is installed into a folder of this run's own, under DESTDIR,
# so nothing lands on the machine. Skipped (77) where man or groff is missing.
# Usage: check_man_pages.sh CMAKE BUILD_DIR INSTALL_PREFIX
set -euo pipefail
cmake=${1:?} build=${2:?} prefix=${3:?}
if ! command -v man >/dev/null || ! command -v groff >/dev/null; then
    echo "SKIP: the check needs man and groff"
    exit 77
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" >/dev/null
bash "$(dirname "$0")/../docs/man/check" "$root$prefix"
