"""The transcriber's state record, its logger and its two loops."""
import pytest

from cumulet_harness import ARGS, START
from orvane_lib.voice_dictation import cumulet

ATTRIBUTES = [
    "app_id",
    "credential_id",
    "credential_key",
    "engine_model",
    "enabled",
    "recognizer",
    "run_lock",
    "sentences",
    "sentence_lock",
    "sentence_offset",
    "notifier",
    "trigger_stamp",
    "close_stamp",
    "keyterm_list",
    "replace_map",
    "logger",
    "silence_audio",
]


def test_seventeen_attributes_in_order_with_their_initial_values(cumulet_harness):
    t = cumulet.TencentStreamTranscriber(*ARGS, 0)
    assert list(vars(t)) == ATTRIBUTES
    assert (t.app_id, t.credential_id, t.credential_key, t.engine_model, t.enabled) == (*ARGS, 0)
    assert (t.recognizer, t.sentences, t.sentence_offset, t.notifier, t.trigger_stamp, t.close_stamp) == (
        None,
        [],
        0,
        None,
        None,
        None,
    )
    assert (t.keyterm_list, t.replace_map, t.silence_audio) == ([], {}, bytes(48000))
    assert cumulet_harness.threads.locks == [t.run_lock, t.sentence_lock] and t.run_lock is not t.sentence_lock
    assert t.get_sentences() == []


def test_keyword_construction_sets_the_same_values(cumulet_harness):
    t = cumulet.TencentStreamTranscriber(
        enabled=True, engine_model="m", credential_key="k", credential_id="i", app_id="a"
    )
    assert (t.app_id, t.credential_id, t.credential_key, t.engine_model, t.enabled) == ("a", "i", "k", "m", True)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (ARGS, {}),
        ((*ARGS, True, "extra"), {}),
        (ARGS, {"enable": True}),
        ((*ARGS, True), {"app_id": "again"}),
    ],
)
def test_argument_errors_come_before_anything_is_made(cumulet_harness, args, kwargs):
    with pytest.raises(TypeError):
        cumulet.TencentStreamTranscriber(*args, **kwargs)
    threads = cumulet_harness.threads
    assert (threads.created, threads.locks, cumulet_harness.factory_calls) == ([], [], [])


def test_logger_name_and_start_time_text(cumulet_harness):
    t = cumulet_harness.make()
    ((name, second_text),) = cumulet_harness.factory_calls
    stamp = START.strftime("%Y%m%d_%H%M%S_%f")
    assert stamp in second_text and stamp.endswith("890123")
    before, after = second_text.split(stamp)
    assert before and after and len(before + after) == 23 and (before + after).isascii()
    assert name == "tencent_transcriber" and t.logger is cumulet_harness.loggers[0]


def test_two_transcribers_in_one_second_get_two_loggers(cumulet_harness):
    cumulet_harness.make()
    cumulet_harness.clock.current = cumulet_harness.clock.current.replace(microsecond=1)
    cumulet_harness.make()
    assert cumulet_harness.factory_calls[0] != cumulet_harness.factory_calls[1]


def test_construction_logs_once_and_starts_both_loops_last(cumulet_harness):
    t = cumulet.TencentStreamTranscriber(*ARGS, True)
    assert [level for level, _, _ in t.logger.records] == ["progress"]
    trigger, close = cumulet_harness.threads.created
    assert cumulet_harness.threads.started == [trigger, close]
    assert (trigger.target, close.target) == (t.send_trigger, t.actively_close)
    assert trigger.daemon is True and close.daemon is True and trigger.args == close.args == ()


def test_a_failing_second_thread_leaves_the_first_loop_running(cumulet_harness, monkeypatch):
    threads = cumulet_harness.threads
    real_thread = threads.Thread

    def thread(**kwargs):
        if threads.created:
            raise RuntimeError("no more threads")
        return real_thread(**kwargs)

    monkeypatch.setattr(threads, "Thread", thread)
    with pytest.raises(RuntimeError, match="no more threads"):
        cumulet_harness.make()
    assert [th.target.__name__ for th in threads.started] == ["send_trigger"]


def test_a_failing_logger_factory_reaches_the_caller(cumulet_harness, monkeypatch):
    def factory(name, second_text):
        raise OSError("log directory gone")

    monkeypatch.setattr(cumulet, "logger_factory", factory)
    with pytest.raises(OSError, match="log directory gone"):
        cumulet_harness.make()
    assert cumulet_harness.threads.created == []
