"""What the tests' Python servers share: each listens on 127.0.0.1 at a free port, says which in a file
once it listens, and ends by itself when the process that started it is gone."""
import os
import threading
import time


def _watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def serve(server, port_file):
    """Writes `server`'s port into `port_file` in one rename and serves until the parent has gone."""
    threading.Thread(target=_watch_parent, args=(os.getppid(),), daemon=True).start()
    with open(port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()
