# Sourced at the top of every benchmark driver: the first time through, the driver starts
# again under bench/lib/record.mjs, which passes its output through and keeps a record of the
# run under bench/results/ (see bench/README.md, "Running and records").
#   . "$(dirname "$0")/../lib/record.sh"
if [ -z "${KIVO_BENCH_RECORDING:-}" ] && [ "${KIVO_BENCH_RECORD:-file}" != off ]; then
  KIVO_BENCH_RECORDING=1
  export KIVO_BENCH_RECORDING
  exec node "$(cd "$(dirname "$0")" && pwd)/$(
    # the path from the driver's folder to bench/lib
    if [ -f "$(dirname "$0")/lib/record.mjs" ]; then echo lib; else echo ../lib; fi
  )/record.mjs" "$0" "$@"
fi
