# Apache httpd mod_proxy as a forward proxy (sourced by scripts/servers/start). Unlike tinyproxy it keeps
# client connections alive and relays 100 Continue at once; it refuses every origin but 127.0.0.1.
extra_ports() { :; }
log_files() { echo "$1/logs/error.log"; }
ready() { wait_ready "http://127.0.0.1:$2/"; }

launch() { # dir port
  local d=$1 port=$2 user=""
  mkdir -p "$d"/{logs,run}
  is_root && user=$'User  www-data\nGroup www-data'
  cat >"$d/httpd.conf" <<EOF
ServerRoot "$d"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile  $d/run/httpd.pid
ErrorLog $d/logs/error.log
DefaultRuntimeDir $d/run
LogLevel warn
LoadModule mpm_event_module  /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authz_host_module /usr/lib/apache2/modules/mod_authz_host.so
LoadModule proxy_module      /usr/lib/apache2/modules/mod_proxy.so
LoadModule proxy_http_module /usr/lib/apache2/modules/mod_proxy_http.so
$user
StartServers 1
ServerLimit 2
ThreadsPerChild 25
MaxRequestWorkers 50
MinSpareThreads 25
MaxSpareThreads 50
KeepAlive On
KeepAliveTimeout 5
MaxKeepAliveRequests 0
LogFormat "%h \"%r\" %>s %b keepalive=%k" short
CustomLog $d/logs/access.log short
ProxyRequests On
ProxyVia On
<Proxy "*">
    Require ip 127.0.0.1
</Proxy>
# any origin but loopback: 403, never connected to
<ProxyMatch "^http://(?!127\.0\.0\.1[:/])">
    Require all denied
</ProxyMatch>
EOF
  echo "$d/run/httpd.pid" >>"$d/pidfiles"
  apache2 -f "$d/httpd.conf" -k start
}
