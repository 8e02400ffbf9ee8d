"""The local dictation service checks what the real one checks and answers in its shape."""
import base64
import hashlib
import hmac
import json
import socket
import ssl
import time
import urllib.parse
from wsgiref.handlers import format_date_time

import pytest
import websocket

from peers.dictation_service import (
    TEST_API_KEY,
    TEST_API_SECRET,
    TEST_APP_ID,
    DictationService,
    Plan,
    Result,
    hmac_sha256,
)

pytestmark = pytest.mark.timeout(30)

BUSINESS = {"domain": "iat", "language": "zh_cn", "accent": "mandarin", "dwa": "wpgs", "vad_eos": 10000}


def signed_url(
    service,
    *,
    key=TEST_API_KEY,
    secret=TEST_API_SECRET,
    epoch=None,
    algorithm="hmac-sha256",
    headers="host date request-line",
    host=None,
    path="/v2/iat",
    drop=(),
    skew=0,
):
    """A URL signed as the published scheme says, each part replaceable."""
    host = host or f"127.0.0.1:{service.port}"
    date = format_date_time(int((time.time() if epoch is None else epoch) + skew))
    signed = f"host: {host}\ndate: {date}\nGET {path} HTTP/1.1".encode()
    signature = base64.b64encode(hmac.new(secret.encode(), signed, hashlib.sha256).digest()).decode()
    authorization = f'api_key="{key}", algorithm="{algorithm}", headers="{headers}", signature="{signature}"'
    query = {"authorization": base64.b64encode(authorization.encode()).decode(), "date": date, "host": host}
    for name in drop:
        del query[name]
    return f"wss://127.0.0.1:{service.port}{path}?" + urllib.parse.urlencode(query)


def connect(service, url=None, timeout=5):
    return websocket.create_connection(
        url or signed_url(service),
        timeout=timeout,
        sslopt={"cert_reqs": ssl.CERT_REQUIRED, "ca_certs": service.ca_bundle},
    )


def frame(status, audio=b"\0\0" * 160, first=False, **extra):
    message = {
        "data": {
            "status": status,
            "format": "audio/L16;rate=16000",
            "audio": base64.b64encode(audio).decode(),
            "encoding": "raw",
        }
    }
    if first:
        message = {"common": {"app_id": TEST_APP_ID}, "business": dict(BUSINESS), **message}
    message.update(extra)
    return json.dumps(message)


def results(ws):
    """Every message until the service closes the connection."""
    received = []
    while True:
        try:
            text = ws.recv()
        except websocket.WebSocketConnectionClosedException:
            text = ""
        if not text:
            ws.shutdown()
            return received
        received.append(json.loads(text))


def test_own_hmac_matches_the_standard_one():
    for key in [b"", b"k", b"x" * 64, b"y" * 65, "密钥".encode()]:
        assert hmac_sha256(key, b"message") == hmac.new(key, b"message", hashlib.sha256).digest()


def test_a_signed_connection_is_accepted_and_recorded(dictation_service):
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    ws.send(frame(2, b""))
    answers = results(ws)
    [record] = dictation_service.wait_connections(1)
    assert record.handshake_status == 101 and record.ended_by == "service" and record.violations == []
    assert record.statuses == [0, 2] and len(record.arrivals) == 2 and bytes(record.audio) == b"\0\0" * 160
    assert record.query["host"] == record.headers["host"] == f"127.0.0.1:{dictation_service.port}"
    [final] = answers
    assert final["code"] == 0 and final["data"]["status"] == 2 and final["data"]["result"]["ls"] is True


@pytest.mark.parametrize(
    "change, status, words",
    [
        ({"secret": "wrong secret"}, 401, "does not match"),
        ({"key": "another key"}, 401, "unknown api_key"),
        ({"algorithm": "hmac-sha1"}, 401, "algorithm"),
        ({"headers": "host date"}, 401, "headers"),
        ({"host": "example.invalid"}, 401, "host does not match"),
        ({"drop": ["authorization"]}, 401, "Unauthorized"),
        ({"drop": ["date"]}, 401, "Unauthorized"),
        ({"drop": ["host"]}, 401, "Unauthorized"),
        ({"path": "/v2/other"}, 401, "Unauthorized"),
        ({"skew": -301}, 403, "date"),
        ({"skew": 301}, 403, "date"),
    ],
)
def test_a_bad_handshake_is_refused_with_a_json_message(dictation_service, change, status, words):
    with pytest.raises(websocket.WebSocketBadStatusException) as refused:
        connect(dictation_service, signed_url(dictation_service, **change))
    assert refused.value.status_code == status
    [record] = dictation_service.wait_connections(1)
    assert record.handshake_status == status and words in record.handshake_error
    assert record.ended_by == "rejected" and record.frames == []


