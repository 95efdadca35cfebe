#!/usr/bin/python3
"""A stand-in for `velmora serve`, for working on the pages without building it: serves
web/assets/ at /assets/<file> (/ is index.html), Debian's Chart.js at /assets/chart.js, and answers
/api/v1/<command>?<option>=<value> with what `velmora <command> --json --<option> <value>`
prints (a flag is given as =1).

    standin_server.py --velmora BIN --assets DIR [--listen 127.0.0.1:0]

Says "listening on http://HOST:PORT/" on standard error once it accepts connections. The environment (the
database's folder, database.conf, TZ) is passed on to velmora as it is.
"""
import argparse
import http.server
import json
import os
import subprocess
import sys
import urllib.parse

COMMANDS = {"report", "apps", "plans", "hosts"}
# The options that take no value; given as "=1".
FLAGS = {"all", "five", "hours", "days", "weeks", "months", "years", "all-hosts"}
CHART_JS = ["/usr/share/javascript/chart.js/chart.min.js", "/usr/share/javascript/chart.js/chart.js"]
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8"}
# What the pages need and nothing more: their own scripts, styles and API, no inline code.
CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")


class Handler(http.server.BaseHTTPRequestHandler):
    velmora = ""
    assets = ""

    def log_message(self, fmt, *args):
        sys.stderr.write("standin: " + (fmt % args) + "\n")

    def send(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Security-Policy", CSP)
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def send_json(self, status, value):
        self.send(status, json.dumps(value).encode(), "application/json")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path == "/":
            path = "/assets/index.html"
        if path == "/assets/chart.js":
            for candidate in CHART_JS:
                if os.path.exists(candidate):
                    with open(candidate, "rb") as f:
                        return self.send(200, f.read(), TYPES[".js"])
            return self.send_json(404, {"error": "Chart.js is not installed"})
        if path.startswith("/assets/"):
            name = path[len("/assets/"):]
            # Only the files of the asset folder itself.
            if name in os.listdir(self.assets) and "/" not in name:
                with open(os.path.join(self.assets, name), "rb") as f:
                    return self.send(200, f.read(),
                                     TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))
            return self.send_json(404, {"error": "not found"})
        if path.startswith("/api/v1/"):
            return self.api(path[len("/api/v1/"):], url.query)
        return self.send_json(404, {"error": "not found"})

    def api(self, command, query):
        if command not in COMMANDS:
            return self.send_json(404, {"error": "not found"})
        args = [self.velmora, command, "--json"]
        for key, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
            args.append("--" + key)
            if not (key in FLAGS and value == "1"):
                args.append(value)
        run = subprocess.run(args, capture_output=True, timeout=60)
        message = run.stderr.decode(errors="replace").strip()
        if run.returncode == 0:
            return self.send(200, run.stdout, "application/json")
        if run.returncode == 1:
            if run.stdout.lstrip().startswith(b"{"):
                return self.send(200, run.stdout, "application/json")
            return self.send_json(404, {"error": message})
        return self.send_json(400, {"error": message})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velmora", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--listen", default="127.0.0.1:0")
    options = parser.parse_args()
    Handler.velmora = options.velmora
    Handler.assets = options.assets
    address, port = options.listen.rsplit(":", 1)
    server = http.server.ThreadingHTTPServer((address, int(port)), Handler)
    print("standin: listening on http://%s:%d/" % server.server_address[:2], file=sys.stderr,
          flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
