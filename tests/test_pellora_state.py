"""The transcriber's state record, its construction and the audio intake."""
import inspect
import re

import pytest

from orvane_lib.voice_dictation import pellora
from pellora_harness import FakeWsParam


def test_module_constants():
    assert (pellora.FIRST_FRAME, pellora.CONTINUED_FRAME, pellora.LAST_FRAME) == (0, 1, 2)
    assert isinstance(pellora.END_MARKER, str) and pellora.END_MARKER
    assert type(pellora.XFStreamTranscriber) is type and pellora.XFStreamTranscriber.__bases__ == (object,)


def test_methods_in_their_order():
    methods = [name for name in vars(pellora.XFStreamTranscriber) if not name.startswith("__") or name == "__init__"]
    assert methods == [
        "__init__",
        "valify_ws",
        "start_new_ws",
        "stream_transcription",
        "close_ws",
        "on_message",
        "on_error",
        "on_close",
        "on_open",
        "send_audio_loop",
        "_send_audio_loop_",
        "send_audio_frame",
        "get_sentences",
        "send_trigger",
        "manual_end_sentence",
        "process_statements",
    ]
    signatures = {name: str(inspect.signature(getattr(pellora.XFStreamTranscriber, name))) for name in methods}
    assert signatures["__init__"] == "(self, app_id, api_key, api_secret, enabled)"
    assert signatures["on_message"] == "(self, connection, message)"
    assert signatures["on_close"] == "(self, connection)"
    assert signatures["on_error"] == "(self, connection, error)"
    assert str(inspect.signature(pellora.save_backup)) == "(chunk_list, audio)"
    assert str(inspect.signature(pellora._process_statements)) == "(fragment_list)"


def test_state_record(pellora_harness):
    transcriber = pellora_harness.make()
    state = vars(transcriber)
    assert list(state)[:17] == [
        "app_id",
        "api_key",
        "api_secret",
        "enabled",
        "ws_param",
        "ws_url",
        "connection",
        "connection_lock",
        "audio_queue",
        "backup",
        "notice_queue",
        "notified",
        "fragments",
        "archived_fragments",
        "frame_size",
        "last_activity",
        "logger",
    ]
    assert (transcriber.app_id, transcriber.api_key, transcriber.api_secret, transcriber.enabled) == (
        "app-1",
        "key-1",
        "secret-1",
        True,
    )
    assert transcriber.ws_param.values == {"app_id": "app-1", "api_key": "key-1", "api_secret": "secret-1"}
    assert transcriber.ws_url == "wss://dictation.invalid/v2/iat?signed=1"
    assert transcriber.connection is None and transcriber.last_activity is None and transcriber.notice_queue is None
    assert transcriber.backup == [] and transcriber.notified == {} and transcriber.frame_size == 5120
    assert transcriber.fragments == [None] and transcriber.archived_fragments == [None]
    assert transcriber.fragments is not transcriber.archived_fragments
    assert transcriber.audio_queue.empty() and transcriber.audio_queue.maxsize == 0
    assert (transcriber.open_wait_limit, transcriber.close_wait_limit) == (10.0, 5.0)
    assert transcriber.get_sentences() == []


def test_threads_start_watchdog_first_and_store_nothing(pellora_harness):
    transcriber = pellora_harness.make()
    started = pellora_harness.threading.started
    assert [(t.target.__func__.__name__, t.target.__self__, t.args, t.daemon) for t in started] == [
        ("send_trigger", transcriber, (), True),
        ("send_audio_loop", transcriber, (), True),
    ]
    assert not any(isinstance(value, pellora_harness.threading.Thread) for value in vars(transcriber).values())


def test_logger_name_and_second_text(pellora_harness):
    first = pellora_harness.make()
    pellora_harness.clock.advance(1)
    second = pellora_harness.make()
    (name, text_one), (name_two, text_two) = pellora_harness.factory_calls
    assert name == name_two == "XFStreamTranscriber"
    stamp = re.search(r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d", text_one).group()
    assert stamp == "2026-03-01_09-30-00" and len(text_one) - len(stamp) == 19
    assert text_one != text_two
    assert first.logger is not second.logger and first.audio_queue is not second.audio_queue
    assert first.connection_lock is not second.connection_lock


class Refusing(FakeWsParam):
    def __init__(self, **values):
        raise ValueError("bad credentials")


class FailingUrl(FakeWsParam):
    def create_url(self):
        raise TypeError("cannot sign")


@pytest.mark.parametrize("param_class, error", [(Refusing, ValueError), (FailingUrl, TypeError)])
def test_construction_failures_start_no_thread(pellora_harness, monkeypatch, param_class, error):
    monkeypatch.setattr(pellora, "Ws_Param", param_class)
    with pytest.raises(error):
        pellora_harness.make()
    assert pellora_harness.threading.started == []


@pytest.mark.parametrize(
    "args, kwargs", [(("a", "k", "s"), {}), (("a", "k", "s", True, 1), {}), (("a", "k", "s"), {"enable": True})]
)
def test_constructor_argument_errors(pellora_harness, args, kwargs):
    with pytest.raises(TypeError):
        pellora.XFStreamTranscriber(*args, **kwargs)


def test_keyword_construction(pellora_harness):
    transcriber = pellora.XFStreamTranscriber(enabled=0, api_secret="s", api_key="k", app_id="a")
    assert transcriber.ws_param.values == {"app_id": "a", "api_key": "k", "api_secret": "s"}
    assert transcriber.enabled == 0


@pytest.mark.parametrize(
    "enabled, chunk, extra, queued, lines",
    [
        (True, b"\x01\x02\x03", (), [b"\x01\x02\x03"], ["Received an audio chunk of 3 bytes"]),
        (True, b"", (), [b""], ["Received an audio chunk of 0 bytes"]),
        (True, b"ab", ("en_us",), [b"ab"], ["Received an audio chunk of 2 bytes"]),
        (False, b"ab", (), [], []),
        (0, b"ab", ("x",), [], []),
    ],
)
def test_stream_transcription(pellora_harness, enabled, chunk, extra, queued, lines):
    transcriber = pellora_harness.make(enabled)
    assert transcriber.stream_transcription(chunk, *extra) is None
    items = [transcriber.audio_queue.get_nowait() for _ in range(transcriber.audio_queue.qsize())]
    assert items == queued
    assert transcriber.logger.lines("progress") == lines


def test_dropped_chunk_stays_dropped_when_enabled_later(pellora_harness):
    transcriber = pellora_harness.make(False)
    transcriber.stream_transcription(b"lost")
    transcriber.enabled = True
    transcriber.stream_transcription(b"kept")
    assert transcriber.audio_queue.get_nowait() == b"kept" and transcriber.audio_queue.empty()


def test_intake_errors_reach_the_caller(pellora_harness):
    transcriber = pellora_harness.make()
    with pytest.raises(TypeError):
        transcriber.stream_transcription(5)


def test_manual_end_sentence_does_nothing(pellora_harness):
    transcriber = pellora_harness.make()
    before = dict(vars(transcriber))
    assert transcriber.manual_end_sentence() is None
    assert vars(transcriber) == before
