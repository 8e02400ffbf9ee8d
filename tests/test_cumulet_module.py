"""The module's names, its imports, the resource path and the silence clip."""
import os
import sys
import wave

import pytest

import asr.speech_recognizer as sdk
from conftest import run_python
from cumulet_harness import BUILD_TREE
from orvane_lib.voice_dictation import cumulet

CLIP = "orvane_lib/voice_dictation/silence.wav"


def test_names_in_order_and_bound_imports():
    names = [n for n in vars(cumulet) if not n.startswith("__")]
    assert names == [
        "time",
        "sys",
        "threading",
        "re",
        "datetime",
        "timedelta",
        "silence_timeout",
        "wave",
        "copy",
        "os",
        "Credential",
        "SpeechRecognitionListener",
        "SpeechRecognizer",
        "OPENED",
        "AudioSegment",
        "logger_factory",
        "SLICE_BYTES",
        "get_resource_path",
        "generate_silence",
        "TencentSpeechRecognitionListener",
        "TencentStreamTranscriber",
        "exec_replace_words",
    ]
    assert cumulet.SLICE_BYTES == 3200
    assert cumulet.OPENED == sdk.OPENED == 2
    assert cumulet.SpeechRecognizer is sdk.SpeechRecognizer
    import datetime
    from pydub import AudioSegment

    assert cumulet.datetime is datetime.datetime and cumulet.timedelta is datetime.timedelta
    assert cumulet.AudioSegment is AudioSegment and cumulet.os.path is os.path


def test_classes_are_real_python_classes():
    listener, transcriber = cumulet.TencentSpeechRecognitionListener, cumulet.TencentStreamTranscriber
    assert listener.__bases__ == (sdk.SpeechRecognitionListener,) and transcriber.__bases__ == (object,)
    assert [n for n in vars(listener) if not n.startswith("__") or n == "__init__"] == [
        "__init__",
        "on_recognition_start",
        "on_sentence_begin",
        "on_recognition_result_change",
        "on_sentence_end",
        "on_recognition_complete",
        "on_fail",
    ]
    assert [n for n in vars(transcriber) if not n.startswith("__") or n == "__init__"] == [
        "__init__",
        "try_start",
        "start",
        "stop",
        "stream_transcription",
        "_stream_transcription_",
        "on_sentence_begin",
        "on_sentence_end",
        "on_recognition_result_change",
        "on_recognition_complete",
        "on_fail",
        "update_sentences",
        "get_sentences",
        "send_trigger",
        "actively_close",
        "set_keyterm_list",
    ]
    assert transcriber.__module__ == "orvane_lib.voice_dictation.cumulet"


def test_importing_starts_no_thread_and_reads_no_file():
    # with the clip's directory missing, only an import that reads no file succeeds
    run = run_python(
        "import sys, threading; sys._MEIPASS = '/nonexistent'\n"
        "import orvane_lib.voice_dictation.cumulet; print(threading.active_count())",
        timeout=60,
    )
    assert (run.returncode, run.stdout.strip(), run.stderr) == (0, "1", "")


def test_resource_path_with_and_without_the_bundle(monkeypatch, tmp_path):
    monkeypatch.setattr(sys, "_MEIPASS", str(tmp_path), raising=False)
    assert cumulet.get_resource_path("a/b.wav") == os.path.join(str(tmp_path), "a/b.wav")
    monkeypatch.delattr(sys, "_MEIPASS")
    monkeypatch.chdir(tmp_path)
    assert cumulet.get_resource_path(relative_path="x") == os.path.join(os.path.abspath("."), "x")
    assert cumulet.get_resource_path("missing/too") == str(tmp_path / "missing/too")


def test_silence_clip_is_the_installed_file(monkeypatch):
    monkeypatch.setattr(sys, "_MEIPASS", str(BUILD_TREE), raising=False)
    audio = cumulet.generate_silence()
    assert type(audio) is bytes and audio == bytes(48000)
    with wave.open(str(BUILD_TREE / CLIP), "rb") as clip:
        assert (clip.getframerate(), clip.getsampwidth(), clip.getnchannels()) == (16000, 2, 1)


def write_clip(path, frames, rate=16000, width=2, channels=1):
    path.parent.mkdir(parents=True, exist_ok=True)
    with wave.open(str(path), "wb") as clip:
        clip.setnchannels(channels)
        clip.setsampwidth(width)
        clip.setframerate(rate)
        clip.writeframes(frames)


def test_clip_is_read_anew_on_each_call(monkeypatch, tmp_path):
    monkeypatch.setattr(sys, "_MEIPASS", str(tmp_path), raising=False)
    write_clip(tmp_path / CLIP, b"\x01\x02" * 10)
    assert cumulet.generate_silence() == b"\x01\x02" * 10
    write_clip(tmp_path / CLIP, b"\x03\x04\x05\x06" * 3, channels=2)
    assert cumulet.generate_silence() == b"\x03\x04\x05\x06" * 3


class RecordingClip:
    def __init__(self, opened):
        self.opened, self.closed, self.calls = opened, False, []

    def __enter__(self):
        return self

    def __exit__(self, *error):
        self.closed = True
        self.calls.append(("exit", error[0]))

    def __getattr__(self, name):
        def getter(*args):
            self.calls.append((name, *args))
            return {"getsampwidth": 2, "getframerate": 8000, "getnchannels": 1, "getnframes": 3}.get(name, b"abcdef")

        return getter


class RecordingWave:
    def __init__(self):
        self.clips = []

    def open(self, path, mode):
        clip = RecordingClip((path, mode))
        self.clips.append(clip)
        return clip


def test_clip_steps_and_builder_keywords(monkeypatch):
    reader, built = RecordingWave(), []

    class Builder:
        def __init__(self, *args, **kwargs):
            built.append((args, kwargs))
            self.raw_data = b"raw"

    monkeypatch.setattr(cumulet, "wave", reader)
    monkeypatch.setattr(cumulet, "AudioSegment", Builder)
    monkeypatch.setattr(sys, "_MEIPASS", "/base", raising=False)
    assert cumulet.generate_silence() == b"raw"
    (clip,) = reader.clips
    assert clip.opened == (os.path.join("/base", CLIP), "rb")
    assert clip.calls == [
        ("getsampwidth",),
        ("getframerate",),
        ("getnchannels",),
        ("getnframes",),
        ("readframes", 3),
        ("exit", None),
    ]
    assert built == [((b"abcdef",), {"sample_width": 2, "frame_rate": 8000, "channels": 1})]


def test_a_failing_builder_closes_the_clip_and_raises(monkeypatch):
    reader = RecordingWave()

    def builder(*args, **kwargs):
        raise ValueError("bad frames")

    monkeypatch.setattr(cumulet, "wave", reader)
    monkeypatch.setattr(cumulet, "AudioSegment", builder)
    with pytest.raises(ValueError, match="bad frames"):
        cumulet.generate_silence()
    assert reader.clips[0].calls[-1] == ("exit", ValueError)


def test_a_missing_clip_fails_construction_before_any_thread(cumulet_harness, monkeypatch, tmp_path):
    monkeypatch.setattr(sys, "_MEIPASS", str(tmp_path))
    with pytest.raises(FileNotFoundError):
        cumulet.TencentStreamTranscriber("a", "b", "c", "d", True)
    assert cumulet_harness.threads.created == []
