"""Real threads and real time: the loops, the stand-in's callback thread, and exit."""
import logging
import sys
import threading
import time

import pytest

from asr import speech_recognizer as sdk
from conftest import run_python_repeatedly
from cumulet_harness import ARGS, BUILD_TREE
from orvane_lib.voice_dictation import cumulet


@pytest.fixture
def live(monkeypatch):
    """Transcribers with their real loops; the stand-in opens at once."""
    monkeypatch.setattr(sys, "_MEIPASS", str(BUILD_TREE), raising=False)
    sdk.script.reset()
    yield lambda: cumulet.TencentStreamTranscriber(*ARGS, True)
    sdk.script.reset()


def wait_for(condition, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.005)
    return condition()


@pytest.mark.timeout(20)
def test_two_transcribers_run_four_daemon_loops(live):
    first, second = live(), live()
    loops = {(t, name): [] for t in (first, second) for name in ("send_trigger", "actively_close")}
    for thread in threading.enumerate():
        target = getattr(thread, "_target", None)
        key = (getattr(target, "__self__", None), getattr(target, "__name__", None))
        if key in loops:
            loops[key].append(thread)
    assert all(len(threads) == 1 and threads[0].daemon and threads[0].is_alive() for threads in loops.values())
    assert first.logger is not second.logger and first.run_lock is not second.run_lock
    assert first.sentences is not second.sentences and first.silence_audio == second.silence_audio


@pytest.mark.timeout(20)
def test_silence_trigger_feeds_the_clip_after_a_short_pause(live, monkeypatch):
    monkeypatch.setattr(cumulet, "silence_timeout", 0)
    t = live()
    t.stream_transcription(b"\x01" * 3200, "a", "b")
    recognizer = sdk.script.recognizers[0]
    started = time.monotonic()
    assert wait_for(lambda: len(recognizer.writes) == 16 and t.trigger_stamp is None)
    assert time.monotonic() - started < 2.0
    assert recognizer.writes[0] == b"\x01" * 3200 and b"".join(recognizer.writes[1:]) == bytes(48000)
    time.sleep(0.4)
    assert len(recognizer.writes) == 16  # one feed per pause


@pytest.mark.timeout(20)
def test_a_notifier_may_read_the_sentences_inside_its_notice(live):
    t = live()
    seen, done = [], threading.Event()

    class Reading:
        def emit(self, index):
            seen.append((index, t.get_sentences()))
            if len(seen) == 2:
                done.set()

    t.notifier = Reading()
    t.stream_transcription(b"", 1, 2)
    recognizer = sdk.script.recognizers[0]
    recognizer.emit("on_sentence_end", sdk.response("first", 0))
    recognizer.emit("on_recognition_result_change", sdk.response("second", 1))
    recognizer.emit("on_recognition_complete", sdk.response())
    assert done.wait(5)
    assert seen == [(0, [["first", 0, True]]), (1, [["first", 0, True], ["second", 1, True]])]


@pytest.mark.timeout(30)
def test_end_to_end_through_the_stand_ins_callback_thread(live, caplog):
    caplog.set_level(logging.DEBUG)
    # the stand-in opens a little later and reports the end of a run a little late
    sdk.script.opening, sdk.script.open_delay = "later", 0.05
    sdk.script.ending, sdk.script.end_delay = "late", 0.15
    t = live()
    notices = []
    t.notifier = type("Host", (), {"emit": lambda self, index: notices.append(index)})()
    t.set_keyterm_list(["Orvane"], {"Orvane": ["or vain"]})
    t.stream_transcription(b"\x02" * 8000, 1, 2)
    first = sdk.script.recognizers[0]
    assert first.hotword_list == "Orvane|10" and [len(w) for w in first.writes] == [3200, 3200, 1600]
    first.emit("on_sentence_begin", sdk.response("say", 0))
    first.emit("on_recognition_result_change", sdk.response("say or", 0))
    first.emit("on_sentence_end", sdk.response("say or vain", 0))
    assert first.wait_delivered(4)
    t.stop()  # the stand-in reports the end on its callback thread
    assert t.recognizer is None and t.sentence_offset == 1 and first.status == sdk.CLOSED
    t.stream_transcription(b"\x03" * 100, 3, 4)
    second = sdk.script.recognizers[1]
    assert second is not first and second.writes == [b"\x03" * 100]
    second.emit("on_sentence_end", sdk.response("OR VAIN again", 0))
    assert second.wait_delivered(2)
    assert t.get_sentences() == [["say Orvane", 0, True], ["Orvane again", 1, True]]
    assert notices == [0, 1]
    assert "Recognition run ended" in caplog.text and "Key-term text to send: Orvane|10" in caplog.text
    assert ARGS[2] not in caplog.text


EXIT_WITH_LIVE_TRANSCRIBERS = f"""
import logging, sys, threading, time
sys._MEIPASS = {str(BUILD_TREE)!r}
logging.basicConfig(level=logging.DEBUG, stream=sys.stdout)
from asr import speech_recognizer as sdk
from orvane_lib.voice_dictation import cumulet
cumulet.silence_timeout = 0
sdk.script.ending = "never"
transcribers = [cumulet.TencentStreamTranscriber("a", "b", "c", "m", True) for _ in range(2)]

class Reading:
    def emit(self, index):
        transcribers[0].get_sentences()

def feed(t):
    while True:
        t.stream_transcription(b"\\0" * 6400, 1, 2)

for t in transcribers:
    t.notifier = Reading()
    threading.Thread(target=feed, args=(t,), daemon=True).start()
time.sleep(0.2)
for r in list(sdk.script.recognizers):
    for i in range(20):
        r.emit("on_sentence_end", sdk.response("x", i))
threading.Thread(target=transcribers[1].set_keyterm_list, args=(["k"], {{}}), daemon=True).start()
time.sleep(0.3)
"""


@pytest.mark.timeout(120)
def test_exit_with_live_transcribers():
    runs = run_python_repeatedly(EXIT_WITH_LIVE_TRANSCRIBERS, 12)
    assert [(run.returncode, run.stderr) for run in runs] == [(0, "")] * 12
    assert all("Audio chunk written to SDK" in run.stdout for run in runs)
