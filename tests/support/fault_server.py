#!/usr/bin/env python3
"""A scripted HTTPS server for tests of the download client.

usage: fault_server.py ROOT CERT KEY RULES LOG PORT_FILE

Serves the files below ROOT on 127.0.0.1 at a free port, which it writes to PORT_FILE once it listens.
RULES is a JSON file, read again for every request, mapping a path to the fault to show for it:
  {"status": 404}        answer with this status
  {"redirect": "/x"}     answer 302 with Location /x
  {"short": true}        announce the file's full length, send half of it, close the connection
  {"wrong": true}        send the file's length in different bytes
  {"stall": 10}          send the headers and half the body, then nothing for 10 seconds
  {"endless": true}      announce no length and send the file's bytes over and over until the client
                         hangs up
  "times": N             show the fault for the first N requests of the path only, then serve it
Every request is appended to LOG as one JSON line: {"path": ..., "headers": [[name, value], ...]}, and
a stall, once half the body has gone out, as {"stalled": path}.
The server ends by itself when its parent process is gone.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

import child_server

ROOT, CERT, KEY, RULES, LOG, PORT_FILE = sys.argv[1:7]
lock = threading.RLock()
hits = {}


def rules():
    try:
        with open(RULES, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def record(line):
    with lock:
        with open(LOG, "a", encoding="utf-8") as log:
            log.write(line + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with lock:
            record(json.dumps({"path": path, "headers": list(self.headers.items())}))
            hits[path] = hits.get(path, 0) + 1
            count = hits[path]
        rule = rules().get(path)
        times = rule.get("times", -1) if rule else -1
        if rule and (times < 0 or count <= times):
            self.fault(rule, path)
        else:
            self.serve(path)

    def body_of(self, path):
        full = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not full.startswith(os.path.realpath(ROOT) + os.sep) or not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def head(self, status, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def serve(self, path):
        body = self.body_of(path)
        if body is None:
            return self.fault({"status": 404}, path)
        self.head(200, len(body))
        self.wfile.write(body)

    def fault(self, rule, path):
        body = self.body_of(path) or b"x" * 64
        if "status" in rule:
            text = b"failure"
            self.head(rule["status"], len(text))
            self.wfile.write(text)
        elif "redirect" in rule:
            text = b"moved elsewhere"
            self.head(302, len(text), [("Location", rule["redirect"])])
            self.wfile.write(text)
        elif rule.get("short"):
            self.head(200, len(body))
            self.wfile.write(body[: len(body) // 2])
        elif rule.get("wrong"):
            self.head(200, len(body))
            self.wfile.write(bytes(b ^ 0xFF for b in body))
        elif rule.get("endless"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            block = body * max(1, 65536 // len(body))
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                pass
        elif "stall" in rule:
            self.head(200, len(body))
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            record(json.dumps({"stalled": path}))
            time.sleep(float(rule["stall"]))
        self.close_connection = True


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    child_server.serve(server, PORT_FILE)


if __name__ == "__main__":
    main()
