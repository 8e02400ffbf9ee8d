"""Audio intake: the enable test, slicing and pacing, stamps, drops and failures."""
from datetime import timedelta

import pytest

from asr import speech_recognizer as sdk
from cumulet_harness import START, fixed_length
from orvane_lib.voice_dictation import cumulet

LINE_1 = "Audio chunk from the host, tag_a: %s, tag_b: %s"
LINE_3 = "Audio chunk inside run lock, tag_a: %s, tag_b: %s"
LINE_5 = "Audio chunk written to SDK, tag_a: %s; tag_b: %s"


@pytest.mark.parametrize(
    "size, slices",
    [
        (0, []),
        (3200, [3200]),
        (3201, [3200, 1]),
        (6400, [3200, 3200]),
        (10000, [3200, 3200, 3200, 400]),
    ],
)
def test_slicing_with_one_pause_per_write(cumulet_harness, size, slices):
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    audio = bytes(range(256)) * 40
    audio = audio[:size]
    assert t.stream_transcription(audio, "a", 7) is None
    assert [len(w) for w in recognizer.writes] == slices
    assert b"".join(recognizer.writes) == audio
    assert cumulet_harness.clock.sleeps == [0.006] * len(slices)
    records = t.logger.records
    assert [text for _, text, _ in records] == [LINE_1, "Recognizer ready check done", LINE_3, LINE_5]
    assert [values for _, _, values in records if values] == [("a", 7)] * 3


def test_intake_texts_have_their_fixed_lengths():
    assert [fixed_length(text) for text in (LINE_1, LINE_3, LINE_5)] == [43, 45, 44]
    assert LINE_1.split("%s")[1] == LINE_3.split("%s")[1] != LINE_5.split("%s")[1]


def test_slice_size_is_read_from_the_module_at_each_chunk(cumulet_harness, monkeypatch):
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    monkeypatch.setattr(cumulet, "SLICE_BYTES", 4)
    t.stream_transcription(b"0123456789", None, None)
    assert recognizer.writes == [b"0123", b"4567", b"89"]
    monkeypatch.setattr(cumulet, "SLICE_BYTES", 0)
    t.stream_transcription(b"0123456789", None, None)
    assert t.logger.lines()[-1] == "Audio chunk not taken: range() arg 3 must not be zero"
    assert not t.run_lock.locked()


@pytest.mark.parametrize("enabled", [False, 0, "", None])
def test_disabled_takes_nothing(cumulet_harness, enabled):
    t = cumulet_harness.make(enabled)
    t.stream_transcription(b"x" * 5000, 1, 2)
    assert (t.logger.records, t.recognizer, t.trigger_stamp, t.close_stamp) == ([], None, None, None)
    assert sdk.script.recognizers == []


def test_enabled_is_read_at_every_call(cumulet_harness):
    t = cumulet_harness.make(False)
    t.enabled = True
    t.stream_transcription(b"x", 1, 2)
    assert len(sdk.script.recognizers[0].writes) == 1


def test_first_chunk_starts_a_run_and_stamps_three_times(cumulet_harness, monkeypatch):
    t = cumulet_harness.make()
    stamps = []
    monkeypatch.setattr(
        cumulet.datetime, "now", lambda: stamps.append(len(stamps)) or START + timedelta(seconds=len(stamps))
    )
    t.stream_transcription(b"x" * 100, 1, 2)
    # one clock reading per stamp: two at entry, two under the lock, two after the writes
    assert len(stamps) == 6
    assert (t.trigger_stamp, t.close_stamp) == (START + timedelta(seconds=5), START + timedelta(seconds=6))
    assert len(sdk.script.recognizers) == 1 and "Recognizer start needed" in t.logger.lines()


def test_no_running_recognizer_drops_the_chunk(cumulet_harness):
    sdk.script.opening = "error"
    t = cumulet_harness.make()
    t.stream_transcription(b"x" * 100, "a", "b")
    assert t.logger.lines("error") == ["Recognizer did not open in time", "No running recognizer; audio chunk dropped"]
    assert sdk.script.recognizers[0].writes == []
    assert t.trigger_stamp == t.close_stamp == START + timedelta(seconds=5)  # the 500 polls of 0.01 s
    assert not t.run_lock.locked()


def test_a_failing_write_drops_the_rest_and_logs_at_progress(cumulet_harness):
    sdk.script.failing_writes = {2}
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    stamp_at_lock = []
    cumulet_harness.clock.on_sleep.append(lambda n: stamp_at_lock.append(t.trigger_stamp))
    t.stream_transcription(b"x" * 10000, "a", "b")
    assert [len(w) for w in recognizer.writes] == [3200]
    assert [call for call in recognizer.calls if call[0] == "write"] == [("write", 3200), ("write", 3200)]
    assert t.logger.records[-1] == ("progress", "Audio chunk not taken: %s", ("scripted failure of write 2",))
    assert t.trigger_stamp == stamp_at_lock[0] and t.close_stamp == stamp_at_lock[0]
    assert not t.run_lock.locked()


def test_a_recognizer_cleared_between_slices_ends_the_chunk(cumulet_harness):
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    cumulet_harness.clock.on_sleep.append(lambda n: t.on_recognition_complete(sdk.response()))
    t.stream_transcription(b"x" * 7000, 1, 2)
    assert len(recognizer.writes) == 1
    level, text, (error,) = t.logger.records[-1]
    assert (level, text) == ("progress", "Audio chunk not taken: %s") and "write" in error


def test_an_unreadable_enabled_flag_is_caught(cumulet_harness):
    class Flag:
        def __bool__(self):
            raise ValueError("no truth")

    t = cumulet_harness.make(Flag())
    assert t.stream_transcription(b"x", 1, 2) is None
    assert t.logger.lines() == ["Audio chunk not taken: no truth"]


def test_interrupts_pass_through_the_intake(cumulet_harness):
    t = cumulet_harness.make()
    cumulet_harness.running(t)

    def interrupted(number):
        raise KeyboardInterrupt()

    cumulet_harness.clock.on_sleep.append(interrupted)
    with pytest.raises(KeyboardInterrupt):
        t.stream_transcription(b"x", 1, 2)
    assert not t.run_lock.locked()


def test_argument_errors(cumulet_harness):
    t = cumulet_harness.make()
    with pytest.raises(TypeError):
        t.stream_transcription(b"x", 1)
    with pytest.raises(TypeError):
        t._stream_transcription_(audio=b"x", tag_a=1)
    assert t.stream_transcription(audio=b"", tag_a=1, tag_b=2) is None
