"""The silence trigger and the idle close, run in the test thread on a fake clock."""
from datetime import timedelta

import pytest

from asr import speech_recognizer as sdk
from orvane_lib.voice_dictation import cumulet

T1, T3 = "Silence trigger fires", "Silence trigger done"
C1 = "Audio idle; closing the recognition run"
STEP = timedelta(seconds=0.1)
MICRO = timedelta(microseconds=1)


def stamp_aged(cumulet_harness, age, step):
    """A stamp whose age is `age` at the first check after one step of `step`."""
    return cumulet_harness.clock.current + step - age


@pytest.mark.parametrize("silence_timeout, delay", [(1.0, 2.2), (0, 0.2), (0.35, 0.9), (2, 4.2)])
@pytest.mark.parametrize("shift, fires", [(-MICRO, False), (timedelta(0), True), (MICRO, True)])
def test_trigger_fires_at_twice_the_setting_plus_0_2(
    cumulet_harness, monkeypatch, silence_timeout, delay, shift, fires
):
    monkeypatch.setattr(cumulet, "silence_timeout", silence_timeout)
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    stamp = t.trigger_stamp = stamp_aged(cumulet_harness, timedelta(seconds=delay) + shift, STEP)
    cumulet_harness.run_loop(t.send_trigger, 2)
    if fires:
        assert cumulet_harness.clock.sleeps == [0.1, 3]
        assert [len(w) for w in recognizer.writes] == [3200] * 15 and b"".join(recognizer.writes) == bytes(48000)
        assert t.logger.lines() == [T1, T3] and t.trigger_stamp is None
    else:
        assert cumulet_harness.clock.sleeps == [0.1, 0.1]
        assert recognizer.writes == [] and t.logger.records == [] and t.trigger_stamp == stamp


def test_the_setting_is_read_anew_in_every_cycle(cumulet_harness, monkeypatch):
    t = cumulet_harness.make()
    cumulet_harness.running(t)
    monkeypatch.setattr(cumulet, "silence_timeout", 10)
    t.trigger_stamp = stamp_aged(cumulet_harness, timedelta(seconds=1), STEP)
    cumulet_harness.clock.on_sleep.append(lambda n: n == 2 and monkeypatch.setattr(cumulet, "silence_timeout", 0))
    cumulet_harness.run_loop(t.send_trigger, 4)
    assert cumulet_harness.clock.sleeps == [0.1, 0.1, 3, 0.1]
    assert t.logger.lines() == [T1, T3]


def test_the_silence_feed_holds_the_run_lock_and_uses_the_module_slice_size(cumulet_harness, monkeypatch):
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    monkeypatch.setattr(cumulet, "SLICE_BYTES", 7000)
    held = []
    monkeypatch.setattr(recognizer, "write", lambda data: held.append((len(data), t.run_lock.locked())))
    t.trigger_stamp = cumulet_harness.clock.current - timedelta(days=1)
    cumulet_harness.run_loop(t.send_trigger, 2)
    assert held == [(7000, True)] * 6 + [(6000, True)] and not t.run_lock.locked()


@pytest.mark.parametrize("state", ["none", "not running"])
def test_trigger_without_a_running_recognizer_only_clears_the_stamp(cumulet_harness, state):
    t = cumulet_harness.make()
    if state == "not running":
        sdk.script.opening = "never"
        t.start()
        t.logger.clear()
    t.trigger_stamp = cumulet_harness.clock.current - timedelta(days=1)
    cumulet_harness.run_loop(t.send_trigger, 2)
    assert t.logger.lines() == [T1, T3] and t.trigger_stamp is None
    assert all(r.writes == [] for r in sdk.script.recognizers)


def test_a_failing_feed_keeps_the_stamp_and_tries_again_after_its_rest(cumulet_harness):
    sdk.script.failing = {"write"}
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    t.trigger_stamp = stamp = cumulet_harness.clock.current - timedelta(days=1)
    cumulet_harness.run_loop(t.send_trigger, 4)
    assert cumulet_harness.clock.sleeps == [0.1, 3, 0.1, 3]
    assert t.logger.lines() == [T1, "Silence feed failed: scripted failure of write 1", T3] * 2
    assert t.trigger_stamp == stamp and not t.run_lock.locked()
    assert [c for c in recognizer.calls if c[0] == "write"] == [("write", 3200)] * 2