def test_the_refusal_body_is_json(dictation_service):
    url = urllib.parse.urlsplit(signed_url(dictation_service, secret="wrong"))
    context = ssl.create_default_context(cafile=dictation_service.ca_bundle)
    with socket.create_connection(("127.0.0.1", dictation_service.port), timeout=5) as raw, context.wrap_socket(
        raw, server_hostname="127.0.0.1"
    ) as tls:
        tls.sendall(
            (
                f"GET {url.path}?{url.query} HTTP/1.1\r\nHost: {url.netloc}\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n"
            ).encode()
        )
        reply = b""
        while b"}" not in reply:
            reply += tls.recv(4096)
    head, _, body = reply.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 401") and b"application/json" in head
    assert json.loads(body) == {"message": "HMAC signature does not match"}


@pytest.mark.parametrize("offset, accepted", [(0, True), (290, True), (-290, True), (310, False), (-310, False)])
def test_the_date_is_checked_against_the_services_own_clock(dictation_service, offset, accepted):
    dictation_service.clock_offset = offset
    if accepted:
        connect(dictation_service).close()
    else:
        with pytest.raises(websocket.WebSocketBadStatusException) as refused:
            connect(dictation_service)
        assert refused.value.status_code == 403


@pytest.mark.parametrize(
    "frames, code, violation",
    [
        ([frame(1)], 10163, "first frame must have status 0"),
        ([frame(0)], 10313, "app_id"),
        ([frame(0, first=True, common={"app_id": "another"})], 10313, "app_id"),
        ([frame(0, first=True, business={"domain": "iat"})], 10163, "language"),
        ([frame(0, first=True), frame(0)], 10163, "status 0 after"),
        ([frame(0, first=True), frame(1, first=True)], 10163, "common or business"),
        ([frame(0, first=True), frame(3)], 10163, "0, 1 or 2"),
        ([frame(0, first=True), '{"data": {"status": 1, "audio": "***"}}'], 10161, "Base64"),
        ([frame(0, first=True), "not json"], 10160, "not JSON"),
        (
            [frame(0, first=True), json.dumps({"data": {"status": 1, "format": "audio/L16;rate=8000", "audio": ""}})],
            10163,
            "format",
        ),
    ],
)
def test_a_bad_frame_gets_an_error_result_and_the_close(dictation_service, frames, code, violation):
    ws = connect(dictation_service)
    for text in frames:
        ws.send(text)
    [error] = results(ws)
    assert error["code"] == code and error["sid"].startswith("iat") and "data" not in error
    [record] = dictation_service.wait_connections(1)
    assert violation in record.violations[0] and record.ended_by == "service"


def test_nothing_may_follow_the_last_frame(dictation_service):
    dictation_service.plan(Plan(keep_open=True))
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    ws.send(frame(2, b""))
    assert json.loads(ws.recv())["data"]["status"] == 2
    ws.send(frame(1))
    assert [error["code"] for error in results(ws)] == [10165]
    [record] = dictation_service.wait_connections(1)
    assert record.violations == ["frame after the last frame"]


def test_more_than_sixty_seconds_of_audio_is_refused(dictation_service):
    ws = connect(dictation_service)
    second = b"\1\0" * 16000
    ws.send(frame(0, second, first=True))
    for _ in range(59):
        ws.send(frame(1, second))
    ws.send(frame(1, b"\0\0"))
    [error] = results(ws)
    assert error["code"] == 10114
    [record] = dictation_service.wait_connections(1)
    assert len(record.audio) == 60 * 32000 + 2 and record.violations == ["more than 60 s of audio"]


def test_scripted_results_in_the_published_shape(dictation_service):
    dictation_service.plan(
        Plan(
            results=[
                Result(["你", "好"], at=1),
                Result("你们", pgs="rpl", rg=[1, 1], at=2),
                Result("。", at="last"),
            ]
        )
    )
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    ws.send(frame(1))
    ws.send(frame(2, b""))
    answers = results(ws)
    assert [(a["data"]["status"], a["data"]["result"]["sn"], a["data"]["result"]["ls"]) for a in answers] == [
        (0, 1, False),
        (1, 2, False),
        (2, 3, True),
    ]
    first, replace, final = (a["data"]["result"] for a in answers)
    assert first["pgs"] == "apd" and "rg" not in first
    assert [slot["cw"][0]["w"] for slot in first["ws"]] == ["你", "好"]
    assert replace["pgs"] == "rpl" and replace["rg"] == [1, 1] and replace["ws"][0]["cw"][0]["w"] == "你们"
    assert final["ws"][0]["cw"][0]["w"] == "。"
    assert {a["sid"] for a in answers} == {answers[0]["sid"]} and all(a["message"] == "success" for a in answers)


def test_plans_apply_to_connections_in_order(dictation_service):
    dictation_service.plan(Plan(reject=403), Plan(results=[Result("second", at=1)]))
    with pytest.raises(websocket.WebSocketBadStatusException):
        connect(dictation_service)
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    assert json.loads(ws.recv())["data"]["result"]["ws"][0]["cw"][0]["w"] == "second"
    ws.close()
    records = dictation_service.wait_connections(2)
    assert [r.handshake_status for r in records] == [403, 101]
    assert records[1].ended_by == "client"


