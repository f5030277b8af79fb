# tinyproxy as a forward proxy (sourced by scripts/servers/start). It closes the client connection after
# every response without saying so, and passes 100 Continue on only after the body.
extra_ports() { :; }
log_files() { echo "$1/tinyproxy/tinyproxy.log $1/tinyproxy/tinyproxy.out"; }
ready() { wait_ready "http://127.0.0.1:$2/"; }

launch() { # dir port
  local t=$1/tinyproxy port=$2 user=""
  mkdir -p "$t"
  is_root && user=$'User nobody\nGroup nogroup'
  cat >"$t/tinyproxy.conf" <<EOF
$user
Port $port
Listen 127.0.0.1
Timeout 60
PidFile "$t/tinyproxy.pid"
LogFile "$t/tinyproxy.log"
LogLevel Info
MaxClients 50
Allow 127.0.0.1
ViaProxyName "zebtest-proxy"
EOF
  # it writes its pid file and log after dropping to nobody
  is_root && chown nobody:nogroup "$t"
  # In the foreground, in its own session: daemonized it exits 0 even when it then fails to bind, and
  # dies without writing its pid file, so only a pid of our own shows that it has gone.
  setsid tinyproxy -d -c "$t/tinyproxy.conf" </dev/null >>"$t/tinyproxy.out" 2>&1 &
  echo $! >"$1/run.pid"
  echo "$1/run.pid" >>"$1/pidfiles"
}
