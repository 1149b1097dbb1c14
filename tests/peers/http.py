"""HTTP server of firmware images, as the platform's file servers are to the gateway.

The gateway fetches end-device firmware images with libcurl: a plain GET of
the URL the platform sent, 10 s limit, 1 to 1048576 bytes accepted. This peer
serves images of chosen sizes (deterministic content, so a test knows every
byte and its MD5), answers unknown paths with 404, and has faults: an endpoint
that stalls (before the headers, or after part of the body), one that closes
mid-body, and any status code. Every request is recorded.

Use from a test::

    from peers.http import HttpPeer
    with HttpPeer() as h:                         # 127.0.0.1, ephemeral port
        img = h.add_image("/fw/a.bin", size=4096)   # bytes of the image
        url = h.url("/fw/a.bin")
        h.add_stall("/fw/stall.bin", size=4096, send=1000)  # headers + 1000 bytes, then silence
        h.add_close("/fw/cut.bin", size=4096, send=100)     # closes after 100 bytes
        h.add_status("/fw/gone.bin", 500)
        h.wait_request("/fw/a.bin", timeout=5)
        h.requests                                   # [Request(method, path, headers, ...)]

Command line (for the demo)::

    python3 -m peers.http [--host H] [--port P] --image /fw/a.bin:4096 --stall /fw/s.bin:4096:100
"""
import argparse
import hashlib
import http.server
import socket
import sys
import threading
import time

MAX_IMAGE = 1048576
# A stalled transfer is held at most this long, so no test can hang on it.
STALL_LIMIT = 120.0


class WaitTimeout(AssertionError):
    pass


def image_bytes(size, seed=0):
    """Deterministic image content: a test rebuilds it from size and seed."""
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(b"%d:%d" % (seed, block)).digest()
        block += 1
    return bytes(out[:size])


class Request:
    __slots__ = ("time", "method", "path", "headers", "client", "status", "sent", "done")

    def __init__(self, method, path, headers, client):
        self.time = time.monotonic()
        self.method, self.path, self.headers, self.client = method, path, headers, client
        self.status = None
        self.sent = 0          # body bytes written
        self.done = False      # the answer was written completely

    def __repr__(self):
        return "Request(%s %s -> %s, %d bytes%s)" % (self.method, self.path, self.status,
                                                    self.sent, "" if self.done else ", cut")


