#!/usr/bin/env python3
"""Serves a folder on 127.0.0.1 with the types that module scripts and Wasm
need. A path under /slow/ sends the same file in 4 KB pieces with a pause
after each, as a slow link would; the browser tests use it to watch a
picture sharpen."""
import argparse
import functools
import http.server
import os
import posixpath
import sys
import threading
import time
import urllib.parse

PIECE = 4096


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".mjs": "text/javascript",
        ".js": "text/javascript",
        ".wasm": "application/wasm",
        ".css": "text/css",
    }
    pause = 0.05
    mounts = {}  # URL prefix ("/data/") -> folder
    quiet = False

    def __init__(self, *args, directory, **kwargs):
        super().__init__(*args, directory=directory, **kwargs)

    def translate_path(self, path):
        clean = posixpath.normpath(urllib.parse.unquote(path.split("?")[0]))
        for prefix, folder in self.mounts.items():
            if clean.startswith(prefix):
                return os.path.join(folder, clean[len(prefix):])
        return super().translate_path(path)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        if self.path.startswith("/slow/"):
            self.send_slowly(self.translate_path(self.path[len("/slow"):]))
        else:
            super().do_GET()

    def send_slowly(self, path):
        try:
            with open(path, "rb") as source:
                body = source.read()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            for start in range(0, len(body), PIECE):
                self.wfile.write(body[start:start + PIECE])
                self.wfile.flush()
                time.sleep(self.pause)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, format, *args):
        if not self.quiet:
            super().log_message(format, *args)


def start(root, port=0, mounts=None, pause=0.05, quiet=True):
    """Starts a server in a thread; returns it (server.server_port)."""
    handler = type("Configured", (Handler,), {
        "mounts": dict(mounts or {}), "pause": pause, "quiet": quiet})
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", port), functools.partial(handler, directory=root))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", help="folder to serve")
    parser.add_argument("--port", type=int, default=8000)
    arguments = parser.parse_args()
    handler = functools.partial(Handler, directory=arguments.root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", arguments.port), handler)
    print(f"Serving {arguments.root} at http://127.0.0.1:{server.server_port}/ "
          "(Ctrl-C stops)", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
