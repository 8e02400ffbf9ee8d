"""Connection life cycle with a scripted client: renewal, frames, closing,
callbacks, and the bounds and ownership that keep a failing connection from
blocking the sender or corrupting the transcript."""
import base64
import functools
import ssl
import threading
import time

import pytest

from orvane_lib.voice_dictation import pellora
from pellora_harness import frame_sizes, result_message, statuses

AUDIO_FORMAT = "audio/L16;rate=16000"


def no_secret_logged(transcriber):
    for text in transcriber.logger.lines():
        assert "secret-1" not in text and "signed=" not in text and "wss://" not in text


@pytest.mark.parametrize("backup, expected", [([], [b"c"]), ([b"a"], [b"c"]), ([b"a", b"b"], [b"b", b"c"])])
def test_save_backup(backup, expected):
    assert pellora.save_backup(backup, b"c") is None
    assert backup == expected


def test_first_chunk_opens_a_connection(pellora_harness):
    transcriber = pellora_harness.make()
    transcriber.valify_ws()
    (client,) = pellora_harness.clients.clients
    assert transcriber.connection is client
    assert (client.is_open, client.frame_status, client.seconds_sent, client.ended, client.closed) == (
        True,
        0,
        0,
        False,
        False,
    )
    assert client.on_open == transcriber.on_open
    assert client.on_message == transcriber.on_message and client.on_error == transcriber.on_error
    assert isinstance(client.on_close, functools.partial) and client.sent == [] and client.closed_calls == 0
    assert pellora_harness.clock.sleeps == [0.2] and transcriber.backup == []
    assert transcriber.last_activity == pellora_harness.clock.now()
    assert transcriber.logger.lines("progress") == ["Connection opened", "Waiting for the connection to open"]
    thread = pellora_harness.threading.started[-1]
    assert (thread.target, thread.args, thread.daemon) == (pellora._run_connection, (transcriber, client), True)


def test_every_connection_is_signed_anew(pellora_harness):
    transcriber = pellora_harness.make()
    for _ in range(3):
        transcriber.valify_ws()
        transcriber.connection.seconds_sent = 53
    assert [client.url for client in pellora_harness.clients.clients] == [
        f"wss://dictation.invalid/v2/iat?signed={n}" for n in (2, 3, 4)
    ]
    assert transcriber.ws_url == pellora_harness.clients.clients[-1].url
    no_secret_logged(transcriber)


@pytest.mark.parametrize(
    "url, host",
    [
        ("wss://dictation.invalid/v2/iat?signed=2", "dictation.invalid"),
        # the host that was signed, whose port the client alone drops when it is 80 or 443
        ("wss://dictation.invalid:80/v2/iat?signed=2", "dictation.invalid:80"),
        ("ws://dictation.invalid:443/v2/iat?signed=2", "dictation.invalid:443"),
        ("wss://[::1]:443/v2/iat?signed=2", "[::1]"),
        ("wss://127.0.0.1:8443/v2/iat?signed=2", "127.0.0.1:8443"),
    ],
)
def test_connection_thread_runs_the_client_with_certificate_checks_and_the_signed_host(pellora_harness, url, host):
    transcriber, client = pellora_harness.opened()
    pellora._live_connections[client] = transcriber
    client.url = url  # the address it was made for
    thread = pellora_harness.threading.started[-1]
    thread.target(*thread.args)
    assert client.run_options == {"sslopt": {"cert_reqs": ssl.CERT_REQUIRED}, "host": host}
    # The client ended without its close callback: the thread did the close handling.
    assert (client.closed, client.is_open, transcriber.connection) == (True, False, None)
    assert transcriber.archived_fragments == [None, None, None] and client not in pellora._live_connections


def test_close_handling_runs_once_when_the_client_did_it(pellora_harness):
    transcriber, client = pellora_harness.opened()
    client.run_forever = lambda **options: client.on_close(client, 1000, "bye")
    thread = pellora_harness.threading.started[-1]
    thread.target(*thread.args)
    assert transcriber.logger.lines("progress").count("Connection closed") == 1
    assert transcriber.archived_fragments == [None, None, None]


