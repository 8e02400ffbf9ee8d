"""The file client's callbacks and its frame sender, against a fake connection."""
import base64
import builtins
import json

import pytest

from orvane_lib.voice_dictation import marquel

BUSINESS = {"domain": "iat", "language": "zh_cn", "accent": "mandarin", "dwa": "wpgs", "vad_eos": 10000}


@pytest.mark.parametrize(
    "message, line",
    [
        (
            '{"code": 0, "message": "success", "sid": "s1", "data": {"status": 1, "result": {"ws": '
            '[{"bg": 0, "cw": [{"w": "你好", "sc": 0}]}]}}}',
            'sid:s1 recognised, words are:[{"bg": 0, "cw": [{"w": "你好", "sc": 0}]}]',
        ),
        ('{"code": 0, "sid": 7, "data": {"result": {"ws": []}}}', "sid:7 recognised, words are:[]"),
        ('{"code": 10165, "message": "invalid handle", "sid": "s2"}', "sid:s2 error message:invalid handle code:10165"),
        ('{"code": "0", "message": "odd", "sid": "s3"}', "sid:s3 error message:odd code:0"),
        ("not json", "unreadable result message: Expecting value: line 1 column 1 (char 0)"),
        ('{"sid": "s4", "data": {}}', "unreadable result message: 'code'"),
        ('{"code": 0, "data": {"result": {"ws": []}}}', "unreadable result message: 'sid'"),
        ('{"code": 1, "sid": "s5"}', "unreadable result message: 'message'"),
        ('{"code": 0, "sid": "s6", "data": {"status": 2}}', "unreadable result message: 'result'"),
        ('{"code": 0, "sid": "s7", "data": {"result": {"sn": 1}}}', "unreadable result message: 'ws'"),
        ("[1, 2]", "unreadable result message: list indices must be integers or slices, not str"),
    ],
)
def test_on_message_prints_one_line(capsys, message, line):
    assert marquel.on_message(None, message) is None
    assert capsys.readouterr().out == line + "\n"


def test_on_message_lets_a_non_exception_through(monkeypatch):
    class Interrupting:
        def loads(self, text):
            raise KeyboardInterrupt

    monkeypatch.setattr(marquel, "json", Interrupting())
    with pytest.raises(KeyboardInterrupt):
        marquel.on_message(None, "{}")


def test_on_error_and_on_close_print_their_lines(capsys):
    assert marquel.on_error(None, ValueError("boom")) is None
    assert marquel.on_close(None, 1000, "bye") is None
    assert marquel.on_close(None, None, None) is None
    assert capsys.readouterr().out == "connection error: boom\nconnection closed\nconnection closed\n"


@pytest.mark.parametrize("args", [(None,), (None, 1), (None, 1, 2, 3)])
def test_on_close_takes_exactly_three_values(capsys, args):
    with pytest.raises(TypeError):
        marquel.on_close(*args)
    assert capsys.readouterr().out == ""


class FakeConnection:
    def __init__(self, fail_on=None):
        self.sent = []
        self.closed = 0
        self.fail_on = fail_on

    def send(self, text):
        if self.fail_on is not None and len(self.sent) == self.fail_on:
            raise ConnectionError("send failed")
        self.sent.append(text)

    def close(self):
        self.closed += 1


class Recorder:
    """Stands for `time` (sleep) and `_thread` (start_new_thread), recording in one timeline."""

    def __init__(self):
        self.events = []
        self.threads = []

    def sleep(self, seconds):
        self.events.append(("sleep", seconds))

    def start_new_thread(self, function, args):
        self.threads.append((function, args))
        return 1


class Sender:
    """Streams a file of n bytes through a fake connection, with sleeps, threads and opened files recorded."""

    def __init__(self, monkeypatch, directory):
        self.monkeypatch = monkeypatch
        self.audio = directory / "audio.pcm"
        self.recorder = Recorder()
        self.opened = []
        monkeypatch.setattr(marquel, "time", self.recorder)
        monkeypatch.setattr(marquel, "_thread", self.recorder)
        monkeypatch.setattr(marquel, "open", self.open, raising=False)

    def open(self, *args, **kwargs):
        self.opened.append(builtins.open(*args, **kwargs))
        return self.opened[-1]

    def start(self, size, connection):
        """on_open with a file of `size` bytes; returns the sender it started."""
        self.audio.write_bytes(bytes(i % 251 for i in range(size)))
        self.monkeypatch.setattr(
            marquel, "ws_param", marquel.Ws_Param("app", "key", "secret", str(self.audio)), raising=False
        )
        assert marquel.on_open(connection) is None
        run, args = self.recorder.threads[-1]
        assert args == ()
        return run

    def stream(self, size, connection=None):
        connection = connection or FakeConnection()
        self.start(size, connection)()
        return connection


@pytest.fixture
def sender(monkeypatch, tmp_path):
    return Sender(monkeypatch, tmp_path)


def data(status, audio):
    return {
        "status": status,
        "format": "audio/L16;rate=16000",
        "audio": base64.b64encode(audio).decode(),
        "encoding": "raw",
    }


@pytest.mark.parametrize("size, reads", [(0, []), (12800, [12800]), (12801, [12800, 1]), (25600, [12800, 12800])])
def test_run_sends_the_file_in_frames(sender, capsys, size, reads):
    connection = sender.stream(size)
    audio = sender.audio.read_bytes()
    expected, offset = [], 0
    for i, length in enumerate(reads):
        chunk = audio[offset : offset + length]
        offset += length
        frame = (
            {"common": {"app_id": "app"}, "business": BUSINESS, "data": data(0, chunk)}
            if i == 0
            else {"data": data(1, chunk)}
        )
        expected.append(json.dumps(frame))
    expected.append(json.dumps({"data": data(2, b"")}))
    assert connection.sent == expected
    assert sender.recorder.events == [("sleep", 0.04)] * len(reads) + [("sleep", 1.0)]
    assert connection.closed == 1
    assert [f.closed for f in sender.opened] == [True]
    assert capsys.readouterr().out == "frame sent\n" * len(reads) + "last frame, final read: b''\n"


def test_run_ignores_positional_arguments_and_refuses_keywords(sender):
    connection = FakeConnection()
    run = sender.start(0, connection)
    assert run(1, "two", None) is None and len(connection.sent) == 1
    with pytest.raises(TypeError, match=r"on_open\.<locals>\.run\(\) got an unexpected keyword argument 'x'"):
        run(x=1)
    assert len(connection.sent) == 1


def test_a_missing_file_sends_nothing(sender):
    connection = FakeConnection()
    run = sender.start(0, connection)
    sender.audio.unlink()
    with pytest.raises(FileNotFoundError):
        run()
    assert connection.sent == [] and connection.closed == 0


def test_a_failed_send_closes_the_file_but_not_the_connection(sender, capsys):
    connection = FakeConnection(fail_on=1)
    with pytest.raises(ConnectionError, match="send failed"):
        sender.stream(30000, connection)
    assert len(connection.sent) == 1 and connection.closed == 0
    assert [f.closed for f in sender.opened] == [True]
    assert capsys.readouterr().out == "frame sent\n"


def test_run_without_ws_param_fails(sender, monkeypatch):
    run = sender.start(0, FakeConnection())
    monkeypatch.delattr(marquel, "ws_param")
    with pytest.raises(NameError, match="ws_param"):
        run()
