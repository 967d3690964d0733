#!/usr/bin/env bash
# time budget: 900 s
# s390x Linux, a big-endian machine: the module, the batch engine and their
# tests cross-built (headless) and run under qemu-s390x, the golden trace and
# the batch trace byte for byte as on x86-64, so that no byte order hides in
# the engines or in the files they read and write. The x87 engine's replay
# files replay there too, with Debian's zlib of s390x unpacked for it.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
. .ci/qemu_suite.sh
qemu_suite s390x 600 s390x unpacked
