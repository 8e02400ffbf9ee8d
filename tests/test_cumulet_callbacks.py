"""Service callbacks: what each stores, announces and clears, across runs."""
from datetime import datetime

import pytest

from asr import speech_recognizer as sdk
from cumulet_harness import Notices

R = sdk.response
BEGIN, CHANGE, END = "on_sentence_begin", "on_recognition_result_change", "on_sentence_end"
COMPLETE, FAIL = "on_recognition_complete", "on_fail"


SAME = object()


@pytest.mark.parametrize(
    "steps, sentences, offset, notices, without_notifier",
    [
        # sentence begin: the default text, a missing text, an empty mapping store nothing; a missing index is 0
        (
            [(BEGIN, R("", 0)), (BEGIN, R(index=1)), (BEGIN, {"result": {"voice_text_str": {}, "index": 2}})],
            [],
            0,
            [],
            SAME,
        ),
        ([(BEGIN, R("hi"))], [["hi", 0, False]], 0, [], SAME),
        # a result change without any result rewrites the run's index 0 with the default text
        ([(END, R("done", 0)), (CHANGE, {})], [["", 0, False]], 0, [0], SAME),
        ([(CHANGE, R("part", 2))], [["", None, False], ["", None, False], ["part", 2, False]], 0, [], SAME),
        # a sentence end without an index does nothing at all
        ([(END, R("lost"))], [], 0, [], SAME),
        ([(END, R(index=0))], [["", 0, True]], 0, [0], SAME),
        # a completed run of three: the next run's sentence 0 lands at 3 and is announced as 3
        (
            [(END, R("a", 0)), (END, R("b", 1)), (END, R("c", 2)), (COMPLETE, R()), (END, R("d", 0))],
            [["a", 0, True], ["b", 1, True], ["c", 2, True], ["d", 3, True]],
            3,
            [0, 1, 2, 3],
            SAME,
        ),
        # completing an empty store moves nothing
        ([(COMPLETE, R())], [], 0, [], SAME),
        # a last entry that is not final is finalised and announced once; without a notifier it stays as it is
        (
            [(END, R("a", 0)), (CHANGE, R("b", 1)), (COMPLETE, R()), (COMPLETE, R())],
            [["a", 0, True], ["b", 1, True]],
            2,
            [0, 1],
            [["a", 0, True], ["b", 1, False]],
        ),
        # after a failure the next run writes over the failed run's entries
        (
            [(END, R("a", 0)), (COMPLETE, R()), (CHANGE, R("x", 0)), (FAIL, R(message="gone")), (END, R("y", 0))],
            [["a", 0, True], ["y", 1, True]],
            1,
            [0, 1],
            SAME,
        ),
        # a change after the end sets the final flag back
        ([(END, R("a", 0)), (CHANGE, R("a2", 0))], [["a2", 0, False]], 0, [0], SAME),
    ],
)
@pytest.mark.parametrize("with_notifier", [True, False])
def test_callback_sequences(cumulet_harness, steps, sentences, offset, notices, without_notifier, with_notifier):
    t = cumulet_harness.make()
    notifier = Notices()
    t.notifier = notifier if with_notifier else None
    for method, response in steps:
        assert getattr(t, method)(response) is None
    if not with_notifier:
        notices = []
        sentences = sentences if without_notifier is SAME else without_notifier
    assert t.sentences == sentences
    assert t.sentence_offset == offset
    assert notifier.indexes == notices
    assert t.logger.lines("error") == (["Recognition failed: gone"] if any(m == FAIL for m, _ in steps) else [])


@pytest.mark.parametrize("method", [COMPLETE, FAIL])
def test_end_of_run_clears_the_run_and_both_stamps(cumulet_harness, method):
    t = cumulet_harness.make()
    cumulet_harness.running(t)
    t.trigger_stamp = t.close_stamp = datetime(2026, 1, 1)
    getattr(t, method)({})
    assert (t.recognizer, t.trigger_stamp, t.close_stamp) == (None, None, None)


def test_completion_pauses_between_moving_the_offset_and_the_last_notice(cumulet_harness):
    t = cumulet_harness.make()
    t.notifier = Notices()
    t.on_recognition_result_change(R("a", 0))
    seen = []
    cumulet_harness.clock.on_sleep.append(
        lambda n: seen.append((t.sentence_offset, t.sentence_lock.locked(), t.sentences[0][2]))
    )
    t.on_recognition_complete(R())
    assert cumulet_harness.clock.sleeps == [0.01] and seen == [(1, False, False)]
    assert t.notifier.indexes == [0]


def test_failure_without_a_message_logs_the_default_message(cumulet_harness):
    t = cumulet_harness.make()
    t.on_fail({})
    assert t.logger.lines() == ["Recognition failed: no message from the service"]


def test_sentence_end_logs_the_service_index_and_the_stored_entry(cumulet_harness):
    t = cumulet_harness.make()
    t.sentence_offset = 2
    t.sentences = [["x", 0, True], ["y", 1, True]]
    t.on_sentence_end(R("z", 0))
    assert t.logger.records[-1] == ("progress", "Sentence %s ended: %s", (0, ["z", 2, True]))


class Raising:
    def emit(self, index):
        raise ConnectionError("host gone")


@pytest.mark.parametrize(
    "method, response, line",
    [
        (BEGIN, {"result": "not a mapping"}, "Sentence begin failed: 'str' object has no attribute 'get'"),
        (
            CHANGE,
            {"result": {"index": "one", "voice_text_str": "t"}},
            "Result change failed: can only concatenate str " '(not "int") to str',
        ),
        (
            END,
            {"result": {"index": 1.5, "voice_text_str": "t"}},
            "Sentence end failed: list indices must be integers or slices, not float",
        ),
        (COMPLETE, None, "Recognition complete failed: 'NoneType' object has no attribute 'get'"),
        (FAIL, None, "Recognition failure handling failed: 'NoneType' object has no attribute 'get'"),
    ],
)
def test_each_callback_catches_and_logs_its_errors(cumulet_harness, method, response, line):
    t = cumulet_harness.make()
    if method == COMPLETE:
        t.on_recognition_result_change(R("a", 0))
        t.notifier, response = Raising(), {}
        line = "Recognition complete failed: host gone"
    assert getattr(t, method)(response) is None
    assert t.logger.lines("error") == [line]


def test_a_failing_notifier_is_caught_after_the_entry_is_stored(cumulet_harness):
    t = cumulet_harness.make()
    t.notifier = Raising()
    t.on_sentence_end(R("kept", 0))
    assert t.sentences == [["kept", 0, True]]
    assert t.logger.lines("error") == ["Sentence end failed: host gone"]


def test_interrupts_pass_through_the_callbacks(cumulet_harness):
    class Interrupting:
        def emit(self, index):
            raise KeyboardInterrupt()

    t = cumulet_harness.make()
    t.notifier = Interrupting()
    with pytest.raises(KeyboardInterrupt):
        t.on_sentence_end(R("a", 0))
    assert not t.sentence_lock.locked()


def test_the_notice_goes_out_with_no_lock_held(cumulet_harness):
    t = cumulet_harness.make()
    seen = []

    class Checking:
        def emit(self, index):
            seen.append((index, t.sentence_lock.locked(), t.run_lock.locked(), t.get_sentences()))

    t.notifier = Checking()
    t.on_sentence_end(R("a", 0))
    t.on_recognition_result_change(R("b", 1))
    t.on_recognition_complete(R())
    assert seen == [(0, False, False, [["a", 0, True]]), (1, False, False, [["a", 0, True], ["b", 1, True]])]
