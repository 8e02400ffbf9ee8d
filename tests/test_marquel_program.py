"""The module as a whole and its program entry: import, the entry's steps, the launcher against the local service."""
import json
import re
import socket
import subprocess
import sys
import threading

import pytest

from conftest import ROOT, python_env, run_python
from tools.console import ANY, Line, printed, threads_lines
from orvane_lib.voice_dictation import marquel
from peers.dictation_service import TEST_API_KEY, TEST_API_SECRET, TEST_APP_ID, Plan, Result

LAUNCHER = ROOT / "bin" / "orvane-dictate-file"
RECORDING = "/usr/share/pocketsphinx/test/data/goforward.raw"  # 16 kHz 16-bit mono, "go forward ten meters"
ELAPSED = re.compile(r"\d+:\d\d:\d\d(\.\d{6})?")


def test_import_defines_the_names_and_starts_nothing():
    run = run_python(
        "import threading, sys\n"
        "before = threading.active_count()\n"
        "from orvane_lib.voice_dictation import marquel as m\n"
        "assert (m.FIRST_FRAME, m.CONTINUED_FRAME, m.LAST_FRAME) == (0, 1, 2)\n"
        "names = ['Ws_Param', 'on_message', 'on_error', 'on_close', 'on_open', 'check_sample_rate',\n"
        "         'convert_sample_rate']\n"
        "assert all(callable(getattr(m, n)) for n in names)\n"
        "assert not any(hasattr(m, n) for n in ['ws_param', 'ws_url', 'ws', 'start_time', 'end_time'])\n"
        "assert threading.active_count() == before\n"
    )
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


class FakeWebsocket:
    """Stands for the WebSocket client library; records the entry's calls in order."""

    CERT_REQUIRED = object()

    def __init__(self, ends_in_error):
        self.calls = []
        self.ends_in_error = ends_in_error

    def enableTrace(self, value):
        self.calls.append(("enableTrace", value))

    def setdefaulttimeout(self, seconds):
        self.calls.append(("setdefaulttimeout", seconds))

    def WebSocketApp(self, url, **callbacks):
        self.calls.append(("WebSocketApp", url, callbacks))
        library = self

        class App:
            def __init__(self):
                self.url = url

            def run_forever(self, **options):
                library.calls.append(("run_forever", options, self.on_open))
                return library.ends_in_error

        return App()


@pytest.mark.parametrize("ends_in_error, status", [(None, 0), (False, 0), (True, 1)])
def test_entry_runs_its_steps_in_order(monkeypatch, capsys, ends_in_error, status):
    fake = FakeWebsocket(ends_in_error)
    monkeypatch.setattr(marquel, "websocket", fake)
    for name in ["ws_param", "ws_url", "ws", "start_time", "end_time"]:
        monkeypatch.setattr(marquel, name, None, raising=False)
    monkeypatch.setenv("XF_APP_ID", "app")
    monkeypatch.setenv("XF_API_KEY", "key")
    monkeypatch.setenv("XF_API_SECRET", "secret")
    monkeypatch.setenv("XF_AUDIO_FILE", "audio.pcm")
    monkeypatch.setenv("XF_IAT_ENDPOINT", "wss://127.0.0.1:9/v2/iat")
    assert marquel._main() == status
    assert [call[0] for call in fake.calls] == ["enableTrace", "setdefaulttimeout", "WebSocketApp", "run_forever"]
    assert fake.calls[0] == ("enableTrace", False) and fake.calls[1] == ("setdefaulttimeout", 30)
    _, url, callbacks = fake.calls[2]
    assert url is marquel.ws_url
    assert url.startswith("wss://127.0.0.1:9/v2/iat?authorization=")
    assert callbacks == {"on_message": marquel.on_message, "on_error": marquel.on_error, "on_close": marquel.on_close}
    _, options, on_open = fake.calls[3]
    assert on_open is marquel.on_open
    assert options == {"sslopt": {"cert_reqs": marquel.ssl.CERT_REQUIRED}, "host": "127.0.0.1:9"}
    param = marquel.ws_param
    assert (param.app_id, param.api_key, param.api_secret, param.audio_file) == ("app", "key", "secret", "audio.pcm")
    assert marquel.end_time >= marquel.start_time
    assert capsys.readouterr().out == f"{marquel.end_time - marquel.start_time}\n"


