"""A local streaming dictation service, for the tests and the demo.

It speaks the published WebSocket dictation protocol over TLS on 127.0.0.1:
it checks the signed handshake and every audio frame, and answers results,
either scripted by a test or recognised for real with pocketsphinx. A test can
also ask it to misbehave (error results, a rejected or slow handshake, an
abrupt drop, no answer to the close frame, late results, a moved clock).

In a test: the `dictation_service` fixture (see tests/peers/README.md).
As a program (the demo): `dictation_service.py --help`.
"""
import argparse
import asyncio
import base64
import binascii
import email.utils
import hashlib
import hmac
import http
import itertools
import json
import logging
import os
import shutil
import signal
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Union

import pytest
import trustme
import websockets
import websockets.exceptions
import websockets.legacy.server

TEST_APP_ID = "orvane-test-app"
TEST_API_KEY = "orvane-test-api-key"
TEST_API_SECRET = "orvane-test-api-secret"

PATH = "/v2/iat"
BYTES_PER_SECOND = 32000  # 16 kHz, 16-bit mono
MAX_AUDIO_SECONDS = 60
DATE_TOLERANCE = 300  # seconds between the signed date and the service's clock
EXPECTED_ALGORITHM = "hmac-sha256"
EXPECTED_HEADERS = "host date request-line"
AUDIO_FORMAT = "audio/L16;rate=16000"
AUDIO_ENCODING = "raw"
FIRST, CONTINUED, LAST = 0, 1, 2

# Error codes of the service's results (the peer's choice within the protocol).
SESSION_OVER_LIMIT = 10114
BAD_REQUEST_FORMAT = 10160
BAD_BASE64 = 10161
BAD_PARAMETER = 10163
INVALID_HANDLE = 10165
BAD_APP_ID = 10313

POCKETSPHINX_MODEL = "/usr/share/pocketsphinx/model/en-us"
# The small language model of pocketsphinx's test recordings (a robot's spoken
# commands). With the general one, decoding takes half a second of processor
# time per recording; a client sends its audio ten times faster than real time
# and closes 1 s after its last frame, so on a loaded machine the final result
# came too late. This one decodes seven times faster.
LANGUAGE_MODEL = "/usr/share/pocketsphinx/test/data/turtle.lm.bin"
DICTIONARY = "/usr/share/pocketsphinx/test/data/turtle.dic"


def hmac_sha256(key, message):
    """HMAC-SHA256 written out (RFC 2104), independent of the client's HMAC."""
    block = 64
    if len(key) > block:
        key = hashlib.sha256(key).digest()
    key = key.ljust(block, b"\0")
    inner = hashlib.sha256(bytes(b ^ 0x36 for b in key) + message).digest()
    return hashlib.sha256(bytes(b ^ 0x5C for b in key) + inner).digest()


@dataclass
class Result:
    """One scripted result message.

    `words`: a text (one word slot) or a list of word texts. `pgs`: "apd",
    "rpl" or None (the member left out); `rg`: the replaced range or None.
    `at`: the number of frames received that triggers it (1 = the first frame),
    or "last" (on the last frame; the last of these carries status 2).
    `delay`: seconds between the trigger and the send (late results).
    A `code` other than 0 makes it an error result, after which the service
    closes the connection.
    """

    words: Union[str, Sequence[str]] = ()
    pgs: Optional[str] = "apd"
    rg: Optional[List[int]] = None
    at: Union[int, str] = "last"
    delay: float = 0.0
    code: int = 0
    message: str = "success"


@dataclass
class Plan:
    """How the service treats one connection.

    `results`: scripted results, or None to recognise the audio for real.
    `reject`: answer the handshake with this HTTP status (401 or 403) whatever
    it holds. `handshake_delay`: seconds before the handshake is answered.
    `drop_after`: drop the TCP connection, without a close frame, once this
    many frames have arrived. `ignore_close`: after the final result, neither
    close nor answer the client's close frame for this many seconds, then drop.
    `keep_open`: after the final result, leave the closing to the client.
    """

    results: Optional[Sequence[Result]] = ()
    reject: Optional[int] = None
    handshake_delay: float = 0.0
    drop_after: Optional[int] = None
    ignore_close: Optional[float] = None
    keep_open: bool = False


