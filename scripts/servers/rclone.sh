# rclone serve webdav (sourced by scripts/servers/start): /dav/ on the port given, and a second instance
# with Basic auth serving /auth/ on AUTH_PORT (rclone has no per-path auth). It does not daemonize and has
# no option to drop privileges: it runs in its own session as the caller.
extra_ports() { echo "$AUTH_PORT"; }
log_files() { echo "$1/logs/rclone.log $1/logs/rclone-auth.log"; }
ready() {
  wait_ready "http://127.0.0.1:$2/dav/" -X OPTIONS && wait_ready "http://127.0.0.1:$AUTH_PORT/auth/" -X OPTIONS
}

launch() { # dir port
  local d=$1 port=$2
  mkdir -p "$d"/{root,root-auth,logs,run,cache}
  make_password_file "$d"
  : >"$d/rclone.conf"          # nothing is read from or written to ~/.config
  local common=(--config "$d/rclone.conf" --cache-dir "$d/cache")
  setsid rclone serve webdav "$d/root" --addr "127.0.0.1:$port" --baseurl /dav "${common[@]}" \
    --log-file "$d/logs/rclone.log" -v </dev/null >/dev/null 2>&1 &
  echo $! >"$d/run/rclone.pid"
  setsid rclone serve webdav "$d/root-auth" --addr "127.0.0.1:$AUTH_PORT" --baseurl /auth \
    --htpasswd "$d/htpasswd" --realm zebtest "${common[@]}" \
    --log-file "$d/logs/rclone-auth.log" -v </dev/null >/dev/null 2>&1 &
  echo $! >"$d/run/rclone-auth.pid"
  printf '%s\n' "$d/run/rclone.pid" "$d/run/rclone-auth.pid" >>"$d/pidfiles"
}