def test_entry_without_a_setting_fails_before_any_connection(monkeypatch):
    fake = FakeWebsocket(None)
    monkeypatch.setattr(marquel, "websocket", fake)
    monkeypatch.delenv("XF_API_SECRET", raising=False)
    with pytest.raises(KeyError, match="XF_"):
        marquel._main()
    assert fake.calls == []


def launch(service, secret=TEST_API_SECRET, audio=RECORDING, timeout=30):
    env = python_env(
        XF_APP_ID=TEST_APP_ID,
        XF_API_KEY=TEST_API_KEY,
        XF_API_SECRET=secret,
        XF_AUDIO_FILE=audio,
        XF_IAT_ENDPOINT=service.endpoint,
        WEBSOCKET_CLIENT_CA_BUNDLE=service.ca_bundle,
    )
    return subprocess.run([str(LAUNCHER)], env=env, capture_output=True, text=True, timeout=timeout)


def assert_nothing_secret(run, record):
    shown = run.stdout + run.stderr
    assert TEST_API_SECRET not in shown
    for value in record.query.values():
        assert value not in shown or value == record.query["host"]


# What each thread of the client prints: the frame sender, the connection's
# loop (its callbacks) and, once the loop has returned, the entry.
SENDER = [printed("frame sent"), printed("last frame, final read:", "b''")]
CLOSED = printed("connection closed")
FAILED = Line("connection error:", " ", ANY, "\n")
ENTRY = [Line(ELAPSED, "\n")]


def result_lines(record):
    """The lines the loop prints for the results the service sent on `record`."""
    return [
        "sid:%s recognised, words are:%s"
        % (message["sid"], json.dumps(message["data"]["result"]["ws"], ensure_ascii=False))
        for message in record.sent
    ]


def console(run, record):
    """The lines of the sender, of the loop and of the entry; the entry's line comes last."""
    loop = [printed(text) for text in result_lines(record)] + [CLOSED, FAILED]
    sender, loop, entry = threads_lines(run.stdout, SENDER, loop, ENTRY)
    assert len(entry) == 1 and run.stdout.endswith(entry[0] + "\n")
    return sender, loop


@pytest.mark.timeout(60)
def test_launcher_recognises_a_recording_through_the_local_service(dictation_service):
    dictation_service.default_plan = Plan(results=None)
    run = launch(dictation_service)
    [record] = dictation_service.wait_connections(1)
    assert (run.returncode, run.stderr) == (0, "")
    assert record.handshake_status == 101 and record.violations == []
    assert record.statuses == [0, 1, 1, 1, 1, 1, 1, 2]  # 89160 bytes: seven reads, then the empty one
    assert bytes(record.audio) == open(RECORDING, "rb").read()
    assert record.recognised == "go forward ten meters"
    sender, loop = console(run, record)
    assert sender == ["frame sent"] * 7 + ["last frame, final read: b''"]
    assert loop == result_lines(record) + ["connection closed"] and len(record.sent) >= 2
    assert (
        loop[-2]
        == ("sid:%s recognised, words are:" % record.sent[-1]["sid"])
        + '[{"bg": 0, "cw": [{"sc": 0, "w": "go"}]}, {"bg": 1, "cw": [{"sc": 0, "w": "forward"}]}, '
        '{"bg": 2, "cw": [{"sc": 0, "w": "ten"}]}, {"bg": 3, "cw": [{"sc": 0, "w": "meters"}]}]'
    )
    assert_nothing_secret(run, record)


@pytest.mark.timeout(60)
def test_launcher_exits_cleanly_again_and_again(dictation_service, tmp_path):
    audio = tmp_path / "speech.pcm"
    audio.write_bytes(bytes(30000))
    for _ in range(3):
        dictation_service.plan(Plan(results=[Result("你好", at=1), Result("。", at="last")]))
    runs = [launch(dictation_service, audio=str(audio)) for _ in range(3)]
    records = dictation_service.wait_connections(3)
    for run, record in zip(runs, records):
        assert (run.returncode, run.stderr) == (0, "")
        assert record.statuses == [0, 1, 1, 2]
        sender, loop = console(run, record)
        assert sender == ["frame sent"] * 3 + ["last frame, final read: b''"]
        assert loop == result_lines(record) + ["connection closed"]
        assert loop[0].endswith(' recognised, words are:[{"bg": 0, "cw": [{"sc": 0, "w": "你好"}]}]')


