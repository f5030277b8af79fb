# lighttpd with mod_webdav, properties and locks in sqlite (sourced by scripts/servers/start): /dav/,
# /auth/ with Basic auth, /redir/ with a relative Location.
extra_ports() { :; }
log_files() { echo "$1/logs/error.log"; }
ready() { wait_ready "http://127.0.0.1:$2/"; }

launch() { # dir port
  local d=$1 port=$2 user=""
  mkdir -p "$d"/{root/dav,root/auth,logs,run,var,tmp}
  make_password_file "$d"
  is_root && user=$'server.username      = "www-data"\nserver.groupname     = "www-data"'
  cat >"$d/lighttpd.conf" <<EOF
server.document-root = "$d/root"
server.bind          = "127.0.0.1"
server.port          = $port
server.pid-file      = "$d/run/lighttpd.pid"
server.errorlog      = "$d/logs/error.log"
server.upload-dirs   = ( "$d/tmp" )
$user
server.modules       = ( "mod_access", "mod_redirect", "mod_auth", "mod_authn_file", "mod_webdav", "mod_accesslog" )
accesslog.filename   = "$d/logs/access.log"
mimetype.assign      = ( ".txt" => "text/plain", ".html" => "text/html", ".xml" => "application/xml", "" => "application/octet-stream" )
server.max-keep-alive-requests = 1000
server.max-keep-alive-idle     = 5
auth.backend                   = "htpasswd"
auth.backend.htpasswd.userfile = "$d/htpasswd"
auth.require = ( "/auth/" => ( "method" => "basic", "realm" => "zebtest", "require" => "valid-user" ) )
\$HTTP["url"] =~ "^/(dav|auth)(\$|/)" {
    webdav.activate       = "enable"
    webdav.is-readonly    = "disable"
    webdav.sqlite-db-name = "$d/var/webdav.db"
}
url.redirect      = ( "^/redir/(.*)\$" => "/dav/\$1", "^/loop\$" => "/loop" )
url.redirect-code = 302
EOF
  # lighttpd opens its logs after dropping privileges
  own "$d/root" "$d/var" "$d/tmp" "$d/logs" "$d/run"
  echo "$d/run/lighttpd.pid" >>"$d/pidfiles"
  lighttpd -f "$d/lighttpd.conf"
}
