# The options the comparison scripts share: -n RUNS, -B BUILD_DIR,
# -w WORK_DIR, where the script takes sizes -s "SIZES", and where it repeats
# its rounds -r SETS. The caller sets runs, build, work (and sizes, sets) to
# its defaults and usage to its usage line,
# then: bench_options "n:B:w:s:" "$@"
bench_options() {
  local letters=$1 opt OPTIND=1
  shift
  while getopts "$letters" opt; do
    case $opt in
      n) runs=$OPTARG ;;
      B) build=$OPTARG ;;
      w) work=$OPTARG ;;
      s) sizes=$OPTARG ;;
      r) sets=$OPTARG ;;
      *) echo "usage: $usage" >&2; exit 2 ;;
    esac
  done
  [ "$runs" -ge 1 ] || { echo "runs must be at least 1" >&2; exit 2; }
}
