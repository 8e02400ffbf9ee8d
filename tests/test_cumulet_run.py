"""Recognition runs: try_start's wait and its bound, start, stop and its wait."""
import pytest

from asr import speech_recognizer as sdk
from cumulet_harness import CALLBACKS, fixed_length
from doubles import RecordingLogger
from orvane_lib.voice_dictation import cumulet


class Unopened:
    """A recognizer left in `recognizer` that never opens."""

    def __init__(self, status=sdk.STARTED):
        self.status, self.ws, self.stopped = status, object(), False

    def stop(self):
        self.stopped = True


def test_try_start_with_a_running_recognizer_does_nothing(cumulet_harness):
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    t.try_start()
    assert t.recognizer is recognizer and t.logger.records == [] and len(sdk.script.recognizers) == 1


def test_try_start_waits_in_steps_until_the_recognizer_opens(cumulet_harness):
    sdk.script.opening = "never"
    t = cumulet_harness.make()

    def open_on_third(number):
        if number == 3:
            t.recognizer.status = sdk.OPENED

    cumulet_harness.clock.on_sleep.append(open_on_third)
    t.try_start()
    assert cumulet_harness.clock.sleeps == [0.01] * 3
    assert t.logger.lines() == [
        "Recognizer start needed",
        "Key-term list of the new run: []",
        "Recognizer started",
        "Recognizer start finished",
    ]
    assert not t.run_lock.locked()


def test_try_start_replaces_a_recognizer_that_is_not_running(cumulet_harness):
    t = cumulet_harness.make()
    old = t.recognizer = Unopened(sdk.ERROR)
    t.try_start()
    assert t.recognizer is sdk.script.recognizers[0] and not old.stopped


@pytest.mark.parametrize("opening", ["never", "error"])
def test_try_start_gives_up_after_500_polls_and_keeps_the_recognizer(cumulet_harness, opening):
    sdk.script.opening = opening
    t = cumulet_harness.make()
    t.try_start()
    assert cumulet_harness.clock.sleeps == [0.01] * 500
    assert t.logger.lines("error") == ["Recognizer did not open in time"]
    assert t.recognizer is sdk.script.recognizers[0] and not t.run_lock.locked()


def test_try_start_ends_its_wait_when_a_callback_clears_the_run(cumulet_harness):
    sdk.script.opening = "never"
    t = cumulet_harness.make()
    cumulet_harness.clock.on_sleep.append(lambda n: n == 2 and t.on_fail(sdk.response(message="refused")))
    t.try_start()
    assert cumulet_harness.clock.sleeps == [0.01] * 2 and t.recognizer is None
    assert t.logger.lines()[-1] == "Recognizer start finished"


def test_try_start_lets_errors_through_and_releases_the_lock(cumulet_harness):
    t = cumulet_harness.make()

    class BadStatus:
        @property
        def status(self):
            raise RuntimeError("status unreadable")

    t.recognizer = BadStatus()
    with pytest.raises(RuntimeError, match="status unreadable"):
        t.try_start()
    assert not t.run_lock.locked()


class Shown(str):
    def __str__(self):
        return "shown"

    def __add__(self, other):
        return "added"


class Named:
    def __str__(self):
        return "named"


@pytest.mark.parametrize(
    "keyterms, text",
    [
        (None, None),
        ([], None),
        (["alpha"], "alpha|10"),
        (["alpha", "beta"], "alpha|10,beta|10"),
        ([5, "x y"], "5|10,x y|10"),
        # a text goes as it stands, a str subclass too; any other value in its str() form
        ([Shown("kept"), Shown(""), Named()], "kept|10,|10,named|10"),
    ],
)
def test_start_builds_and_starts_a_recognizer(cumulet_harness, keyterms, text):
    t = cumulet_harness.make()
    t.keyterm_list, t.replace_map = keyterms, {"alpha": ["alfa"]}
    t.start()
    (r,) = sdk.script.recognizers
    assert (r.appid, r.credential.secret_id, r.credential.secret_key, r.engine_model_type) == (
        "app-1",
        "secret-id",
        "secret-key-do-not-log",
        "16k_zh",
    )
    assert isinstance(r.listener, cumulet.TencentSpeechRecognitionListener) and r.listener.owner is t
    assert vars(r.listener) == {"owner": t, "recognizer": r}
    setters = [("set_voice_format", 1), ("set_need_vad", 1), ("set_convert_num_mode", 1), ("set_filter_modal", 1)]
    assert r.calls == setters + ([("set_hotword_list", text)] if text else []) + [("start", None)]
    assert t.recognizer is r
    levels = [level for level, _, _ in t.logger.records]
    assert t.logger.lines()[0] == f"Key-term list of the new run: {keyterms}"
    if text is None:
        assert levels == ["progress", "progress"]
    else:
        ((_, detail, values),) = [rec for rec in t.logger.records if rec[0] == "detail"]
        assert fixed_length(detail) == 38 and values == (text, {"alpha": ["alfa"]})
    assert all("secret-key-do-not-log" not in line for line in t.logger.lines())