def test_an_error_result_ends_the_connection(dictation_service):
    dictation_service.plan(Plan(results=[Result(code=10700, message="engine error", at=2)]))
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    ws.send(frame(1))
    [error] = results(ws)
    assert (error["code"], error["message"]) == (10700, "engine error")


def test_slow_handshake(dictation_service):
    dictation_service.plan(Plan(handshake_delay=0.5))
    started = time.monotonic()
    connect(dictation_service).close()
    assert time.monotonic() - started >= 0.5


def test_abrupt_drop_sends_no_close_frame(dictation_service):
    dictation_service.plan(Plan(drop_after=2))
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    ws.send(frame(1))
    with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError, ssl.SSLError)):
        ws.recv()
    [record] = dictation_service.wait_connections(1)
    assert record.ended_by == "dropped" and len(record.frames) == 2


def test_ignoring_the_close_frame_holds_the_clients_close(dictation_service):
    dictation_service.plan(Plan(ignore_close=1.0))
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    started = time.monotonic()  # before the last frame, after which the service holds the close
    ws.send(frame(2, b""))
    assert json.loads(ws.recv())["data"]["status"] == 2
    closing = time.monotonic()
    ws.close(timeout=3)
    # The drop ends the close, within the client's own time-out.
    assert time.monotonic() - started >= 1.0 and time.monotonic() - closing < 2.9
    assert dictation_service.wait_connections(1)[0].ended_by == "dropped"


def test_late_results_come_after_their_delay(dictation_service):
    dictation_service.plan(Plan(results=[Result("late", at=1, delay=0.3)], keep_open=True))
    ws = connect(dictation_service)
    sent = time.monotonic()  # before the send: the service may take the frame before send returns
    ws.send(frame(0, first=True))
    assert json.loads(ws.recv())["data"]["result"]["ws"][0]["cw"][0]["w"] == "late"
    assert time.monotonic() - sent >= 0.3
    ws.close()


def test_a_late_result_after_the_client_left_is_recorded(dictation_service):
    dictation_service.plan(Plan(results=[Result("too late", at=1, delay=0.3)]))
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    ws.close()
    [record] = dictation_service.wait_connections(1)
    assert record.violations == ["late result after the connection ended"] and record.sent == []


def test_the_service_runs_on_its_own_and_stops(tmp_path):
    with DictationService(ca_bundle=str(tmp_path / "ca.pem")) as service:
        assert (tmp_path / "ca.pem").read_text().startswith("-----BEGIN CERTIFICATE-----")
        assert service.endpoint == f"wss://127.0.0.1:{service.port}/v2/iat"
        connect(service).close()
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", service.port), timeout=1).close()


def test_wait_until_sees_frames_as_they_arrive(dictation_service):
    dictation_service.plan(Plan(keep_open=True))
    ws = connect(dictation_service)
    ws.send(frame(0, first=True))
    dictation_service.wait_until(lambda s: s.connections and len(s.connections[0].frames) == 1)
    ws.send(frame(1))
    dictation_service.wait_until(lambda s: s.connections[0].statuses == [0, 1])
    ws.close()


def test_a_client_that_gives_up_on_a_slow_handshake_is_recorded(dictation_service):
    dictation_service.plan(Plan(handshake_delay=0.6))
    with pytest.raises(websocket.WebSocketTimeoutException):
        connect(dictation_service, timeout=0.2)
    [record] = dictation_service.wait_connections(1)
    assert record.ended_by == "client" and record.handshake_status is None
    dictation_service.wait_until(lambda s: s.connections[0].handshake_error is not None)
    assert record.handshake_error == "the client left during the handshake"


@pytest.mark.timeout(60)
def test_recognition_sends_partial_hypotheses_then_the_final_one(dictation_service):
    recording = open("/usr/share/pocketsphinx/test/data/goforward.raw", "rb").read()
    chunks = [recording[i : i + 12800] for i in range(0, len(recording), 12800)]
    dictation_service.plan(Plan(results=None), Plan(results=None))
    abandoned = connect(dictation_service, timeout=10)  # holds the recogniser, then leaves without a last frame
    abandoned.send(frame(0, chunks[0], first=True))
    abandoned.close()
    ws = connect(dictation_service, timeout=10)
    ws.send(frame(0, chunks[0], first=True))
    for chunk in chunks[1:]:
        ws.send(frame(1, chunk))
    ws.send(frame(2, b""))
    answers = results(ws)
    first, second = dictation_service.wait_connections(2)
    assert first.recognised is None and second.recognised == "go forward ten meters"
    pieces = [a["data"]["result"] for a in answers]
    assert [a["data"]["status"] for a in answers] == [0] + [1] * (len(answers) - 2) + [2]
    assert pieces[0]["pgs"] == "apd" and all(p["pgs"] == "rpl" and p["rg"] == [1, p["sn"] - 1] for p in pieces[1:])
    assert [p["sn"] for p in pieces] == list(range(1, len(pieces) + 1)) and pieces[-1]["ls"] is True
    assert " ".join(slot["cw"][0]["w"] for slot in pieces[-1]["ws"]) == "go forward ten meters"
