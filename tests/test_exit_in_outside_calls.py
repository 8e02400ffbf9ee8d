"""The interpreter exits cleanly while threads of both transcribers are inside
slow outside calls (the SDK's write, the host's notifier and notice queue, a
log handler, a replaced `time`) that outlast the exit hook's bound."""
import pytest

from conftest import ROOT, run_python_repeatedly

BUILD_TREE = ROOT / "build" / "python"

# Each runs in the background thread it is given and trickles on for 8 s:
# the interpreter finalises meanwhile, and every 10 ms sleep takes the GIL back.
SLOW = """
import sys, threading, time
sys._MEIPASS = {build!r}
from asr import speech_recognizer as sdk
from orvane_lib.voice_dictation import cumulet, pellora

def trickle(*args, **kwargs):
    end = time.monotonic() + 8
    while time.monotonic() < end:
        time.sleep(0.01)

def background(target, *args):
    threading.Thread(target=target, args=args, daemon=True).start()
"""

CASES = {
    "the SDK's write": """
sdk.SpeechRecognizer.write = trickle
t = cumulet.TencentStreamTranscriber("app", "id", "key", "16k", True)
background(t.stream_transcription, bytes(3200), 1, 2)
""",
    "the host's notifier": """
t = cumulet.TencentStreamTranscriber("app", "id", "key", "16k", True)
t.notifier = type("Notifier", (), {"emit": trickle})()
background(t.on_sentence_end, sdk.response("words", 0))
""",
    "a log handler": """
class SlowLogger:  # slow where the run lock is held
    def __getattr__(self, level):
        return lambda text, *values: "inside run lock" in text and trickle()
cumulet.logger_factory = lambda *names: SlowLogger()
t = cumulet.TencentStreamTranscriber("app", "id", "key", "16k", True)
background(t.stream_transcription, bytes(3200), 1, 2)
""",
    "a replaced time in the loops": """
cumulet.time = type("Time", (), {"sleep": staticmethod(lambda seconds: trickle())})
pellora.time = cumulet.time
t = cumulet.TencentStreamTranscriber("app", "id", "key", "16k", True)
x = pellora.XFStreamTranscriber("app", "key", "secret", True)
""",
    "the host's notice queue": """
x = pellora.XFStreamTranscriber("app", "key", "secret", True)
x.notice_queue = type("Queue", (), {"put": trickle})()
x.fragments.extend(["第一句话", None])
background(x.get_sentences)
""",
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("case", list(CASES))
def test_exit_while_a_module_thread_is_in_a_slow_outside_call(case):
    code = SLOW.format(build=str(BUILD_TREE)) + CASES[case] + "time.sleep(0.5)\n"
    runs = run_python_repeatedly(code, 8, timeout=30, workers=8)
    assert [(run.returncode, run.stderr) for run in runs] == [(0, "")] * 8
