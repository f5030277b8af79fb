# Apache httpd with mod_dav_fs (sourced by scripts/servers/start): /dav/, /auth/ with Basic auth, /dav10/ as
# an HTTP/1.0 server, and the redirects the client's redirect tests follow.
extra_ports() { :; }
log_files() { echo "$1/logs/error.log"; }
ready() { wait_ready "http://127.0.0.1:$2/"; }

launch() { # dir port
  local d=$1 port=$2 user=""
  mkdir -p "$d"/{root/dav,root/auth,root/dav10,logs,run,var}
  make_password_file "$d"
  is_root && user=$'User  www-data\nGroup www-data'
  cat >"$d/httpd.conf" <<EOF
ServerRoot "$d"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile  $d/run/httpd.pid
ErrorLog $d/logs/error.log
DefaultRuntimeDir $d/run
LogLevel warn
LoadModule mpm_event_module   /usr/lib/apache2/modules/mod_mpm_event.so
LoadModule authz_core_module  /usr/lib/apache2/modules/mod_authz_core.so
LoadModule authz_user_module  /usr/lib/apache2/modules/mod_authz_user.so
LoadModule authn_core_module  /usr/lib/apache2/modules/mod_authn_core.so
LoadModule authn_file_module  /usr/lib/apache2/modules/mod_authn_file.so
LoadModule auth_basic_module  /usr/lib/apache2/modules/mod_auth_basic.so
LoadModule alias_module       /usr/lib/apache2/modules/mod_alias.so
LoadModule mime_module        /usr/lib/apache2/modules/mod_mime.so
LoadModule dav_module         /usr/lib/apache2/modules/mod_dav.so
LoadModule dav_fs_module      /usr/lib/apache2/modules/mod_dav_fs.so
$user
TypesConfig /etc/mime.types
LogFormat "%h \"%r\" %>s %b keepalive=%k" short
CustomLog $d/logs/access.log short
KeepAlive On
# the default of 100 would cap a benchmark's connection
MaxKeepAliveRequests 0
KeepAliveTimeout 5
TraceEnable on
StartServers 1
ServerLimit 4
ThreadsPerChild 25
MaxRequestWorkers 100
MinSpareThreads 25
MaxSpareThreads 75
DocumentRoot "$d/root"
DAVLockDB $d/var/DavLock
<Directory />
    AllowOverride None
    Require all denied
</Directory>
<Directory "$d/root">
    AllowOverride None
    Require all granted
</Directory>
<Location "/dav">
    Dav On
</Location>
<Location "/auth">
    Dav On
    AuthType Basic
    AuthName "zebtest"
    AuthBasicProvider file
    AuthUserFile $d/htpasswd
    Require valid-user
</Location>
# prefix matches: /redir/x -> /dav/x
Redirect 302 /redir http://127.0.0.1:$port/dav
Redirect 301 /moved http://127.0.0.1:$port/dav
Redirect 307 /temp  http://127.0.0.1:$port/dav
Redirect 302 /loop  http://127.0.0.1:$port/loop
# /dav10: answered as an HTTP/1.0 server (HTTP/1.0 status line, Connection: close, no chunked responses)
LoadModule setenvif_module /usr/lib/apache2/modules/mod_setenvif.so
SetEnvIf Request_URI "^/dav10(/|\$)" downgrade-1.0 force-response-1.0 nokeepalive
Alias /dav10 $d/root/dav10
<Location "/dav10">
    Dav On
</Location>
EOF
  own "$d/root" "$d/var"
  echo "$d/run/httpd.pid" >>"$d/pidfiles"
  apache2 -f "$d/httpd.conf" -k start
}
