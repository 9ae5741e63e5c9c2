#!/usr/bin/env bash
# The benchmarks, in one command:
#
#   bench/run.sh            the full bench (a few minutes, at most 15)
#   bench/run.sh --smoke    a few seconds per workload, to see that it runs
#
# It builds a release binary into build/bench-release, starts Palaverix and
# nginx (one worker, access log off) on free loopback ports, each with a
# configuration of its own in a temporary directory, runs the workloads with
# the two servers measured alternately, and prints one Markdown table of the
# medians over several rounds. Each ratio is the median of the per-round
# ratios.
#
# Options:
#   --smoke            short version: one round, small counts
#   --rounds N         rounds per compared workload (full: 5)
#   --binary PATH      use this palaverix binary instead of building one
#   --chatload PATH    use this load generator instead of building one
#   --only LIST        run only these workloads, e.g. --only 1,2 (1 login page,
#                      2 chat, 3 scaling, 4 memory, 5 idle)
#   --keep             keep the temporary directory (logs, settings, figures)
#
# It exits non-zero only when a workload could not run at all; figures that
# miss a goal are shown in the table, not treated as failures.

set -uo pipefail
umask 022   # nginx's worker may run as another user and must read its files

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")

SMOKE=0
ROUNDS=""
BINARY=""
CHATLOAD=""
KEEP=0
ONLY="1,2,3,4,5"
ARGS=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) SMOKE=1 ;;
    --rounds) ROUNDS=$2; shift ;;
    --binary) BINARY=$2; shift ;;
    --chatload) CHATLOAD=$2; shift ;;
    --only) ONLY=$2; shift ;;
    --keep) KEEP=1 ;;
    -h|--help) sed -n '2,24p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

# The whole run ends by itself: the full bench within 15 minutes, the smoke
# run within the five minutes its test allows.
if [ -z "${PALAVERIX_BENCH_GUARDED:-}" ]; then
  limit=$([ "$SMOKE" = 1 ] && echo 270 || echo 870)
  PALAVERIX_BENCH_GUARDED=1 exec timeout -k 15 "$limit" bash "${BASH_SOURCE[0]}" "${ARGS[@]}"
fi

# ---------------------------------------------------------------------------
# Sizes of the run.

if [ "$SMOKE" = 1 ]; then
  ROUNDS=${ROUNDS:-1}
  AB_SECONDS=1          # ab -t per login-page run
  CHAT_SECONDS=1        # measured seconds per chat run
  CHAT_WARMUP=2         # first chat run, fills the histories
  SCALE_SECONDS=1
  SCALE_COUNTS="10 100 300"
  MEM_VISITORS=300
  CHAT_VISITORS=198     # two forums of 99
  CHAT_FORUMS=2
  IDLE_SECONDS=6
else
  ROUNDS=${ROUNDS:-5}
  AB_SECONDS=4
  CHAT_SECONDS=6
  CHAT_WARMUP=6
  SCALE_SECONDS=4
  SCALE_COUNTS="10 100 1000 9900"
  MEM_VISITORS=9900
  CHAT_VISITORS=990     # ten forums of 99
  CHAT_FORUMS=10
  IDLE_SECONDS=60
fi
CONCURRENCY=50
ACTIVE=10               # scaling: the visitors whose requests are timed
IDLE_LIMIT=3600         # nobody times out during the run
MAX_MESSAGES=25

export QT_QPA_PLATFORM=offscreen

want() { [[ ",$ONLY," == *",$1,"* ]]; }

log() { echo "[bench $(date +%H:%M:%S)] $*" >&2; }

# ---------------------------------------------------------------------------
# Tools.

