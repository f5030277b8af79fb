# nginx with its dav module and dav-ext for PROPFIND, OPTIONS, LOCK and UNLOCK (sourced by
# scripts/servers/start): /dav/, /auth/ with Basic auth, absolute and relative redirects.
extra_ports() { :; }
log_files() { echo "$1/logs/error.log"; }
ready() { wait_ready "http://127.0.0.1:$2/"; }

launch() { # dir port
  local d=$1 port=$2 user=""
  mkdir -p "$d"/{root/dav,root/auth,logs,run,tmp/body,tmp/proxy,tmp/fastcgi,tmp/uwsgi,tmp/scgi}
  make_password_file "$d"
  is_root && user="user www-data www-data;"
  cat >"$d/nginx.conf" <<EOF
load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;
worker_processes 1;
daemon on;
pid $d/run/nginx.pid;
error_log $d/logs/error.log warn;
$user
events { worker_connections 256; }
http {
    types { text/plain txt; text/html html; application/xml xml; }
    default_type application/octet-stream;
    access_log $d/logs/access.log;
    # the compiled-in temporary paths are under /var/lib/nginx
    client_body_temp_path $d/tmp/body;
    proxy_temp_path       $d/tmp/proxy;
    fastcgi_temp_path     $d/tmp/fastcgi;
    uwsgi_temp_path       $d/tmp/uwsgi;
    scgi_temp_path        $d/tmp/scgi;
    keepalive_timeout 5s;
    keepalive_requests 100000;
    # the default of 1m answers larger PUTs with 413
    client_max_body_size 0;
    dav_ext_lock_zone zone=davlock:1m timeout=10m;
    server {
        listen 127.0.0.1:$port;
        server_name 127.0.0.1;
        root $d/root;
        location /dav/ {
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS LOCK UNLOCK;
            dav_ext_lock zone=davlock;
            dav_access user:rw group:rw all:r;
            autoindex on;
        }
        location /auth/ {
            auth_basic "zebtest";
            auth_basic_user_file $d/htpasswd;
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS LOCK UNLOCK;
            dav_ext_lock zone=davlock;
            dav_access user:rw group:rw all:r;
        }
        location /redir/    { rewrite ^/redir/(.*)\$ /dav/\$1 redirect; }
        location /relredir/ { absolute_redirect off; rewrite ^/relredir/(.*)\$ /dav/\$1 redirect; }
        location = /loop    { return 302 /loop; }
    }
}
EOF
  own "$d/root" "$d/tmp"
  echo "$d/run/nginx.pid" >>"$d/pidfiles"
  nginx -p "$d" -c "$d/nginx.conf" -e "$d/logs/error.log"
}
