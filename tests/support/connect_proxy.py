#!/usr/bin/env python3
"""A small HTTP CONNECT proxy for tests of the download client's proxy setting.

usage: connect_proxy.py MODE LOG PORT_FILE

Listens on 127.0.0.2 at a free port, which it writes to PORT_FILE once it listens: another address than
the servers' 127.0.0.1, since Wine's WinHTTP takes a proxy on the server's own host for no proxy at all
and starts TLS with it. MODE "tunnel" opens
the tunnel asked for, but only to 127.0.0.1 (tests reach nothing else); MODE "refuse" answers every
request with 403. Every request line is appended to LOG as one JSON line: {"request": "CONNECT h:p HTTP/1.1"}.
The proxy ends by itself when its parent process is gone.
"""
import json
import socket
import socketserver
import sys
import threading

import child_server

MODE, LOG, PORT_FILE = sys.argv[1:4]
lock = threading.Lock()


def record(line):
    with lock:
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"request": line}) + "\n")


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(4096)
            if not data:
                return
            head += data
        line = head.split(b"\r\n", 1)[0].decode("latin-1")
        record(line)
        parts = line.split(" ")
        host, _, port = parts[1].rpartition(":") if len(parts) == 3 else ("", "", "")
        if MODE != "tunnel" or parts[0] != "CONNECT" or host != "127.0.0.1":
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        try:
            server = socket.create_connection((host, int(port)), timeout=30)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        server.settimeout(None)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            server.sendall(rest)
        other = threading.Thread(target=pump, args=(server, client), daemon=True)
        other.start()
        pump(client, server)
        other.join()
        server.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.2", 0), Handler)
    child_server.serve(server, PORT_FILE)


if __name__ == "__main__":
    main()
