"""A local HTTP service on 127.0.0.1, scripted per test.

It stands in for the account services' servers: the guide pages, the account
record endpoint, the login page, the login status service and the login
server that the reachability test asks. Each route answers the replies a test
scripts, in order (the last one repeats), and every request is recorded with
its raw body.

In a test: the `http_service` fixture (see tests/peers/README.md).
"""
import json
import socket
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from typing import Dict, List, Optional, Union

import pytest


@dataclass
class Reply:
    """One answer: a JSON body for a dict or list, else text or bytes as given."""

    status: int = 200
    body: Union[str, bytes, dict, list, None] = ""
    content_type: Optional[str] = None
    delay: float = 0.0  # seconds before the answer is sent
    headers: Dict[str, str] = field(default_factory=dict)

    def encoded(self):
        if isinstance(self.body, (dict, list)):
            return json.dumps(self.body).encode("utf-8"), self.content_type or "application/json"
        if isinstance(self.body, bytes):
            return self.body, self.content_type or "application/octet-stream"
        return (self.body or "").encode("utf-8"), self.content_type or "text/html; charset=utf-8"


@dataclass
class Request:
    method: str
    path: str  # with its query
    headers: Dict[str, str]
    body: bytes

    def json(self):
        return json.loads(self.body)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def _answer(self):
        service = self.server.service
        length = int(self.headers.get("Content-Length") or 0)
        request = Request(self.command, self.path, dict(self.headers.items()), self.rfile.read(length))
        reply = service._record(request)
        if reply.delay:
            time.sleep(reply.delay)
        body, content_type = reply.encoded()
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in reply.headers.items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting (a time-out test)

    do_GET = do_POST = do_PUT = do_HEAD = _answer

    def log_message(self, *args):  # quiet: tests read `requests`
        pass


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False


class HttpService:
    """`route(prefix, *replies)` scripts the answers for every path that
    starts with `prefix` (the longest prefix wins; other paths get 404)."""

    def __init__(self):
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._routes: Dict[str, List[Reply]] = {}
        self.requests: List[Request] = []
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.service = self
        self.port = self._server.server_address[1]
        self.base_url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()

    def url(self, path="/"):
        return self.base_url + path

    def route(self, prefix, *replies):
        with self._lock:
            self._routes[prefix] = [reply if isinstance(reply, Reply) else Reply(body=reply) for reply in replies]
        return self.url(prefix)

    def requests_to(self, prefix):
        with self._lock:
            return [r for r in self.requests if r.path.startswith(prefix)]

    def wait_requests(self, count, prefix="/", timeout=10):
        """The first `count` requests to `prefix`, once that many have arrived."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len([r for r in self.requests if r.path.startswith(prefix)]) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{count} requests to {prefix} did not arrive")
                self._changed.wait(left)
            return [r for r in self.requests if r.path.startswith(prefix)][:count]

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _record(self, request):
        with self._changed:
            self.requests.append(request)
            self._changed.notify_all()
            matches = [prefix for prefix in self._routes if request.path.startswith(prefix)]
            if not matches:
                return Reply(status=404, body="no such page")
            replies = self._routes[max(matches, key=len)]
            return replies.pop(0) if len(replies) > 1 else replies[0]


def refused_url(path="/"):
    """An address on 127.0.0.1 where nothing listens: a connection to it is refused."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}{path}"


@pytest.fixture
def http_service():
    with HttpService() as service:
        yield service
