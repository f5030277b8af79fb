#!/usr/bin/env bash
# `zeb xml check`, `canon` and `events` beside the command-line peers, on the same files in the same run and
# on one core: check beside `xmlwf` and `xmllint --stream --noout`, canon beside `xmlwf -d`, events beside
# `xmlwf -m`. Each row gives the median wall time and the median CPU time (user + system) of the runs and the
# peak resident memory (GNU time's maximum RSS), and each zeb row its ratios to the peer and whether the goal
# is met. The goal is judged on CPU time: on a machine that other work keeps busy the wall time also counts
# the waits for the core, which are not the tool's; on an idle machine the two agree.
#   check   at most xmlwf's time and under 32 MiB whatever the size
#   canon   at most `xmlwf -d`'s time        events  at most `xmlwf -m`'s time
# The runs alternate between the tools, so a busy machine slows each of them alike. zeb processes namespaces,
# xmlwf only with -n: the goal is set against plain xmlwf, the -n row is shown beside it.
#
#   bench/tool_bench.sh [--zeb BUILD_DIR] [--runs N] [--quick] [--cpu N] [--data DIR] [--out DIR]
#     --zeb    a build tree holding bin/zeb and modules/ (default build/bench)
#     --runs   runs per tool and document (default 3; --quick: 1)
#     --cpu    the core every run is pinned to (default 0)
#     --data   where the documents are made and kept for the next run (default BUILD_DIR/tool-data)
#     --out    where canon and events write (default /dev/shm when writable, else TMPDIR); each output is
#              removed after its run
#
# The documents: corpus-80mb.xml, fourteen copies of the SCAP data stream of package ssg-debian (5.9 MB, a
# real document with 27 namespaces) under one element, 82 MB; multistatus-300mb.xml, a generated WebDAV
# multistatus of 645 000 responses (hrefs, six properties, names with non-ASCII letters, 300 MB).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/bench runs=3 cpu=0 data="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --zeb) build=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --quick) runs=1; shift ;;
    --cpu) cpu=$2; shift 2 ;;
    --data) data=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "tool_bench: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case "$runs" in ''|*[!0-9]*|0) echo "tool_bench: --runs must be a number of at least 1" >&2; exit 2 ;; esac