@pytest.mark.timeout(60)
def test_launcher_with_a_wrong_secret_is_refused_and_exits_1(dictation_service):
    run = launch(dictation_service, secret="not the secret")
    [record] = dictation_service.wait_connections(1)
    assert record.handshake_status == 401 and record.handshake_error == "HMAC signature does not match"
    assert run.returncode == 1
    lines = run.stdout.splitlines()
    assert lines[:2] == ["connection error: Handshake status 401 Unauthorized", "connection closed"]
    assert len(lines) == 3 and ELAPSED.fullmatch(lines[2])
    assert "not the secret" not in run.stdout + run.stderr
    assert_nothing_secret(run, record)


@pytest.mark.timeout(60)
def test_an_error_result_is_printed(dictation_service):
    dictation_service.plan(Plan(results=[Result(code=10313, message="invalid appid", at=1)]))
    run = launch(dictation_service)
    [record] = dictation_service.wait_connections(1)
    [message] = record.sent
    error = "sid:%s error message:invalid appid code:10313" % message["sid"]
    assert error.startswith("sid:iat")
    # The sender may go on a frame after the loop has ended and the entry printed.
    sender, loop, entry = threads_lines(run.stdout, SENDER, [printed(error), CLOSED, FAILED], ENTRY)
    assert loop == [error, "connection closed"]
    assert set(sender) <= {"frame sent"} and len(entry) == 1


@pytest.mark.timeout(60)
def test_an_abrupt_drop_exits_1(dictation_service):
    dictation_service.plan(Plan(drop_after=2))
    run = launch(dictation_service)
    assert dictation_service.wait_connections(1)[0].ended_by == "dropped"
    assert run.returncode == 1
    sender, loop, entry = threads_lines(run.stdout, SENDER, [CLOSED, FAILED], ENTRY)
    assert len(loop) == 2 and loop[0].startswith("connection error: ") and loop[1] == "connection closed"
    assert set(sender) <= {"frame sent"} and len(entry) == 1


@pytest.fixture
def silent_server():
    """Accepts TCP connections and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    accepted = []
    stop = threading.Event()

    def accept():
        listener.settimeout(0.1)
        while not stop.is_set():
            try:
                accepted.append(listener.accept()[0])
            except socket.timeout:
                pass

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    yield f"wss://127.0.0.1:{listener.getsockname()[1]}/v2/iat"
    stop.set()
    thread.join(5)
    for connection in accepted:
        connection.close()
    listener.close()


@pytest.mark.timeout(60)
def test_a_server_that_never_answers_times_out_and_exits_1(silent_server):
    # The library's default time-out, which the entry sets to 30 s, shortened for the test.
    code = (
        "import sys, websocket\n"
        "from orvane_lib.voice_dictation import marquel\n"
        "seen = []\n"
        "class Shortened:\n"
        "    def __getattr__(self, name): return getattr(websocket, name)\n"
        "    def setdefaulttimeout(self, seconds): seen.append(seconds); websocket.setdefaulttimeout(seconds / 60)\n"
        "marquel.websocket = Shortened()\n"
        "status = marquel._main()\n"
        "print('time-out', seen)\n"
        "sys.exit(status)\n"
    )
    run = subprocess.run(
        [sys.executable, "-c", code],
        capture_output=True,
        text=True,
        timeout=30,
        env=python_env(
            XF_APP_ID="app",
            XF_API_KEY="key",
            XF_API_SECRET="secret",
            XF_AUDIO_FILE=RECORDING,
            XF_IAT_ENDPOINT=silent_server,
        ),
    )
    assert run.returncode == 1, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("connection error:") and "timed out" in lines[0]
    assert lines[1] == "connection closed" and ELAPSED.fullmatch(lines[2]) and lines[3] == "time-out [30]"