def test_a_transcriber_without_audio_only_waits(cumulet_harness):
    t = cumulet_harness.make()
    cumulet_harness.run_loop(t.send_trigger, 40)
    cumulet_harness.run_loop(t.actively_close, 10)
    assert cumulet_harness.clock.sleeps == [0.1] * 40 + [1] * 10
    assert t.logger.records == [] and sdk.script.recognizers == []


@pytest.mark.parametrize("shift, acts", [(-MICRO, False), (timedelta(0), True), (timedelta(seconds=5), True)])
def test_idle_close_at_6_seconds(cumulet_harness, shift, acts):
    t = cumulet_harness.make()
    cumulet_harness.running(t)
    order = []
    t.stop = lambda: order.append(("stop", t.trigger_stamp, t.close_stamp))
    t.close_stamp = close = stamp_aged(cumulet_harness, timedelta(seconds=6) + shift, timedelta(seconds=1))
    t.trigger_stamp = trigger = cumulet_harness.clock.current
    cumulet_harness.run_loop(t.actively_close, 2)
    if acts:
        assert cumulet_harness.clock.sleeps == [1, 3] and order == [("stop", None, close)]
        assert t.logger.lines() == [C1] and t.close_stamp is None
    else:
        assert cumulet_harness.clock.sleeps == [1, 1] and order == []
        assert (t.trigger_stamp, t.close_stamp) == (trigger, close)


def test_idle_close_without_a_run_calls_stop_anyway(cumulet_harness):
    t = cumulet_harness.make()
    t.close_stamp = cumulet_harness.clock.current - timedelta(days=1)
    cumulet_harness.run_loop(t.actively_close, 2)
    assert t.logger.lines() == [C1, "No recognizer to stop"] and t.close_stamp is None


def test_idle_close_really_stops_the_run(cumulet_harness):
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    t.close_stamp = cumulet_harness.clock.current - timedelta(days=1)
    sdk.script.ending = "sync"
    cumulet_harness.run_loop(t.actively_close, 2)
    assert ("stop", None) in recognizer.calls and t.recognizer is None


def test_a_failing_close_skips_the_rest_and_acts_again(cumulet_harness):
    t = cumulet_harness.make()

    def failing_stop():
        raise RuntimeError("stop broke")

    t.stop = failing_stop
    t.close_stamp = stamp = cumulet_harness.clock.current - timedelta(days=1)
    cumulet_harness.run_loop(t.actively_close, 4)
    assert cumulet_harness.clock.sleeps == [1, 3, 1, 3]
    assert t.logger.lines() == [C1, "Idle close failed: stop broke"] * 2 and t.close_stamp == stamp


@pytest.mark.parametrize(
    "loop, step, error_line",
    [
        ("send_trigger", 0.1, "Silence trigger cycle failed: "),
        ("actively_close", 1, "Idle close cycle failed: "),
    ],
)
def test_loops_survive_a_failing_clock(cumulet_harness, monkeypatch, loop, step, error_line):
    t = cumulet_harness.make()
    t.trigger_stamp = t.close_stamp = cumulet_harness.clock.current

    def broken_clock():
        raise OSError("clock unavailable")

    monkeypatch.setattr(cumulet.datetime, "now", broken_clock)
    cumulet_harness.run_loop(getattr(t, loop), 6)
    assert cumulet_harness.clock.sleeps == [step, 3] * 3
    assert t.logger.lines() == [error_line + "clock unavailable"] * 3


def test_trigger_survives_a_setting_that_is_no_number(cumulet_harness, monkeypatch):
    monkeypatch.setattr(cumulet, "silence_timeout", "1.0")
    t = cumulet_harness.make()
    t.trigger_stamp = cumulet_harness.clock.current
    cumulet_harness.run_loop(t.send_trigger, 4)
    assert cumulet_harness.clock.sleeps == [0.1, 3, 0.1, 3]
    assert (
        t.logger.lines("error") == ['Silence trigger cycle failed: can only concatenate str (not "float") to str'] * 2
    )


@pytest.mark.parametrize("loop", ["send_trigger", "actively_close"])
def test_errors_outside_the_general_kind_end_a_loop(cumulet_harness, monkeypatch, loop):
    t = cumulet_harness.make()
    t.trigger_stamp = t.close_stamp = cumulet_harness.clock.current - timedelta(days=1)

    def interrupted(*args):
        raise KeyboardInterrupt()

    t.logger = type("Interrupting", (), {"info": staticmethod(interrupted), "error": staticmethod(interrupted)})()
    with pytest.raises(KeyboardInterrupt):
        getattr(t, loop)()
    assert not t.run_lock.locked()
