#!/usr/bin/env bash
# time budget: 300 s
# The docs site: mkdocs.yml's pages built with MkDocs in strict mode, so that
# a link to a missing page or heading, or a page left out of the navigation,
# fails; then the README and the pages checked against the tree (the blocks
# that show files, options, CI suites, layout, the README's links). MkDocs is
# pinned, so that a new release's warnings do not fail a run that changed
# nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
install_packages python3 python3-venv cmake
venv="$PWD/build-venvs/docs"
rm -rf "$venv"
python3 -m venv "$venv"
"$venv/bin/pip" install --quiet --disable-pip-version-check mkdocs==1.6.1
site="$(mktemp -d)"
on_exit "rm -rf '$site'"
"$venv/bin/mkdocs" build --strict --site-dir "$site"
cmake -DROOT="$PWD" -P tests/readme_check.cmake
