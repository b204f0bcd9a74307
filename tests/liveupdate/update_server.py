"""An update server on loopback for the live update tests.

Serves the files of --root over HTTP with range requests, and beside it a forwarding proxy.
Special paths: /drop/NAME sends the headers of NAME and half its bytes, then closes the
connection; /slow/NAME sends NAME in twenty parts a twentieth of a second apart; /endless streams bytes without end; with --auth USER:PASSWORD every request needs
that basic login. Every request is appended to requests.log (origin) or proxy.log (proxy) in
--root as "METHOD PATH RANGE". Prints "PORT <origin> <proxy>" once both listen; ends when its
standard input closes. With --cert and --key the origin speaks HTTPS.
"""
import argparse
import base64
import http.client
import http.server
import os
import sys
import ssl
import threading
import time
import urllib.parse


def make_handler(root, auth, log_name, forward_port):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def record(self):
            with open(os.path.join(root, log_name), "a") as log:
                log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Range", "-")))

        def do_GET(self):
            self.record()
            if forward_port:
                return self.forward()
            if auth:
                expected = "Basic " + base64.b64encode(auth.encode()).decode()
                if self.headers.get("Authorization") != expected:
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="updates"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
            path = urllib.parse.urlsplit(self.path).path
            if path == "/endless":
                return self.endless()
            drop = path.startswith("/drop/")
            slow = path.startswith("/slow/")
            name = path[len("/drop/"):] if drop else path[len("/slow/"):] if slow else path.lstrip("/")
            file = os.path.join(root, os.path.basename(name))
            if not name or not os.path.isfile(file):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            data = open(file, "rb").read()
            start = 0
            rng = self.headers.get("Range")
            if rng and rng.startswith("bytes=") and not drop:
                start = int(rng[len("bytes="):].split("-")[0])
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
            else:
                self.send_response(200)
            self.send_header("Content-Length", str(len(data) - start))
            self.end_headers()
            if drop:
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if slow:
                part = max(1, len(data) // 20)
                for offset in range(0, len(data), part):
                    self.wfile.write(data[offset:offset + part])
                    self.wfile.flush()
                    time.sleep(0.05)
                return
            self.wfile.write(data[start:])

        def endless(self):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True

        def forward(self):
            url = urllib.parse.urlsplit(self.path)
            connection = http.client.HTTPConnection("127.0.0.1", url.port or 80)
            headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-connection", "host")}
            connection.request("GET", url.path or "/", headers=headers)
            answer = connection.getresponse()
            body = answer.read()
            self.send_response(answer.status)
            for key, value in answer.getheaders():
                if key.lower() not in ("content-length", "connection", "transfer-encoding", "server", "date"):
                    self.send_header(key, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--auth", default="")
    parser.add_argument("--cert", default="")
    parser.add_argument("--key", default="")
    args = parser.parse_args()
    origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.auth, "requests.log", 0))
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        origin.socket = context.wrap_socket(origin.socket, server_side=True)
    port = origin.server_address[1]
    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, "", "proxy.log", port))
    for server in (origin, proxy):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d %d" % (port, proxy.server_address[1]), flush=True)
    sys.stdin.read()
    origin.shutdown()
    proxy.shutdown()


if __name__ == "__main__":
    main()
