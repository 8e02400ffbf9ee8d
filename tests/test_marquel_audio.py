"""The audio file helpers: the probe's sample rate, resampling in place, paths that are never options."""
import os
import stat
import wave

import pytest

from orvane_lib.voice_dictation import marquel


def write_wav(path, rate, seconds=0.25):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes(int(rate * seconds) * 2))
    return path


def rate_of(path):
    with wave.open(str(path), "rb") as audio:
        return audio.getframerate(), audio.getnframes()


@pytest.mark.parametrize("rate", [8000, 16000, 44100])
def test_check_sample_rate_prints_the_probed_rate(tmp_path, capsys, rate):
    assert marquel.check_sample_rate(write_wav(tmp_path / "a.wav", rate)) is None
    line = capsys.readouterr().out
    assert line == f"sample rate: {rate} Hz\n" and len(line) - 1 == 16 + len(str(rate))


@pytest.mark.parametrize("rate", [8000, 16000, 44100])
def test_convert_sample_rate_rewrites_the_file_at_16000(tmp_path, rate):
    path = write_wav(tmp_path / "a.wav", rate)
    before = path.read_bytes()
    assert marquel.convert_sample_rate(file_path=str(path)) is None
    new_rate, frames = rate_of(path)
    assert new_rate == 16000 and abs(frames - 4000) <= 1  # a quarter second, resampling may round
    assert os.listdir(tmp_path) == ["a.wav"]
    if rate == 16000:
        assert path.read_bytes() == before  # rewritten in place, same audio


@pytest.mark.parametrize("name", ["-version", "-i", "concat:a.wav", "file:b.wav"])
def test_a_path_is_never_an_option_or_a_protocol(tmp_path, monkeypatch, capsys, name):
    monkeypatch.chdir(tmp_path)
    write_wav(tmp_path / name, 8000)
    marquel.check_sample_rate(name)
    assert capsys.readouterr().out == "sample rate: 8000 Hz\n"
    marquel.convert_sample_rate(name)
    assert rate_of(tmp_path / name)[0] == 16000


def test_the_tools_get_the_files_absolute_path(tmp_path, monkeypatch):
    seen = []

    def probe(path):
        seen.append(path)
        return {"sample_rate": "8000"}

    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(marquel, "mediainfo", probe)
    marquel.check_sample_rate("-version")
    assert seen == [str(tmp_path / "-version")]


class FailingExport:
    """An audio object whose export writes part of its target, then fails (a full disk)."""

    exported_to = []

    @classmethod
    def from_file(cls, path):
        return cls()

    def set_frame_rate(self, rate):
        return self

    def export(self, out_f, format):
        self.exported_to.append(out_f)
        with open(out_f, "wb") as out:
            out.write(b"partial")
        raise OSError(28, "No space left on device")


def test_a_failed_export_leaves_the_original_intact(tmp_path, monkeypatch):
    path = write_wav(tmp_path / "a.wav", 8000)
    before = path.read_bytes()
    monkeypatch.setattr(marquel, "AudioSegment", FailingExport)
    with pytest.raises(OSError, match="No space left"):
        marquel.convert_sample_rate(str(path))
    assert path.read_bytes() == before
    assert os.listdir(tmp_path) == ["a.wav"]
    [target] = FailingExport.exported_to
    assert os.path.dirname(target) == str(tmp_path) and target != str(path)


def test_conversion_keeps_the_files_mode_and_writes_through_a_link(tmp_path):
    path = write_wav(tmp_path / "a.wav", 44100)
    path.chmod(0o640)
    link = tmp_path / "link.wav"
    link.symlink_to(path)
    marquel.convert_sample_rate(str(link))
    assert link.is_symlink() and rate_of(path)[0] == 16000
    assert stat.S_IMODE(path.stat().st_mode) == 0o640


@pytest.mark.parametrize("function", [marquel.check_sample_rate, marquel.convert_sample_rate])
def test_failures_reach_the_caller_and_print_nothing(tmp_path, capsys, function):
    with pytest.raises(Exception):
        function(str(tmp_path / "missing.wav"))
    assert capsys.readouterr().out == ""
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("function", [marquel.check_sample_rate, marquel.convert_sample_rate])
@pytest.mark.parametrize("args, kwargs", [((), {}), (("a", "b"), {}), ((), {"path": "a"})])
def test_argument_errors(function, args, kwargs):
    with pytest.raises(TypeError):
        function(*args, **kwargs)
