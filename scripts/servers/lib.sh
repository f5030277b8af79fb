# Shared helpers of scripts/servers/start and stop (sourced, not run): state directories, port checks,
# bounded readiness polls, and stopping by recorded pid. The server configurations live in one file per
# kind beside this one (apache.sh, apache-proxy.sh, nginx.sh, lighttpd.sh, rclone.sh, tinyproxy.sh).

KINDS="apache apache-proxy nginx lighttpd rclone tinyproxy"
SERVERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
STATE_BASE=${TMPDIR:-/tmp}
TEST_USER=zebtest

log() { echo "servers: $*" >&2; }
die() { log "$*"; exit 1; }

is_root() { [ "$(id -u)" = 0 ]; }

known_kind() {
  local k
  for k in $KINDS; do [ "$k" = "$1" ] && return 0; done
  return 1
}

check_port() { # port: a decimal 1..65535
  [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -ge 1 ] && [ "$1" -le 65535 ] && return 0
  log "not a port: '$1'"; exit 2
}

port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The state directories of a kind and port: made by mktemp (never a guessable path that root writes into),
# found again by their name pattern; only real directories owned by this user count.
state_dirs() { # kind port
  local d
  for d in "$STATE_BASE"/zeb-srv-"$1"-"$2".??????; do
    [ -d "$d" ] && [ ! -L "$d" ] && [ -O "$d" ] && echo "$d"
  done
  return 0
}

# Running and not a zombie: PID 1 on container hosts reaps orphans late, so kill -0 alone is not enough.
# (Builtins only: these run over every process of the machine.)
alive() {
  local st
  [ -n "$1" ] && read -r st 2>/dev/null <"/proc/$1/stat" || return 1
  st=${st##*) }
  [ "${st:0:1}" != Z ]
}

# SIGTERM, wait up to 5 s, then SIGKILL (a busy-looping lighttpd ignores SIGTERM).
stop_pid() { # name pid
  local name=$1 pid=$2 i
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 100); do alive "$pid" || return 0; sleep 0.05; done
  log "$name (pid $pid) ignored SIGTERM for 5 s: SIGKILL"
  kill -KILL "$pid" 2>/dev/null || true
  for i in $(seq 1 40); do alive "$pid" || return 0; sleep 0.05; done
  log "$name (pid $pid) is still there after SIGKILL"
  return 1
}

children_of() { # pid: its direct children (the workers of a master process)
  local f st rest
  for f in /proc/[0-9]*/stat; do
    read -r st 2>/dev/null <"$f" || continue
    rest=${st##*) }; rest=${rest#* }
    [ "${rest%% *}" = "$1" ] || continue
    f=${f#/proc/}; echo "${f%/stat}"
  done
  return 0
}

# Pids of processes whose command line names the state directory, whatever their parent.
pids_using() { # dir
  local f p
  for f in $(grep -l -F -- "$1" /proc/[0-9]*/cmdline 2>/dev/null); do
    p=${f#/proc/}; p=${p%/cmdline}
    [ "$p" != $$ ] && [ "$p" != "$BASHPID" ] && alive "$p" && echo "$p"
  done
  return 0
}

# Stops everything started from one state directory and removes it: each recorded pid with the workers it
# had, then any process still naming the directory.
stop_dir() { # dir
  local d=$1 pf pid kids k rc=0
  if [ -r "$d/pidfiles" ]; then
    while read -r pf; do
      pid=$(cat "$pf" 2>/dev/null) || continue
      [[ $pid =~ ^[0-9]+$ ]] || continue
      kids=$(children_of "$pid")
      stop_pid "$(basename "$pf" .pid)" "$pid" || rc=1
      for k in $kids; do stop_pid "worker of $pid" "$k" || rc=1; done
    done <"$d/pidfiles"
  fi
  for pid in $(pids_using "$d"); do stop_pid "left-over process" "$pid" || rc=1; done
  [ $rc = 0 ] || { log "kept $d: something there would not stop"; return 1; }
  rm -rf -- "$d"
}

# A recorded process that has died (a pid file names a pid that is gone): the server will not come up.
recorded_dead() { # dir
  local pf pid
  [ -r "$1/pidfiles" ] || return 1
  while read -r pf; do
    pid=$(cat "$pf" 2>/dev/null) || continue
    [[ $pid =~ ^[0-9]+$ ]] && ! alive "$pid" && return 0
  done <"$1/pidfiles"
  return 1
}

# Bounded poll (200 x 50 ms, each try at most 1 s): curl exits 0 once any HTTP status comes back. It gives
# up early when a process started from READY_DIR has died.
wait_ready() { # url [curl args]
  local url=$1 i; shift
  for i in $(seq 1 200); do
    curl -s -o /dev/null --max-time 1 "$@" "$url" && return 0
    if [ -n "${READY_DIR:-}" ] && recorded_dead "$READY_DIR"; then
      log "a process of the server exited"; return 1
    fi
    sleep 0.05
  done
  log "no answer from $url within 10 s"
  return 1
}

# The test user's password: ZEB_TEST_PASSWORD when set, otherwise a fresh random one. Either way it is
# written to DIR/password (mode 0600) for the test that started the server, and never on a command line.
make_password_file() { # dir
  local pw=${ZEB_TEST_PASSWORD:-}
  if [ -z "$pw" ]; then pw=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_'); fi
  (umask 077; printf '%s' "$pw" >"$1/password")
  printf '%s\n' "$pw" | htpasswd -i -c "$1/htpasswd" "$TEST_USER" >/dev/null 2>&1 \
    || die "htpasswd failed (is apache2-utils installed? scripts/setup installs it)"
  chmod 644 "$1/htpasswd"
}

own() { # paths...: the daemons drop to www-data, so what they write must be theirs
  is_root && chown -R www-data:www-data "$@"
  return 0
}

log_tail() { # files...
  local f
  for f in "$@"; do
    [ -s "$f" ] || continue
    echo "---- last lines of $f" >&2
    tail -n 20 "$f" >&2
  done
}