zeb=$build/bin/zeb
case "$build" in
  /*) export ZEB_MODULE_PATH=$build/modules ;;
  *) export ZEB_MODULE_PATH=$PWD/$build/modules ;;
esac
[ -x "$zeb" ] || { echo "tool_bench: $zeb is not built (scripts/bench builds it)" >&2; exit 1; }
for tool in xmlwf xmllint taskset /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "tool_bench: $tool is missing (scripts/setup --bench-data)" >&2; exit 1; }
done
ssg=/usr/share/xml/scap/ssg/content/ssg-debian11-ds.xml
[ -r "$ssg" ] || { echo "tool_bench: $ssg is missing (scripts/setup --bench-data)" >&2; exit 1; }

data=${data:-$build/tool-data}
mkdir -p "$data"
if [ -z "$out" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then out=/dev/shm; else out=${TMPDIR:-/tmp}; fi
fi
work=$(mktemp -d "$out/zeb-tool-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
trap 'exit 130' INT TERM

# ---- the documents (made once; a partial one never survives: written beside and renamed)
corpus=$data/corpus-80mb.xml
if [ ! -s "$corpus" ]; then
  echo "making $corpus" >&2
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<corpus>'
    for _ in $(seq 14); do sed '1{/^<?xml/d}' "$ssg"; done
    echo '</corpus>'
  } >"$corpus.part"
  mv -- "$corpus.part" "$corpus"
fi
multistatus=$data/multistatus-300mb.xml
if [ ! -s "$multistatus" ]; then
  echo "making $multistatus" >&2
  python3 - "$multistatus.part" <<'EOF'
import sys
names = ["Bericht", "résumé", "Überblick", "naïve", "Ångström", "données", "tiếng-việt", "report"]
kinds = ["text/plain", "application/xml", "image/png", "application/octet-stream"]
with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as f:
    f.write('<?xml version="1.0" encoding="utf-8"?>\n'
            '<D:multistatus xmlns:D="DAV:" xmlns:z="http://example.org/ns/zeb-bench">\n')
    out = []
    for i in range(645000):
        name = names[i % len(names)]
        coll = i % 17 == 0
        out.append(
            '<D:response><D:href>/dav/projects/p%d/%s-%d%s</D:href>'
            '<D:propstat><D:prop>'
            '<D:displayname>%s &amp; %d</D:displayname>'
            '<D:getcontentlength>%d</D:getcontentlength>'
            '<D:getlastmodified>Thu, %02d Dec 2026 %02d:%02d:%02d GMT</D:getlastmodified>'
            '<D:getcontenttype>%s</D:getcontenttype>'
            '<D:resourcetype>%s</D:resourcetype>'
            '<z:owner id="u%d" rank="%d">team &lt;%d&gt;</z:owner>'
            '</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n'
            % (i // 1000, name, i, "/" if coll else ".txt", name, i, (i * 7919) % 10000000,
               1 + i % 28, i % 24, i % 60, (i * 7) % 60, kinds[i % len(kinds)],
               "<D:collection/>" if coll else "", i % 977, i % 5, i % 31))
        if len(out) == 4096:
            f.write("".join(out))
            out = []
    f.write("".join(out))
    f.write("</D:multistatus>\n")
EOF
  mv -- "$multistatus.part" "$multistatus"
fi

# ---- one timed run: prints "WALL CPU KIB" (wall and CPU seconds, peak resident memory) of COMMAND pinned to
# the core
measure() {
  local rss start end
  start=$(date +%s.%N)
  if ! taskset -c "$cpu" /usr/bin/time -f '%M %U %S' -o "$work/rss" "$@" >/dev/null 2>"$work/stderr"; then
    echo "tool_bench: failed: $* ($(head -c 300 "$work/stderr"))" >&2
    exit 1
  fi
  end=$(date +%s.%N)
  rss=$(tail -n 1 "$work/rss")
  echo "$start $end $rss" | awk '{ printf "%.3f %.2f %d\n", $2 - $1, $4 + $5, $3 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run LABEL COMMAND...: the command with @OUT@ standing for a fresh output path under $work
declare -A seconds cpus kib
run() {
  local label=$1 i args=() a line wall cpu_s
  shift
  for a in "$@"; do args+=("${a//@OUT@/$work/out}"); done
  rm -rf -- "$work/out" && mkdir -p "$work/out"
  line=$(measure "${args[@]}")
  rm -rf -- "$work/out"
  read -r wall cpu_s i <<<"$line"
  seconds[$label]+="$wall "
  cpus[$label]+="$cpu_s "
  if [ -z "${kib[$label]:-}" ] || [ "$i" -gt "${kib[$label]}" ]; then kib[$label]=$i; fi
}

printf '\non core %s, %s run(s) each, medians; CPU = user + system; peak RSS from GNU time; %s\n' \
  "$cpu" "$runs" "$("$zeb" --version 2>/dev/null | head -n 1)"
printf '%-22s %-7s %-31s %8s %8s %8s %6s %6s  %s\n' document command tool wall-s cpu-s MiB wall-r cpu-r goal
for doc in "$corpus" "$multistatus"; do
  base=$(basename "$doc")
  size=$(stat -c %s "$doc")
  cat -- "$doc" >/dev/null   # the file in the page cache for every tool alike
  seconds=() cpus=() kib=()
  for _ in $(seq "$runs"); do
    run zeb-check "$zeb" xml check "$doc"
    run xmlwf "xmlwf" "$doc"
    run xmlwf-n "xmlwf" -n "$doc"
    run xmllint "xmllint" --stream --noout "$doc"
    run zeb-canon "$zeb" xml canon -o @OUT@/canon.xml "$doc"
    run xmlwf-d "xmlwf" -d @OUT@ "$doc"
    run zeb-events "$zeb" xml events -o @OUT@/events.txt "$doc"
    run xmlwf-m "xmlwf" -m -d @OUT@ "$doc"
  done
  # canon and xmlwf -d must agree byte for byte (checked once, outside the timings)
  mkdir -p "$work/cmp"
  "$zeb" xml canon -o "$work/cmp/zeb.xml" "$doc"
  xmlwf -d "$work/cmp" "$doc"
  same=differ
  cmp -s "$work/cmp/zeb.xml" "$work/cmp/$base" && same=identical
  rm -rf -- "$work/cmp"

  med() { printf '%s\n' ${seconds[$1]} | median; }
  medcpu() { printf '%s\n' ${cpus[$1]} | median; }
  mib() { awk -v k="${kib[$1]}" 'BEGIN { printf "%.1f", k / 1024 }'; }
  row() { # LABEL COMMAND TOOL [PEER GOAL-KIND]
    local s c ratio="" cratio="" goal=""
    s=$(med "$1") c=$(medcpu "$1")
    if [ -n "${4:-}" ]; then
      ratio=$(awk -v a="$s" -v b="$(med "$4")" 'BEGIN { printf "%.2f", a / b }')
      cratio=$(awk -v a="$c" -v b="$(medcpu "$4")" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
      goal=$(awk -v r="$cratio" -v k="${kib[$1]}" -v kind="$5" 'BEGIN {
        ok = r <= 1.0; if (kind == "check") ok = ok && k < 32 * 1024; print ok ? "met" : "NOT met" }')
    fi
    printf '%-22s %-7s %-31s %8.3f %8.2f %8s %6s %6s  %s\n' "$base" "$2" "$3" "$s" "$c" "$(mib "$1")" "$ratio" \
      "$cratio" "$goal"
  }
  echo "-- $base: $(awk -v s="$size" 'BEGIN { printf "%.1f MB", s / 1e6 }'); canon $same to xmlwf -d"
  row zeb-check check "zeb xml check" xmlwf check
  row xmlwf check "xmlwf"
  row xmlwf-n check "xmlwf -n (namespaces as zeb)"
  row xmllint check "xmllint --stream --noout"
  row zeb-canon canon "zeb xml canon" xmlwf-d canon
  row xmlwf-d canon "xmlwf -d"
  row zeb-events events "zeb xml events" xmlwf-m events
  row xmlwf-m events "xmlwf -m"
done