@dataclass
class Connection:
    """What the service saw and did on one connection (read it from tests)."""

    index: int
    plan: Plan
    path: str = ""
    query: dict = field(default_factory=dict)
    headers: dict = field(default_factory=dict)
    handshake_status: Optional[int] = None  # 101 when accepted
    handshake_error: Optional[str] = None
    frames: list = field(default_factory=list)  # parsed JSON of every text message
    arrivals: list = field(default_factory=list)  # time.monotonic() of each frame
    audio: bytearray = field(default_factory=bytearray)
    sent: list = field(default_factory=list)  # result messages sent
    violations: list = field(default_factory=list)  # texts of failed frame checks
    recognised: Optional[str] = None  # final hypothesis when recognising
    ended_by: Optional[str] = None  # "client", "service", "dropped", "rejected"
    ended: threading.Event = field(default_factory=threading.Event)

    @property
    def statuses(self):
        return [frame.get("data", {}).get("status") for frame in self.frames if isinstance(frame, dict)]


_ca_lock = threading.Lock()
_ca = None
_certificates = {}


def _shared_ca(host):
    """One throw-away CA and certificate per process and host: making them takes a second."""
    global _ca
    with _ca_lock:
        if _ca is None:
            _ca = trustme.CA(organization_name="orvane local dictation service")
        if host not in _certificates:
            _certificates[host] = _ca.issue_cert(host, "localhost")
        return _ca, _certificates[host]


class _Recogniser:
    """pocketsphinx with its US-English acoustic model, for one utterance."""

    def __init__(self):
        from pocketsphinx.pocketsphinx import Decoder

        config = Decoder.default_config()
        config.set_string("-hmm", os.path.join(POCKETSPHINX_MODEL, "en-us"))
        config.set_string("-lm", LANGUAGE_MODEL)
        config.set_string("-dict", DICTIONARY)
        config.set_string("-logfn", os.devnull)
        self.decoder = Decoder(config)
        self.decoder.start_utt()

    def feed(self, audio):
        if audio:
            self.decoder.process_raw(audio, False, False)
        hypothesis = self.decoder.hyp()
        return hypothesis.hypstr if hypothesis else ""

    def finish(self):
        self.decoder.end_utt()
        hypothesis = self.decoder.hyp()
        return hypothesis.hypstr if hypothesis else ""