install_packages() {
  log "installing $*"
  if [ "$(id -u)" = 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >&2 ||
      { apt-get update >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >&2; }
  else
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >&2 ||
      { sudo apt-get update >&2 && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y "$@" >&2; }
  fi
}

NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { install_packages nginx-light || install_packages nginx; NGINX=$(command -v nginx || echo /usr/sbin/nginx); }
command -v ab > /dev/null || install_packages apache2-utils
[ -x "$NGINX" ] || { echo "run.sh: nginx is missing" >&2; exit 1; }
command -v ab > /dev/null || { echo "run.sh: ab is missing" >&2; exit 1; }

if [ -z "$BINARY" ] || [ -z "$CHATLOAD" ]; then
  BUILD="$ROOT/build/bench-release"
  log "building the release binary in $BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPALAVERIX_TESTS=OFF \
    -DPALAVERIX_SANITIZE=OFF > "$BUILD.cmake.log" 2>&1 ||
    { mkdir -p "$BUILD"; cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DPALAVERIX_TESTS=OFF \
      -DPALAVERIX_SANITIZE=OFF >&2 || exit 1; }
  cmake --build "$BUILD" -j"$(nproc)" --target palaverix chatload > "$BUILD.build.log" 2>&1 ||
    { tail -40 "$BUILD.build.log" >&2; echo "run.sh: the build failed" >&2; exit 1; }
  BINARY=${BINARY:-$BUILD/palaverix}
  CHATLOAD=${CHATLOAD:-$BUILD/bench/chatload}
fi
BINARY=$(realpath "$BINARY" 2> /dev/null || echo "$BINARY")
CHATLOAD=$(realpath "$CHATLOAD" 2> /dev/null || echo "$CHATLOAD")
[ -x "$BINARY" ] || { echo "run.sh: no server binary at $BINARY" >&2; exit 1; }
[ -x "$CHATLOAD" ] || { echo "run.sh: no chatload at $CHATLOAD" >&2; exit 1; }

# ---------------------------------------------------------------------------
# Working directory and the processes started here.

WORK=$(mktemp -d /tmp/palaverix-bench.XXXXXX)
chmod 755 "$WORK"   # nginx's worker runs as another user
PIDS=()
FAILED=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null; done
  if [ "$KEEP" = 1 ]; then log "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 124' INT TERM

forget_pid() {
  local keep=() p
  for p in "${PIDS[@]}"; do [ "$p" != "$1" ] && keep+=("$p"); done
  PIDS=("${keep[@]}")
}

fail() { FAILED+=("$1"); log "FAILED: $1"; }

# died PID NAME: true (and the failure noted) when the server NAME is gone.
died() {
  kill -0 "$1" 2> /dev/null && return 1
  wait "$1" 2> /dev/null
  local rc=$?
  forget_pid "$1"
  fail "$2: the server died (exit status $rc) during the workload (its log: $3/server.log, kept with --keep)"
  tail -5 "$WORK/$3/server.log" >&2
  return 0
}

# The shipped templates, copied so that the servers read nothing of the tree.
mkdir -p "$WORK/templates"
cp -r "$ROOT/templates"/. "$WORK/templates/" ||
  { echo "run.sh: no templates in $ROOT/templates" >&2; exit 1; }

# write_settings DIR PORT FORUMS: Palaverix.INI for forums 0..FORUMS-1 of 99.
write_settings() {
  local dir=$1 port=$2 forums=$3 f
  {
    printf '[Palaverix]\r\n'
    printf 'LogSettings=2\r\n'
    printf 'PortNumber=%s\r\n' "$port"
    printf 'MaxMessages=%s\r\n' "$MAX_MESSAGES"
    printf 'HTMLPath=%s/templates\r\n' "$WORK"
    printf 'LocalServerName=127.0.0.1\r\n'
    printf 'IdleLimit=%s\r\n' "$IDLE_LIMIT"
    # One load generator plays every visitor: no limits per address.
    printf 'MaxVisitorsPerAddress=0\r\n'
    printf 'MaxConnectionsPerAddress=0\r\n'
    printf '[Forums]\r\n'
    printf 'ForumMax#000=099\r\n'
    printf 'ForumPassword#000=\r\n'
    for ((f = 1; f < forums; f++)); do
      printf 'Forum#%03d=Forum %d\r\n' "$f" "$f"
      printf 'ForumMax#%03d=099\r\n' "$f"
      printf 'ForumPassword#%03d=\r\n' "$f"
    done
    printf '[LoginFields]\r\n'
  } > "$dir/Palaverix.INI"
}

free_port() { "$CHATLOAD" freeport; }

# start_server NAME FORUMS: starts Palaverix in $WORK/NAME; sets SERVER_PID
# and SERVER_PORT. False when it does not answer.
start_server() {
  local name=$1 forums=$2 dir="$WORK/$1"
  mkdir -p "$dir"
  SERVER_PORT=$(free_port)
  write_settings "$dir" "$SERVER_PORT" "$forums"
  (cd "$dir" && exec "$BINARY" > "$dir/server.log" 2>&1) &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  local tries
  for ((tries = 0; tries < 40; tries++)); do
    if ! kill -0 "$SERVER_PID" 2> /dev/null; then break; fi
    if "$CHATLOAD" fetch --port "$SERVER_PORT" --path /palaverix/ --out "$dir/login.html" --wait 0.5 2> /dev/null; then
      return 0
    fi
  done
  log "server $name did not answer; its log:"
  tail -20 "$dir/server.log" >&2
  return 1
}

stop_pid() {
  kill "$1" 2> /dev/null
  wait "$1" 2> /dev/null
  forget_pid "$1"
}

# start_nginx: nginx with its own configuration; sets NGINX_PID, NGINX_PORT.
start_nginx() {
  local dir="$WORK/nginx"
  mkdir -p "$dir/www" "$dir/tmp"
  NGINX_PORT=$(free_port)
  cat > "$dir/nginx.conf" << EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  default_type text/html;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $dir/www;
    location = /palaverix/ { try_files /login.html =404; }
  }
}
EOF
  "$NGINX" -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" 2>> "$dir/error.log" &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  echo probe > "$dir/www/probe.html"
  "$CHATLOAD" fetch --port "$NGINX_PORT" --path /probe.html --out "$dir/probe.out" --wait 10 ||
    { log "nginx did not answer"; head -c 2000 "$dir/error.log" >&2; return 1; }
}