@pytest.mark.parametrize("failing, recognizer_after", [("init", "old"), ("set_need_vad", "new"), ("start", "new")])
def test_start_logs_a_failure_and_keeps_what_was_done(cumulet_harness, failing, recognizer_after):
    sdk.script.failing = {failing}
    t = cumulet_harness.make()
    old = t.recognizer = Unopened()
    assert t.start() is None
    assert t.logger.lines("error") == [f"Recognizer start failed: scripted failure of {failing}"]
    expected = old if recognizer_after == "old" else sdk.script.recognizers[0]
    assert t.recognizer is expected


def test_start_passes_interrupts_through(cumulet_harness, monkeypatch):
    def interrupted(*args):
        raise KeyboardInterrupt()

    monkeypatch.setattr(cumulet, "Credential", interrupted)
    with pytest.raises(KeyboardInterrupt):
        cumulet_harness.make().start()


STOPPED_A = "No recognizer to stop"
STOP_B = "Recognizer stop requested"
STOP_C = "Recognizer did not report its end; dropped it"
STOP_D = "Recognition run ended"


@pytest.mark.parametrize(
    "case, end_at_sleep, sleeps, lines, cleared",
    [
        ("no recognizer", None, 0, [STOPPED_A], True),
        ("ws None", None, 0, [STOPPED_A], False),
        ("end at once", 0, 0, [STOP_B, STOP_D], True),
        ("end during sleep 1", 1, 1, [STOP_B, STOP_D], True),
        ("end during sleep 29", 29, 29, [STOP_B, STOP_D], True),
        ("end during sleep 30", 30, 30, [STOP_B, STOP_C], True),
        ("never", None, 30, [STOP_B, STOP_C], True),
    ],
)
def test_stop(cumulet_harness, case, end_at_sleep, sleeps, lines, cleared):
    sdk.script.ending = "sync" if end_at_sleep == 0 else "never"
    sdk.script.ws_none = case == "ws None"
    t = cumulet_harness.make()
    if case != "no recognizer":
        cumulet_harness.running(t)
    recognizer = t.recognizer

    def end(number):
        assert t.run_lock.locked()
        if number == end_at_sleep:
            t.on_recognition_complete(sdk.response())

    cumulet_harness.clock.on_sleep.append(end)
    t.logger.clear()
    assert t.stop() is None
    assert cumulet_harness.clock.sleeps == [0.1] * sleeps
    assert t.logger.lines() == lines
    assert (t.recognizer is None) == cleared
    if recognizer is not None:
        assert (("stop", None) in recognizer.calls) == (case != "ws None")
    assert not t.run_lock.locked()


def test_stop_failure_is_logged_and_leaves_the_recognizer(cumulet_harness):
    sdk.script.failing = {"stop"}
    t = cumulet_harness.make()
    recognizer = cumulet_harness.running(t)
    t.stop()
    assert t.logger.lines() == ["Recognizer stop failed: scripted failure of stop"]
    assert t.recognizer is recognizer and cumulet_harness.clock.sleeps == [] and not t.run_lock.locked()


@pytest.mark.parametrize("current", [True, False])
def test_listener_forwards_five_callbacks_by_name_while_its_recognizer_is_current(current):
    calls = []

    class Owner:
        recognizer = None
        logger = RecordingLogger()

        def __getattr__(self, name):
            return lambda response: calls.append((name, response)) or "dropped"

    owner = Owner()
    listener = cumulet.TencentSpeechRecognitionListener(owner)
    listener.recognizer = object()
    owner.recognizer = listener.recognizer if current else object()
    reply = {"result": {}}
    assert listener.on_recognition_start(reply) is None
    for name in CALLBACKS:
        assert getattr(listener, name)(reply) is None
    assert calls == ([(name, reply) for name in CALLBACKS] if current else [])
    assert owner.logger.lines() == (
        [] if current else [f"Ignored {name} of an ended recognition run" for name in CALLBACKS]
    )


def test_listener_lets_the_owners_errors_through():
    class Owner:
        recognizer = None

        def on_fail(self, response):
            raise LookupError("owner failed")

    with pytest.raises(LookupError):
        cumulet.TencentSpeechRecognitionListener(owner=Owner()).on_fail({})