@pytest.mark.parametrize("seconds, renewed", [(52.99, False), (53.0, True), (60, True)])
def test_renewal_at_53_seconds_replays_the_saved_chunk(pellora_harness, seconds, renewed):
    transcriber, old = pellora_harness.opened()
    old.seconds_sent = seconds
    transcriber.backup = [b"\x01" * (2 * 5120 + 800)]
    transcriber.valify_ws()
    if not renewed:
        assert transcriber.connection is old and old.sent == [] and pellora_harness.clock.sleeps == []
        assert transcriber.backup == [b"\x01" * (2 * 5120 + 800)]
        return
    new = transcriber.connection
    assert new is not old and old.closed_calls == 1
    assert old.sent == [{"data": {"status": 2, "format": AUDIO_FORMAT, "audio": "", "encoding": "raw"}}]
    assert frame_sizes(new) == [5120, 5120, 800] and statuses(new) == [0, 1, 1]
    assert new.sent[0]["common"] == {"app_id": "app-1"} and "common" not in new.sent[1]
    assert pellora_harness.clock.sleeps == [1.0, 0.1, 0.2] + [0.04, 0.04] * 3
    assert transcriber.logger.lines("notice") == ["Replayed the previous chunk on the new connection"]
    assert transcriber.backup == []


def test_a_renewal_opens_and_replays_holding_the_connection_lock(pellora_harness, monkeypatch):
    transcriber, old = pellora_harness.opened()
    old.seconds_sent = 53.0
    transcriber.backup = [b"\x01" * (2 * 5120)]
    held = []
    make_client = pellora.websocket.WebSocketApp

    def recording_client(*args, **kwargs):
        held.append(("open", transcriber.connection_lock.locked()))
        client = make_client(*args, **kwargs)
        send = client.send
        client.send = lambda text: held.append(("send", transcriber.connection_lock.locked())) or send(text)
        return client

    monkeypatch.setattr(pellora.websocket, "WebSocketApp", recording_client)
    transcriber.valify_ws()
    assert held == [("open", True), ("send", True), ("send", True)]
    assert not transcriber.connection_lock.locked()


def test_expired_connection_with_empty_backup_still_writes_the_replay_line(pellora_harness):
    transcriber, old = pellora_harness.opened()
    old.seconds_sent = 53.0
    transcriber.valify_ws()
    assert transcriber.connection is not old and transcriber.connection.sent == []
    assert transcriber.logger.lines("notice") == ["Replayed the previous chunk on the new connection"]


def test_connection_not_open_is_replaced_without_last_frame_or_replay(pellora_harness):
    transcriber, old = pellora_harness.opened()
    old.is_open = False
    old.seconds_sent = 60
    transcriber.backup = [b"x" * 100]
    transcriber.valify_ws()
    assert transcriber.connection is not old and old.sent == [] and old.closed_calls == 0
    assert transcriber.connection.sent == [] and transcriber.backup == []
    assert transcriber.logger.lines("notice") == []


def test_frames_of_a_connection(pellora_harness):
    transcriber, client = pellora_harness.opened()
    transcriber.send_audio_frame(b"\x00\x01")
    transcriber.send_audio_frame(b"\x02")
    first, second = client.sent
    assert list(first) == ["common", "business", "data"]
    assert first["business"] == {"domain": "iat", "vad_eos": 10000}
    assert list(first["data"]) == ["status", "format", "audio", "encoding"]
    assert first["data"] == {
        "status": 0,
        "format": AUDIO_FORMAT,
        "audio": base64.b64encode(b"\x00\x01").decode(),
        "encoding": "raw",
    }
    assert second == {"data": {"status": 1, "format": AUDIO_FORMAT, "audio": "Ag==", "encoding": "raw"}}
    assert client.frame_status == 1 and pellora_harness.clock.sleeps == [0.04, 0.04]