class Route:
    def __init__(self, kind, status=200, body=b"", send=None, delay=0.0, chunk=65536):
        self.kind = kind            # "body", "stall", "close", "status"
        self.status = status
        self.body = body
        self.send = len(body) if send is None else send
        self.delay = delay
        self.chunk = chunk


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FirmwareServer/1.0"

    def log_message(self, fmt, *args):
        peer = self.server.peer
        if peer.log:
            peer.log("http " + fmt % args)

    def do_HEAD(self):
        self._serve(head=True)

    def do_GET(self):
        self._serve(head=False)

    def _serve(self, head):
        peer = self.server.peer
        path = self.path.split("?", 1)[0]
        req = Request(self.command, self.path, dict(self.headers.items()), self.client_address)
        peer._record(req)
        route = peer.routes.get(path)
        if route is None:
            route = Route("status", 404, b"not found\n")
        if route.delay:
            if peer._stop.wait(route.delay):
                return
        if route.kind == "stall" and route.send < 0:
            # stall before any header
            peer._stop.wait(STALL_LIMIT)
            self.close_connection = True
            return
        req.status = route.status
        self.send_response(route.status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(route.body)))
        self.end_headers()
        if head:
            req.done = True
            peer._notify()
            return
        upto = min(route.send, len(route.body)) if route.kind in ("stall", "close") \
            else len(route.body)
        try:
            for off in range(0, upto, route.chunk):
                piece = route.body[off:min(upto, off + route.chunk)]
                self.wfile.write(piece)
                req.sent += len(piece)
            self.wfile.flush()
        except OSError:
            self.close_connection = True
            peer._notify()
            return
        if route.kind == "stall":
            peer._stop.wait(STALL_LIMIT)
            self.close_connection = True
        elif route.kind == "close":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        else:
            req.done = True
        peer._notify()


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class HttpPeer:
    def __init__(self, host="127.0.0.1", port=0, log=None):
        self.routes = {}
        self.requests = []
        self.log = log
        self._cond = threading.Condition()
        self._stop = threading.Event()
        self.server = _Server((host, port), _Handler)
        self.server.peer = self
        self.host, self.port = self.server.server_address[:2]
        self._thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                        name="http-peer", daemon=True)
        self._thread.start()

    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def add_image(self, path, size=None, data=None, seed=0, delay=0.0):
        """Serves an image: DATA, or SIZE deterministic bytes. Returns the bytes."""
        body = data if data is not None else image_bytes(size, seed)
        self.routes[path] = Route("body", 200, body, delay=delay)
        return body

    def add_stall(self, path, size=4096, send=0, seed=0):
        """Headers announcing SIZE bytes, then SEND bytes of body and silence
        until the client gives up (or STALL_LIMIT). send=-1 stalls before the headers."""
        body = image_bytes(size, seed)
        self.routes[path] = Route("stall", 200, body, send=send)
        return body

    def add_close(self, path, size=4096, send=0, seed=0):
        """Headers announcing SIZE bytes, SEND bytes of body, then the connection closes."""
        body = image_bytes(size, seed)
        self.routes[path] = Route("close", 200, body, send=send)
        return body

    def add_status(self, path, status, body=b""):
        self.routes[path] = Route("status", status, body)

    def remove(self, path):
        self.routes.pop(path, None)

    def _record(self, req):
        with self._cond:
            self.requests.append(req)
            self._cond.notify_all()

    def _notify(self):
        with self._cond:
            self._cond.notify_all()

    def requests_for(self, path):
        with self._cond:
            return [r for r in self.requests if r.path.split("?", 1)[0] == path]

    def wait_request(self, path, timeout=10.0, count=1, done=False):
        """Waits for COUNT requests of PATH (answered completely when DONE)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [r for r in self.requests if r.path.split("?", 1)[0] == path
                         and (r.done or not done)]
                if len(found) >= count:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise WaitTimeout("no %d request(s) of %s within %.1f s; requests: %r"
                                      % (count, path, timeout, self.requests))
                self._cond.wait(left)

    def close(self):
        self._stop.set()
        self.server.shutdown()
        self.server.server_close()
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _route_arg(text):
    parts = text.split(":")
    path = parts[0]
    nums = [int(x) for x in parts[1:]]
    return path, nums


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m peers.http", description=__doc__.split("\n")[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--image", action="append", default=[], metavar="PATH:SIZE[:SEED]")
    p.add_argument("--stall", action="append", default=[], metavar="PATH:SIZE:SEND")
    p.add_argument("--close", action="append", default=[], metavar="PATH:SIZE:SEND")
    a = p.parse_args(argv)
    with HttpPeer(a.host, a.port, log=lambda s: print(s, flush=True)) as h:
        for spec in a.image:
            path, nums = _route_arg(spec)
            body = h.add_image(path, size=nums[0], seed=nums[1] if len(nums) > 1 else 0)
            print("%s %d bytes md5 %s" % (h.url(path), len(body), hashlib.md5(body).hexdigest()),
                  flush=True)
        for spec in a.stall:
            path, nums = _route_arg(spec)
            h.add_stall(path, size=nums[0], send=nums[1] if len(nums) > 1 else 0)
            print("%s stalls" % h.url(path), flush=True)
        for spec in a.close:
            path, nums = _route_arg(spec)
            h.add_close(path, size=nums[0], send=nums[1] if len(nums) > 1 else 0)
            print("%s closes early" % h.url(path), flush=True)
        try:
            while True:
                time.sleep(1)
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