class DictationService:
    """The service on its own asyncio thread. Use it as a context manager.

    `endpoint` is the URL a client signs and opens; `ca_bundle` the path of
    the CA certificate it must trust (WEBSOCKET_CLIENT_CA_BUNDLE).
    `plan(*plans)` scripts the next connections in order; later connections
    get `default_plan`. `clock_offset` moves the service's clock (seconds).
    """

    def __init__(
        self,
        app_id=TEST_APP_ID,
        api_key=TEST_API_KEY,
        api_secret=TEST_API_SECRET,
        host="127.0.0.1",
        port=0,
        recognise=False,
        ca_bundle=None,
        clock_offset=0.0,
        report=None,
    ):
        self.app_id = app_id
        self.api_key = api_key
        self.api_secret = api_secret
        self.host = host
        self.port = port
        self.clock_offset = clock_offset
        self.default_plan = Plan(results=None) if recognise else Plan()
        self.connections = []
        self._plans = []
        self._changed = threading.Condition()
        self._sids = itertools.count(1)
        self._report = report
        self._own_dir = None
        self._ca_bundle = ca_bundle
        self._loop = None
        self._thread = None
        self._server = None

    # -- life cycle -------------------------------------------------------

    def start(self):
        ca, certificate = _shared_ca(self.host)
        if self._ca_bundle is None:
            self._own_dir = tempfile.mkdtemp(prefix="orvane-dictation-")
            self._ca_bundle = os.path.join(self._own_dir, "ca.pem")
        ca.cert_pem.write_to_path(self._ca_bundle)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        certificate.configure_cert(context)
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="dictation-service", daemon=True)
        self._thread.start()
        asyncio.run_coroutine_threadsafe(self._open(context), self._loop).result(10)
        return self

    def stop(self):
        if self._loop is None:
            return
        asyncio.run_coroutine_threadsafe(self._close(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._loop.close()
        self._loop = None
        if self._own_dir:
            shutil.rmtree(self._own_dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def endpoint(self):
        return f"wss://{self.host}:{self.port}{PATH}"

    @property
    def ca_bundle(self):
        return self._ca_bundle

    def plan(self, *plans):
        with self._changed:
            self._plans.extend(plans)

    def wait_connections(self, count, timeout=5.0):
        """Waits until `count` connections have ended; returns them all."""
        with self._changed:
            done = self._changed.wait_for(
                lambda: len(self.connections) >= count and all(c.ended.is_set() for c in self.connections[:count]),
                timeout,
            )
        assert done, f"{count} connection(s) expected to end, saw {len(self.connections)}"
        return list(self.connections)

    def wait_until(self, predicate, timeout=5.0):
        """Waits until `predicate(service)` holds; it is tried again at every frame, result and end."""
        with self._changed:
            done = self._changed.wait_for(lambda: predicate(self), timeout)
        assert done, "the service never reached the awaited state"

    # -- on the service's loop --------------------------------------------

    def _touch(self):
        with self._changed:
            self._changed.notify_all()

    async def _open(self, context):
        service = self

        class Protocol(websockets.legacy.server.WebSocketServerProtocol):
            record = None
            served = False
            recogniser = None

            async def process_request(self, path, headers):
                self.record = service._new_connection(path, headers)
                response = await service._handshake(self.record, self.transport)
                if response is None and self.record.plan.results is None:
                    # A decoder of its own: one carries its adaptation over to the next utterance.
                    self.recogniser = await asyncio.get_running_loop().run_in_executor(None, _Recogniser)
                return response

            def connection_lost(self, exc):
                super().connection_lost(exc)
                if self.record is not None and not self.served:  # gone before its handler ran
                    service._ended(self.record, "client")

        self._server = await websockets.serve(
            self._serve,
            self.host,
            self.port,
            ssl=context,
            create_protocol=Protocol,
            compression=None,
            ping_interval=None,
            close_timeout=2,
            max_size=2**22,
            logger=_quiet_logger(),
        )
        self.port = self._server.sockets[0].getsockname()[1]

    async def _close(self):
        self._server.close()
        await self._server.wait_closed()

    def _now(self):
        return time.time() + self.clock_offset

    def _new_connection(self, path, headers):
        with self._changed:
            plan = self._plans.pop(0) if self._plans else self.default_plan
            split = urllib.parse.urlsplit(path)
            record = Connection(
                index=len(self.connections),
                plan=plan,
                path=split.path,
                query=dict(urllib.parse.parse_qsl(split.query, keep_blank_values=True)),
                headers={k.lower(): v for k, v in headers.raw_items()},
            )
            self.connections.append(record)
            self._changed.notify_all()
            return record

    def _ended(self, record, how):
        with self._changed:
            if record.ended_by is None:
                record.ended_by = how
            record.ended.set()
            self._changed.notify_all()

    async def _handshake(self, record, transport):
        plan = record.plan
        if plan.handshake_delay:
            await asyncio.sleep(plan.handshake_delay)
            if transport.is_closing():
                record.handshake_error = "the client left during the handshake"
                self._touch()
                return http.HTTPStatus.REQUEST_TIMEOUT, [], b""
        if plan.reject:
            refusal = (plan.reject, "rejected on request")
        else:
            refusal = self._check_handshake(record)
        if refusal is None:
            record.handshake_status = 101
            return None
        record.handshake_status, record.handshake_error = refusal
        self._ended(record, "rejected")
        body = json.dumps({"message": record.handshake_error}).encode()
        return http.HTTPStatus(refusal[0]), [("Content-Type", "application/json; charset=utf-8")], body

    def _check_handshake(self, record):
        """None when the signed request is valid, else (HTTP status, message)."""
        query = record.query
        missing = [name for name in ("authorization", "date", "host") if name not in query]
        if missing or record.path != PATH:
            return 401, "Unauthorized"
        try:
            signed_at = email.utils.parsedate_to_datetime(query["date"]).timestamp()
        except (TypeError, ValueError, IndexError):
            return 401, "HMAC signature cannot be verified: the date is not a valid date"
        if abs(self._now() - signed_at) > DATE_TOLERANCE:
            return 403, "HMAC signature cannot be verified, a valid date or x-date header is required"
        fields = _authorization_fields(query["authorization"])
        if fields is None:
            return 401, "HMAC signature cannot be verified: the authorization cannot be read"
        if fields.get("api_key") != self.api_key:
            return 401, "HMAC signature cannot be verified: unknown api_key"
        if fields.get("algorithm") != EXPECTED_ALGORITHM or fields.get("headers") != EXPECTED_HEADERS:
            return 401, "HMAC signature cannot be verified: unsupported algorithm or headers"
        if query["host"] != record.headers.get("host"):
            return 401, "HMAC signature cannot be verified: host does not match"
        signed = f"host: {query['host']}\ndate: {query['date']}\nGET {record.path} HTTP/1.1"
        expected = base64.b64encode(hmac_sha256(self.api_secret.encode(), signed.encode())).decode()
        if not hmac.compare_digest(fields.get("signature", "").encode(), expected.encode()):
            return 401, "HMAC signature does not match"
        return None

    async def _serve(self, websocket):
        websocket.served = True
        session = _Session(self, websocket, websocket.record)
        try:
            await session.run()
        except websockets.exceptions.ConnectionClosed:
            session.record.ended_by = session.record.ended_by or "client"
        finally:
            await session.cancel_pending()
            self._ended(session.record, "service")

    def _new_sid(self):
        return f"iat{next(self._sids):08x}@orvane.local"

    def _say(self, text):
        if self._report:
            self._report(text)


def _quiet_logger():
    """The library's own log: misbehaviours on request make it complain."""
    logger = logging.getLogger("orvane.dictation_service")
    logger.addHandler(logging.NullHandler())
    logger.propagate = False
    return logger


def _authorization_fields(value):
    """The fields of `k1="v1", k2="v2"` in the Base64 authorization, or None."""
    try:
        text = base64.b64decode(value, validate=True).decode("utf-8")
    except (binascii.Error, UnicodeDecodeError, ValueError):
        return None
    fields = {}
    for part in text.split(", "):
        name, sep, quoted = part.partition("=")
        if not sep or len(quoted) < 2 or quoted[0] != '"' or quoted[-1] != '"':
            return None
        fields[name] = quoted[1:-1]
    return fields


class _FrameError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class _Session:
    """One accepted connection: checks frames, answers results."""

    def __init__(self, service, websocket, record):
        self.service = service
        self.websocket = websocket
        self.record = record
        self.plan = record.plan
        self.sid = service._new_sid()
        self.sn = 0
        self.sent_any = False
        self.finished = False
        self.pending = []
        self.recogniser = websocket.recogniser
        self.hypothesis = ""
        self.wpgs = False

    async def run(self):
        async for message in self.websocket:
            arrived = time.monotonic()
            if self.finished:
                self.record.violations.append("frame after the last frame")
                await self.fail(INVALID_HANDLE, "invalid handle: the audio has ended")
                return
            try:
                frame, audio = self.check(message)
            except _FrameError as error:
                self.record.frames.append(_parsed_or_text(message))
                self.record.arrivals.append(arrived)
                self.record.violations.append(str(error))
                await self.fail(error.code, str(error))
                return
            self.record.frames.append(frame)
            self.record.arrivals.append(arrived)
            finished = await self.on_frame(frame, audio)
            self.service._touch()
            if finished:
                return
        self.record.ended_by = self.record.ended_by or "client"

    def check(self, message):
        if not isinstance(message, str):
            raise _FrameError(BAD_REQUEST_FORMAT, "frames are text messages")
        try:
            frame = json.loads(message)
        except ValueError:
            raise _FrameError(BAD_REQUEST_FORMAT, "the frame is not JSON") from None
        data = frame.get("data") if isinstance(frame, dict) else None
        if (
            not isinstance(data, dict)
            or data.get("status") not in (FIRST, CONTINUED, LAST)
            or isinstance(data.get("status"), bool)
        ):
            raise _FrameError(BAD_PARAMETER, "data.status must be 0, 1 or 2")
        first = not self.record.frames
        if first:
            self.check_first(frame, data)
        elif data["status"] == FIRST:
            raise _FrameError(BAD_PARAMETER, "status 0 after the first frame")
        elif "common" in frame or "business" in frame:
            raise _FrameError(BAD_PARAMETER, "common or business after the first frame")
        if (
            "format" in data
            and data["format"] != AUDIO_FORMAT
            or "encoding" in data
            and data["encoding"] != AUDIO_ENCODING
        ):
            raise _FrameError(BAD_PARAMETER, "unsupported audio format or encoding")
        audio = data.get("audio")
        if not isinstance(audio, str):
            raise _FrameError(BAD_PARAMETER, "data.audio must be a text")
        try:
            return frame, base64.b64decode(audio, validate=True)
        except binascii.Error:
            raise _FrameError(BAD_BASE64, "data.audio is not valid Base64") from None

    def check_first(self, frame, data):
        if data["status"] != FIRST:
            raise _FrameError(BAD_PARAMETER, "the first frame must have status 0")
        common, business = frame.get("common"), frame.get("business")
        if not isinstance(common, dict) or common.get("app_id") != self.service.app_id:
            raise _FrameError(BAD_APP_ID, "common.app_id is missing or unknown")
        if not isinstance(business, dict) or not all(
            isinstance(business.get(k), str) for k in ("language", "domain", "accent")
        ):
            raise _FrameError(BAD_PARAMETER, "business needs language, domain and accent")
        if "format" not in data or "encoding" not in data:
            raise _FrameError(BAD_PARAMETER, "the first frame needs data.format and data.encoding")
        self.wpgs = business.get("dwa") == "wpgs"

    async def on_frame(self, frame, audio):
        """Handles one valid frame; True when the session is over."""
        record, plan = self.record, self.plan
        count = len(record.frames)
        record.audio.extend(audio)
        if plan.drop_after is not None and count >= plan.drop_after:
            self.websocket.transport.abort()
            record.ended_by = "dropped"
            return True
        if len(record.audio) > MAX_AUDIO_SECONDS * BYTES_PER_SECOND:
            record.violations.append("more than 60 s of audio")
            await self.fail(SESSION_OVER_LIMIT, "the session exceeds 60 s of audio")
            return True
        last = frame["data"]["status"] == LAST
        if plan.results is None:
            return await self.recognise(audio, last)
        for result in plan.results:
            if result.at == count and not await self.scripted(result):
                return True
        if last:
            return await self.finish([r for r in plan.results if r.at == "last"])
        return False

    async def scripted(self, result, final=False):
        """Sends one scripted result now or later; False when it ended the session."""
        if result.delay:
            self.pending.append(asyncio.ensure_future(self.later(result, final)))
            return True
        return await self.send_result(result, final)

    async def later(self, result, final):
        await asyncio.sleep(result.delay)
        try:
            await self.send_result(result, final)
        except websockets.exceptions.ConnectionClosed:
            self.record.violations.append("late result after the connection ended")

    async def finish(self, results):
        self.finished = True
        if not results:
            results = [Result(words=(), pgs="apd" if self.wpgs else None)]
        for i, result in enumerate(results):
            if result.delay:
                await asyncio.sleep(result.delay)
            if not await self.send_result(result, final=i == len(results) - 1):
                return True
        await self.after_final()
        return self.plan.keep_open is False

    async def after_final(self):
        if self.plan.ignore_close is not None:
            self.websocket.transport.pause_reading()
            await asyncio.sleep(self.plan.ignore_close)
            self.websocket.transport.abort()
            self.record.ended_by = "dropped"
        elif not self.plan.keep_open:
            self.record.ended_by = "service"
            await self.websocket.close()

    async def send_result(self, result, final):
        if result.code:
            await self.fail(result.code, result.message)
            return False
        words = [result.words] if isinstance(result.words, str) else list(result.words)
        self.sn += 1
        body = {
            "sn": self.sn,
            "ls": final,
            "bg": 0,
            "ed": 0,
            "ws": [{"bg": i, "cw": [{"sc": 0, "w": word}]} for i, word in enumerate(words)],
        }
        if result.pgs is not None:
            body["pgs"] = result.pgs
        if result.rg is not None:
            body["rg"] = list(result.rg)
        status = LAST if final else (CONTINUED if self.sent_any else FIRST)
        await self.send(
            {"code": 0, "message": result.message, "sid": self.sid, "data": {"status": status, "result": body}}
        )
        self.sent_any = True
        return True

    async def fail(self, code, message):
        self.finished = True
        await self.send({"code": code, "message": message, "sid": self.sid})
        self.record.ended_by = "service"
        await self.websocket.close()

    async def send(self, message):
        await self.websocket.send(json.dumps(message, ensure_ascii=False))
        self.record.sent.append(message)
        self.service._touch()

    async def recognise(self, audio, last):
        loop = asyncio.get_running_loop()
        hypothesis = await loop.run_in_executor(None, self.recogniser.feed, audio)
        if last:
            final = await loop.run_in_executor(None, self.recogniser.finish)
            self.record.recognised = final
            self.service._say(f"recognised: {final}")
            return await self.finish([self.whole(final)])
        if hypothesis and hypothesis != self.hypothesis and self.wpgs:
            self.hypothesis = hypothesis
            await self.send_result(self.whole(hypothesis), final=False)
        return False

    def whole(self, hypothesis):
        """A result that stands for the whole hypothesis so far."""
        if not self.wpgs:
            return Result(words=hypothesis.split(), pgs=None)
        if self.sn == 0:
            return Result(words=hypothesis.split(), pgs="apd")
        return Result(words=hypothesis.split(), pgs="rpl", rg=[1, self.sn])

    async def cancel_pending(self):
        for task in self.pending:
            if not task.done():
                try:
                    await asyncio.wait_for(asyncio.shield(task), 5)
                except asyncio.TimeoutError:
                    task.cancel()


def _parsed_or_text(message):
    try:
        return json.loads(message)
    except (TypeError, ValueError):
        return message


@pytest.fixture
def dictation_service(monkeypatch):
    """A started service for one test; clients trust it and sign for its endpoint."""
    with DictationService() as service:
        monkeypatch.setenv("WEBSOCKET_CLIENT_CA_BUNDLE", service.ca_bundle)
        monkeypatch.setenv("XF_IAT_ENDPOINT", service.endpoint)
        yield service


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local streaming dictation service (recognises for real).")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--app-id", default=TEST_APP_ID)
    parser.add_argument("--api-key", default=TEST_API_KEY)
    parser.add_argument("--api-secret", default=TEST_API_SECRET)
    parser.add_argument("--ca-bundle", required=True, help="where to write the CA certificate clients must trust")
    args = parser.parse_args(argv)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    report = lambda text: print(f"[dictation service] {text}", flush=True)  # noqa: E731
    with DictationService(
        app_id=args.app_id,
        api_key=args.api_key,
        api_secret=args.api_secret,
        host=args.host,
        port=args.port,
        recognise=True,
        ca_bundle=args.ca_bundle,
        report=report,
    ) as service:
        print(service.endpoint, flush=True)
        stop.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