# ---------------------------------------------------------------------------
# Figures.

RAW="$WORK/figures.txt"   # every measured line, for --keep
: > "$RAW"

# field LINE KEY: the value of KEY=value in a chatload line.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p; s/^$2=\([^ ]*\).*/\1/p" <<< "$1" | head -1; }

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {if (NR==0) print "nan"; else if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN {if (b+0==0 || a=="nan" || b=="nan") print "nan"; else printf "%.4f", a/b}'; }
fmt() { awk -v x="$1" -v d="${2:-1}" 'BEGIN {if (x=="nan"||x=="") print "n/a"; else printf "%.*f", d, x}'; }
# goal X OP LIMIT: "yes" or "no".
goal() { awk -v x="$1" -v op="$2" -v l="$3" 'BEGIN {if (x=="nan"||x=="") {print "n/a"; exit} ok = (op==">=") ? x>=l : x<=l; print ok ? "yes" : "**no**"}'; }

# ab_run PORT: one ab run on the login page; prints "rps p99_ms failures".
ab_run() {
  local out="$WORK/ab.out" csv="$WORK/ab.csv"
  if ! ab -q -r -t "$AB_SECONDS" -n 10000000 -c "$CONCURRENCY" -e "$csv" \
      "http://127.0.0.1:$1/palaverix/" > "$out" 2>&1; then
    tail -5 "$out" >&2
    echo "nan nan nan"
    return
  fi
  # Requests per second of the good answers only; ab counts failures too.
  local done taken failed non2xx rps p99
  done=$(awk '/^Complete requests:/ {print $3}' "$out")
  taken=$(awk '/^Time taken for tests:/ {print $5}' "$out")
  failed=$(awk '/^Failed requests:/ {print $3}' "$out")
  non2xx=$(awk '/^Non-2xx responses:/ {print $3}' "$out")
  failed=$(( ${failed:-0} + ${non2xx:-0} ))
  rps=$(awk -v d="${done:-0}" -v f="$failed" -v t="${taken:-0}" 'BEGIN {if (t>0 && d>f) printf "%.1f", (d-f)/t; else print "nan"}')
  p99=$(awk -F, '$1=="99" {print $2}' "$csv")
  echo "$rps ${p99:-nan} $failed"
}

# mem_of PID: "VmRSS VmHWM" in KiB.
mem_of() { awk '/^VmRSS:/ {r=$2} /^VmHWM:/ {h=$2} END {print r, h}' "/proc/$1/status"; }
# cpu_ticks PID: utime + stime in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }

START_TIME=$(date +%s)

# ---------------------------------------------------------------------------
# 5 (started first, measured alongside the others): idle cost.

IDLE_OK=0
if ! want 5; then
  :
elif start_server idle 1; then
  IDLE_PID=$SERVER_PID
  sleep 2
  # The second reading comes from a sampler, on time, while the other
  # workloads run on other servers.
  echo "$(date +%s.%N) $(cpu_ticks "$IDLE_PID")" > "$WORK/idle.t0"
  (sleep "$IDLE_SECONDS"; echo "$(date +%s.%N) $(cpu_ticks "$IDLE_PID")" > "$WORK/idle.t1.part" &&
    mv "$WORK/idle.t1.part" "$WORK/idle.t1") &
  IDLE_SAMPLER=$!
  PIDS+=("$IDLE_SAMPLER")
  IDLE_OK=1
else
  fail "idle server did not start"
fi

start_nginx || { fail "nginx did not start"; exit 1; }

# ---------------------------------------------------------------------------
# 1. Login page.

if ! want 1; then
  :
elif log "login page: GET /palaverix/, $CONCURRENCY concurrent, $ROUNDS round(s) of ${AB_SECONDS}s" &&
    start_server login 1; then
  LOGIN_PID=$SERVER_PID
  LOGIN_PORT=$SERVER_PORT
  cp "$WORK/login/login.html" "$WORK/nginx/www/login.html"
  LOGIN_BYTES=$(stat -c %s "$WORK/nginx/www/login.html")
  # Warm both up once.
  AB_SECONDS=1 ab_run "$LOGIN_PORT" > /dev/null
  AB_SECONDS=1 ab_run "$NGINX_PORT" > /dev/null
  ours_rps=() ours_p99=() ngx_rps=() ngx_p99=() r_rps=() r_p99=() login_fail=0
  for ((r = 1; r <= ROUNDS; r++)); do
    if ((r % 2)); then a=$(ab_run "$LOGIN_PORT"); b=$(ab_run "$NGINX_PORT")
    else b=$(ab_run "$NGINX_PORT"); a=$(ab_run "$LOGIN_PORT"); fi
    echo "login round $r palaverix: $a nginx: $b" >> "$RAW"
    read -r a_rps a_p99 a_fail <<< "$a"
    read -r b_rps b_p99 b_fail <<< "$b"
    ours_rps+=("$a_rps"); ours_p99+=("$a_p99"); ngx_rps+=("$b_rps"); ngx_p99+=("$b_p99")
    r_rps+=("$(div "$a_rps" "$b_rps")"); r_p99+=("$(div "$a_p99" "$b_p99")")
    login_fail=$((login_fail + ${a_fail/nan/0}))
  done
  died "$LOGIN_PID" "login page" login && ours_rps=() ours_p99=() r_rps=() r_p99=()
  m_or=$(echo "${ours_rps[*]}" | median); m_nr=$(echo "${ngx_rps[*]}" | median)
  m_op=$(echo "${ours_p99[*]}" | median); m_np=$(echo "${ngx_p99[*]}" | median)
  q_r=$(echo "${r_rps[*]}" | median); q_p=$(echo "${r_p99[*]}" | median)
  [ "$m_or" = nan ] && fail "login page workload gave no figures"
  row "1. Login page ($LOGIN_BYTES bytes), requests/s" "$(fmt "$m_or" 0)" "$(fmt "$m_nr" 0)" "$(fmt "$q_r" 2)" "≥ 0.9" "$(goal "$q_r" '>=' 0.9)"
  row "1. Login page, 99th percentile ms" "$(fmt "$m_op" 2)" "$(fmt "$m_np" 2)" "$(fmt "$q_p" 2)" "≤ 1.5" "$(goal "$q_p" '<=' 1.5)"
  [ "$login_fail" -gt 0 ] && log "login page: $login_fail failed requests on Palaverix"
  stop_pid "$LOGIN_PID"
else
  fail "login page: server did not start"
fi

# ---------------------------------------------------------------------------
# 2. Chat.

CHAT_OK=0
if ! want 2; then
  :
elif log "chat: $CHAT_VISITORS visitors in $CHAT_FORUMS forums, $CONCURRENCY in flight, $ROUNDS round(s) of ${CHAT_SECONDS}s" &&
    start_server chat "$CHAT_FORUMS"; then
  CHAT_PID=$SERVER_PID
  CHAT_PORT=$SERVER_PORT
  if "$CHATLOAD" login --port "$CHAT_PORT" --visitors "$CHAT_VISITORS" --first-forum 0 --forum-size 99 \
      --concurrency "$CONCURRENCY" --ids "$WORK/chat.ids" >> "$RAW" && ! died "$CHAT_PID" "chat login" chat; then
    # The first run fills the histories; its pages give the static file's size.
    warm=$("$CHATLOAD" chat --port "$CHAT_PORT" --ids "$WORK/chat.ids" --concurrency "$CONCURRENCY" \
      --duration "$CHAT_WARMUP" --warmup 1 --seed 7)
    echo "chat warm-up: $warm" >> "$RAW"
    PAGE_BYTES=$(printf '%.0f' "$(field "$warm" mean_bytes)")
    if died "$CHAT_PID" "chat warm-up" chat; then
      :
    elif [ "${PAGE_BYTES:-0}" -gt 0 ]; then
      CHAT_OK=1
    else
      fail "chat: no chat page came back"
    fi
  elif ! died "$CHAT_PID" "chat login" chat; then
    fail "chat: visitors could not log in and enter their forums"
  fi
  if [ "$CHAT_OK" = 1 ]; then
    head -c "$PAGE_BYTES" < /dev/zero | tr '\0' 'x' > "$WORK/nginx/www/chat.html"
    ours_rps=() ours_p50=() ours_p99=() ngx_rps=() ngx_p50=() ngx_p99=() r_rps=() r_p50=() r_p99=() chat_err=0
    chat_once() { "$CHATLOAD" chat --port "$CHAT_PORT" --ids "$WORK/chat.ids" --concurrency "$CONCURRENCY" \
      --duration "$CHAT_SECONDS" --warmup 0.5 --seed "$1"; }
    static_once() { "$CHATLOAD" get --port "$NGINX_PORT" --path /chat.html --concurrency "$CONCURRENCY" \
      --duration "$CHAT_SECONDS" --warmup 0.5; }
    for ((r = 1; r <= ROUNDS; r++)); do
      if ((r % 2)); then a=$(chat_once "$r"); b=$(static_once)
      else b=$(static_once); a=$(chat_once "$r"); fi
      echo "chat round $r palaverix: $a" >> "$RAW"
      echo "chat round $r nginx: $b" >> "$RAW"
      ours_rps+=("$(field "$a" rps)"); ours_p50+=("$(field "$a" p50_ms)"); ours_p99+=("$(field "$a" p99_ms)")
      ngx_rps+=("$(field "$b" rps)"); ngx_p50+=("$(field "$b" p50_ms)"); ngx_p99+=("$(field "$b" p99_ms)")
      r_rps+=("$(div "$(field "$a" rps)" "$(field "$b" rps)")")
      r_p50+=("$(div "$(field "$a" p50_ms)" "$(field "$b" p50_ms)")")
      r_p99+=("$(div "$(field "$a" p99_ms)" "$(field "$b" p99_ms)")")
      chat_err=$((chat_err + $(field "$a" errors)))
      CHAT_BYTES=$(field "$a" mean_bytes)
    done
    died "$CHAT_PID" chat chat && ours_rps=() ours_p50=() ours_p99=() r_rps=() r_p50=() r_p99=()
    m_or=$(echo "${ours_rps[*]}" | median); m_nr=$(echo "${ngx_rps[*]}" | median)
    q_r=$(echo "${r_rps[*]}" | median)
    row "2. Chat, $CHAT_VISITORS visitors, requests/s (nginx: static file of $PAGE_BYTES bytes)" "$(fmt "$m_or" 0)" "$(fmt "$m_nr" 0)" "$(fmt "$q_r" 2)" "≥ 0.5" "$(goal "$q_r" '>=' 0.5)"
    row "2. Chat, median latency ms" "$(fmt "$(echo "${ours_p50[*]}" | median)" 2)" "$(fmt "$(echo "${ngx_p50[*]}" | median)" 2)" "$(fmt "$(echo "${r_p50[*]}" | median)" 2)" "" ""
    row "2. Chat, 99th percentile ms" "$(fmt "$(echo "${ours_p99[*]}" | median)" 2)" "$(fmt "$(echo "${ngx_p99[*]}" | median)" 2)" "$(fmt "$(echo "${r_p99[*]}" | median)" 2)" "" ""
    [ "$m_or" = nan ] && fail "chat workload gave no figures"
    [ "$chat_err" -gt 0 ] && log "chat: $chat_err failed requests on Palaverix"
  fi
  kill -0 "$CHAT_PID" 2> /dev/null && stop_pid "$CHAT_PID"
else
  fail "chat: server did not start"
fi

# ---------------------------------------------------------------------------
# 3. Scaling. One server per visitor count, all with the same 101 forums;
# the timed requests come from $ACTIVE visitors who share forum 0 and are
# spread evenly over the user slots; the others sit in forums of 99.
#
# 4. Memory, on the scaling server with the most visitors ($MEM_VISITORS):
# resident memory once idle after start-up, then the peak after every
# forum's history is filled and every visitor has been served chat pages.

declare -A SC_PORT SC_PID SC_TIMES SC_P50
SC_COUNTS=()
COUNTS=""
want 3 && COUNTS=$SCALE_COUNTS
want 4 && [[ " $COUNTS " != *" $MEM_VISITORS "* ]] && COUNTS="$COUNTS $MEM_VISITORS"
want 3 && log "scaling: $SCALE_COUNTS visitors, $ROUNDS round(s) of ${SCALE_SECONDS}s"
MEM_PID=""
for n in $COUNTS; do
  if ! start_server "scale$n" 101; then
    fail "scaling: server for $n visitors did not start"
    continue
  fi
  SC_PORT[$n]=$SERVER_PORT
  SC_PID[$n]=$SERVER_PID
  if want 4 && [ "$n" = "$MEM_VISITORS" ]; then
    sleep 6   # one sweep
    MEM_PID=$SERVER_PID
    MEM_PORT=$SERVER_PORT
    read -r idle_rss idle_hwm <<< "$(mem_of "$MEM_PID")"
  fi
  if "$CHATLOAD" login --port "$SERVER_PORT" --visitors "$n" --active "$ACTIVE" --active-forum 0 \
      --first-forum 1 --forum-size 99 --concurrency "$CONCURRENCY" --ids "$WORK/scale$n.ids" >> "$RAW" &&
     # The active forum's history full, as in a running chat.
     "$CHATLOAD" fill --port "$SERVER_PORT" --ids <(grep ' 1$' "$WORK/scale$n.ids") --messages "$MAX_MESSAGES" \
      --concurrency "$CONCURRENCY" >> "$RAW"; then
    SC_COUNTS+=("$n")
  elif ! died "$SERVER_PID" "scaling, $n visitors, login" "scale$n"; then
    fail "scaling: $n visitors could not log in"
    stop_pid "$SERVER_PID"
  fi
done
if want 3 && [ "${#SC_COUNTS[@]}" -gt 0 ]; then
  read -ra TIMED <<< "$SCALE_COUNTS"
  for ((r = 1; r <= ROUNDS; r++)); do
    # Rotate the order from round to round.
    k=$(( (r - 1) % ${#TIMED[@]} ))
    for n in "${TIMED[@]:$k}" "${TIMED[@]:0:$k}"; do
      [ -n "${SC_PORT[$n]:-}" ] || continue
      a=$("$CHATLOAD" chat --port "${SC_PORT[$n]}" --ids "$WORK/scale$n.ids" --only-active \
        --concurrency "$CONCURRENCY" --duration "$SCALE_SECONDS" --warmup 0.5 --seed "$r")
      echo "scaling round $r n=$n: $a" >> "$RAW"
      rps=$(field "$a" rps)
      SC_TIMES[$n]="${SC_TIMES[$n]:-} $(div 1000 "${rps:-0}")"
      SC_P50[$n]="${SC_P50[$n]:-} $(field "$a" p50_ms)"
    done
  done
  base=""
  [ -n "${SC_TIMES[10]:-}" ] && ! died "${SC_PID[10]}" "scaling, 10 visitors" scale10 && base=10
  for n in "${TIMED[@]}"; do
    [ -n "${SC_TIMES[$n]:-}" ] || continue
    [ "$n" != 10 ] && died "${SC_PID[$n]}" "scaling, $n visitors" "scale$n" && continue
    t=$(echo "${SC_TIMES[$n]}" | median)
    # Ratio per round against the 10-visitor run of the same round.
    ratios=()
    if [ -n "$base" ]; then
      read -ra tn <<< "${SC_TIMES[$n]}"
      read -ra tb <<< "${SC_TIMES[$base]}"
      for ((k = 0; k < ${#tn[@]}; k++)); do ratios+=("$(div "${tn[$k]}" "${tb[$k]}")"); done
    fi
    q=$(echo "${ratios[*]:-}" | median)
    [ "$t" = nan ] && fail "scaling: no figures at $n visitors"
    g="" ok=""
    if [ "$n" = "${TIMED[-1]}" ] && [ "$n" != "$base" ]; then g="≤ 2"; ok=$(goal "$q" '<=' 2); fi
    row "3. Scaling, $n visitors logged in: ms per chat request (median latency $(fmt "$(echo "${SC_P50[$n]}" | median)" 2) ms)" "$(fmt "$t" 3)" "" "$(fmt "$q" 2)" "$g" "$ok"
  done
fi

if want 4 && [ -n "$MEM_PID" ] && [[ " ${SC_COUNTS[*]} " == *" $MEM_VISITORS "* ]]; then
  log "memory: $MEM_VISITORS visitors, every forum's history full"
  if ! died "$MEM_PID" "memory" "scale$MEM_VISITORS" &&
     "$CHATLOAD" fill --port "$MEM_PORT" --ids "$WORK/scale$MEM_VISITORS.ids" --messages $((MAX_MESSAGES + 5)) \
      --concurrency "$CONCURRENCY" >> "$RAW" &&
     "$CHATLOAD" chat --port "$MEM_PORT" --ids "$WORK/scale$MEM_VISITORS.ids" --concurrency "$CONCURRENCY" \
      --duration "$SCALE_SECONDS" >> "$RAW" &&
     sleep 6 && ! died "$MEM_PID" memory "scale$MEM_VISITORS"; then
    # (the sleep: a sweep with everybody in)
    read -r peak_rss peak_hwm <<< "$(mem_of "$MEM_PID")"
    echo "memory idle rss=$idle_rss hwm=$idle_hwm; loaded rss=$peak_rss hwm=$peak_hwm (KiB)" >> "$RAW"
    mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k/1024}'; }
    delta=$(awk -v a="$peak_hwm" -v b="$idle_rss" 'BEGIN {print (a-b)/1024}')
    row "4. Memory, idle after start-up (VmRSS), MiB" "$(mib "$idle_rss")" "" "" "" ""
    row "4. Memory, peak with $MEM_VISITORS visitors, every history full (VmHWM), MiB" "$(mib "$peak_hwm")" "" "+$(fmt "$delta" 1) MiB" "≤ +64 MiB" "$(goal "$delta" '<=' 64)"
  elif kill -0 "$MEM_PID" 2> /dev/null; then
    fail "memory: the visitors could not be served"
  fi
elif want 4; then
  fail "memory: no server with $MEM_VISITORS visitors"
fi
for n in "${!SC_PID[@]}"; do kill -0 "${SC_PID[$n]}" 2> /dev/null && stop_pid "${SC_PID[$n]}"; done


# ---------------------------------------------------------------------------
# 5. Idle cost, finished.

if [ "$IDLE_OK" = 1 ]; then
  wait "$IDLE_SAMPLER" 2> /dev/null
  forget_pid "$IDLE_SAMPLER"
  if ! died "$IDLE_PID" idle idle && [ -s "$WORK/idle.t1" ]; then
    read -r t0 c0 < "$WORK/idle.t0"
    read -r t1 c1 < "$WORK/idle.t1"
    hz=$(getconf CLK_TCK)
    cpu_ms=$(awk -v a="$c0" -v b="$c1" -v hz="$hz" 'BEGIN {print (b-a)*1000/hz}')
    span=$(awk -v s="$t0" -v e="$t1" 'BEGIN {print e-s}')
    pct=$(awk -v c="$cpu_ms" -v s="$span" 'BEGIN {printf "%.2f", c/(s*10)}')
    echo "idle cpu ${cpu_ms} ms over ${span} s" >> "$RAW"
    row "5. Idle, CPU time used in $(fmt "$span" 0) s with nobody connected, ms" "$(fmt "$cpu_ms" 0) ($pct % of a core)" "" "" "" ""
  elif kill -0 "$IDLE_PID" 2> /dev/null; then
    fail "idle: no reading"
  fi
  kill -0 "$IDLE_PID" 2> /dev/null && stop_pid "$IDLE_PID"
fi

# ---------------------------------------------------------------------------
# The table.

ELAPSED=$(( $(date +%s) - START_TIME ))
MODEL=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo
echo "| Workload | Palaverix | nginx | Ratio | Goal | Met |"
echo "|---|---|---|---|---|---|"
for line in "${ROWS[@]}"; do echo "$line"; done
echo
echo "$([ "$SMOKE" = 1 ] && echo "Smoke run" || echo "Run"): median of $ROUNDS round(s), servers alternating; ${ELAPSED} s; $MODEL, $(nproc) CPUs; $(uname -r)."
[ "$KEEP" = 1 ] && echo "Raw figures: $RAW"

if [ "${#FAILED[@]}" -gt 0 ]; then
  echo
  echo "Workloads that could not run:"
  for f in "${FAILED[@]}"; do echo "- $f"; done
  exit 1
fi
exit 0