@pytest.mark.parametrize("state", ["none", "not open"])
def test_no_frame_without_an_open_connection(pellora_harness, state):
    transcriber, client = pellora_harness.opened()
    if state == "none":
        transcriber.connection = None
    else:
        client.is_open = False
    transcriber.send_audio_frame(b"abc")
    transcriber.close_ws(transcriber.connection)
    assert client.sent == [] and pellora_harness.clock.sleeps == [] and client.closed_calls == 0


def test_close_ws_sends_the_last_frame_and_waits_for_the_close(pellora_harness):
    transcriber, client = pellora_harness.opened()
    transcriber.fragments.append("甲乙")
    transcriber.close_ws(client)
    assert statuses(client) == [2] and client.closed_calls == 1
    assert pellora_harness.clock.sleeps == [1.0, 0.1]
    assert transcriber.connection is None and transcriber.archived_fragments == [None, None, "甲乙", None]
    assert transcriber.fragments == [None]


def test_close_wait_is_bounded(pellora_harness):
    transcriber, client = pellora_harness.opened()
    pellora_harness.clients.closes = client.closes = False
    transcriber.close_wait_limit = 0.5
    transcriber.close_ws(client)
    assert pellora_harness.clock.sleeps == pytest.approx([1.0] + [0.1] * 5)
    assert (client.ended, client.is_open) == (True, False)
    assert transcriber.logger.lines("error") == ["Connection did not close within 0.5 seconds; aborted"]


def test_open_wait_is_bounded_and_the_next_chunk_renews(pellora_harness):
    pellora_harness.clients.opens = False
    transcriber = pellora_harness.make()
    transcriber.open_wait_limit = 1.0
    transcriber.valify_ws()
    (stuck,) = pellora_harness.clients.clients
    assert pellora_harness.clock.sleeps == pytest.approx([0.2] * 5)
    assert transcriber.logger.lines("error") == ["Connection did not open within 1.0 seconds; aborted"]
    assert transcriber.logger.lines("progress").count("Waiting for the connection to open") == 5
    assert (stuck.ended, stuck.is_open, stuck.closed_calls, transcriber.connection) == (True, False, 1, stuck)
    stuck.on_open(stuck)  # a handshake that completes after the abort
    assert stuck.is_open is False
    pellora_harness.clients.opens = True
    stuck.closes = False  # its own thread reports the close later
    transcriber.valify_ws()
    assert transcriber.connection is not stuck and transcriber.connection.is_open and stuck.sent == []
    stuck.on_close(stuck, None, None)
    assert transcriber.connection.is_open


def python_error(operation):
    """The type and text of what `operation`, Python code, raises."""
    with pytest.raises(Exception) as raised:
        operation()
    return type(raised.value), str(raised.value)


@pytest.mark.parametrize("limit", [None, "10"])
def test_an_odd_wait_limit_fails_with_pythons_error(pellora_harness, limit):
    transcriber, client = pellora_harness.opened()
    pellora_harness.clients.closes = client.closes = False
    transcriber.close_wait_limit = limit
    with pytest.raises(Exception) as raised:
        transcriber.close_ws(client)
    assert (type(raised.value), str(raised.value)) == python_error(lambda: 0.0 >= limit)


def test_a_huge_wait_limit_never_runs_out(pellora_harness):
    transcriber, client = pellora_harness.opened()
    pellora_harness.clients.closes = client.closes = False
    transcriber.close_wait_limit = 10**400
    pellora_harness.clock.on_sleep.append(lambda n: n == 30 and setattr(client, "is_open", False))
    transcriber.close_ws(client)
    assert len(pellora_harness.clock.sleeps) == 30 and transcriber.logger.lines("error") == []


@pytest.mark.parametrize("size", [None, "5120", 5120.0])
def test_an_odd_frame_size_fails_with_pythons_error(pellora_harness, size):
    transcriber, client = pellora_harness.opened()
    transcriber.frame_size = size
    chunk = bytes(10)
    transcriber.audio_queue.put(chunk)
    with pytest.raises(Exception) as raised:
        transcriber._send_audio_loop_()
    assert (type(raised.value), str(raised.value)) == python_error(lambda: size <= 0 or chunk[0 : 0 + size])


