"""The benchmark report: each section of docs/benchmarks.md and each block of
figures in the README and the docs pages, rendered from the raw results that
one run of scripts/bench.sh keeps in bench/results/."""
