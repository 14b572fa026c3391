# Sourced by scripts that serve a chunk store over HTTPS on 127.0.0.1 (needs nginx, openssl, curl, python3).
#   serve_https ROOT DIR   makes a throw-away certificate authority and a certificate for 127.0.0.1 in DIR
#                          with openssl, starts nginx serving ROOT in the background, waits until it
#                          answers, and sets https_base ("https://127.0.0.1:PORT/"), https_ca (the
#                          authority's certificate, for --ca-file) and https_pid.
#   stop_https             ends that nginx.
# Set https_server_extra to add directives to the server block (limit_rate, an access_log), and
# https_port to listen on a given port instead of a free one.

serve_https() {
  local root dir port tmp
  root=$(realpath "$1"); dir=$2
  mkdir -p "$dir/tmp"; dir=$(realpath "$dir"); tmp=$dir/tmp
  # An RSA authority: Wine 8's crypt32 refuses one P-256 certificate signature in 128 (a short r or s),
  # and scripts/wine-https-check.sh serves the Windows build with this.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" \
    -out "$dir/ca.pem" -days 2 -subj "/CN=Vantorel Local CA" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/server.key" \
    -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  # The address is also named as a DNS name: Wine's WinHTTP compares a host against DNS names only.
  printf 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null
  port=${https_port:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
  # One process that keeps the current user, so it reads the caller's files without extra rights.
  cat >"$dir/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $dir/nginx.pid; error_log $dir/error.log warn;
events { worker_connections 256; }
http {
  access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path $tmp/body; proxy_temp_path $tmp/proxy; fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi; scgi_temp_path $tmp/scgi;
  server { listen 127.0.0.1:$port ssl; ssl_certificate $dir/server.pem;
           ssl_certificate_key $dir/server.key; root $root; ${https_server_extra:-} }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
  https_pid=$!
  https_base="https://127.0.0.1:$port/"
  https_ca=$dir/ca.pem
  local _
  for _ in $(seq 1 100); do
    curl -s --cacert "$https_ca" -o /dev/null "$https_base" && return 0
    kill -0 "$https_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "nginx did not start:" >&2; cat "$dir/error.log" >&2
  return 1
}

stop_https() {
  [ -n "${https_pid:-}" ] || return 0
  kill "$https_pid" 2>/dev/null || true
  wait "$https_pid" 2>/dev/null || true
  https_pid=""
}