@pytest.mark.timeout(10)
def test_a_failed_open_ends_the_wait_instead_of_deadlocking(pellora_harness):
    """The client thread reports the failure while the renewal holds the lock."""
    pellora_harness.clients.opens = False
    transcriber = pellora_harness.make()
    workers = []

    def fail_from_the_client_thread(_):
        client = pellora_harness.clients.clients[-1]
        if workers:
            return

        def report():
            client.on_error(client, ConnectionRefusedError("refused"))
            client.on_close(client, None, None)

        workers.append(threading.Thread(target=report, daemon=True))
        workers[0].start()
        deadline = time.monotonic() + 5
        while not client.ended and time.monotonic() < deadline:
            time.sleep(0.001)

    pellora_harness.clock.on_sleep.append(fail_from_the_client_thread)
    transcriber.valify_ws()
    workers[0].join(5)
    assert not workers[0].is_alive()
    assert pellora_harness.clock.sleeps == [0.2] and transcriber.connection is None
    assert transcriber.logger.lines("error") == ["Connection error: refused"]
    assert not transcriber.connection_lock.locked()


def test_a_late_close_or_result_of_an_old_connection_leaves_the_new_one_alone(pellora_harness):
    transcriber, old = pellora_harness.opened()
    old.on_message(old, result_message(["甲乙"]))
    pellora_harness.clients.closes = old.closes = False  # its close comes only after the renewal
    transcriber.close_wait_limit = 0.2
    old.seconds_sent = 53
    transcriber.valify_ws()
    new = transcriber.connection
    assert transcriber.archived_fragments == [None, None, "甲乙", None]
    new.on_message(new, result_message(["丙丁"]))
    old.on_message(old, result_message(["戊己"], status=2))
    old.on_error(old, OSError("late"))
    old.on_close(old, 1000, "")
    assert transcriber.connection is new and new.is_open
    assert transcriber.fragments == [None, "丙丁"]
    assert transcriber.archived_fragments == [None, None, "甲乙", None]
    assert transcriber.logger.lines("notice")[-1] == "Dropped a result of an ended connection"


def test_on_close_archives_the_connections_fragments(pellora_harness):
    transcriber, client = pellora_harness.opened()
    transcriber.fragments.append("t")
    transcriber.on_close(client)
    assert transcriber.archived_fragments == [None, None, "t", None] and transcriber.fragments == [None]
    assert (client.is_open, client.ended, transcriber.connection) == (False, True, None)
    assert transcriber.logger.lines("progress")[-1] == "Connection closed"


def test_on_error_keeps_the_fragments_and_logs_the_error(pellora_harness):
    transcriber, client = pellora_harness.opened()
    transcriber.fragments.append("t")
    transcriber.on_error(client, ValueError("broken pipe"))
    assert transcriber.fragments == [None, "t"] and transcriber.archived_fragments == [None]
    assert (client.is_open, transcriber.connection) == (False, None)
    assert transcriber.logger.lines("error") == ["Connection error: broken pipe"]


def test_errors_in_a_renewal_release_the_lock(pellora_harness, monkeypatch):
    transcriber = pellora_harness.make()

    def refuse(url, **callbacks):
        raise OSError("no client")

    monkeypatch.setattr(pellora.websocket, "WebSocketApp", refuse)
    with pytest.raises(OSError, match="no client"):
        transcriber.valify_ws()
    assert not transcriber.connection_lock.locked()


def test_live_connections_are_aborted_at_exit(pellora_harness):
    transcriber, client = pellora_harness.opened()
    shut = []
    client.sock = type("Client", (), {"sock": type("Raw", (), {"shutdown": lambda self, how: shut.append(how)})()})()
    pellora._live_connections[client] = transcriber
    pellora._close_live_connections()
    assert shut == [pellora.socket.SHUT_RDWR] and client.closed_calls == 1
    assert (client.ended, client.is_open) == (True, False)
