"""The sender loop and the silence watchdog, on a fake clock."""
import datetime

import pytest

from orvane_lib.voice_dictation import pellora
from pellora_harness import frame_sizes, statuses


class Stop(BaseException):
    """Ends a loop that runs for the life of the process."""


@pytest.fixture
def pellora_harness(pellora_harness, monkeypatch):
    """The shared pellora_harness, with a silence time-out of one second."""
    monkeypatch.setattr(pellora, "silence_timeout", 1.0)
    return pellora_harness


def count_clock_reads(pellora_harness):
    reads = []
    now = pellora_harness.clock.now

    def counted():
        reads.append(now())
        return now()

    pellora.datetime = type("Clock", (), {"now": staticmethod(counted)})
    return reads


@pytest.mark.parametrize(
    "size, frames, seconds",
    [
        (0, [], 0.0),
        (5120, [5120], 0.16),
        (5121, [5120, 1], 5121 / 32000.0),
        (16000, [5120, 5120, 5120, 640], 0.5),
    ],
)
def test_one_chunk_goes_out_in_frames(pellora_harness, size, frames, seconds):
    transcriber, client = pellora_harness.opened()
    reads = count_clock_reads(pellora_harness)
    chunk = bytes(range(256)) * (size // 256) + bytes(size % 256)
    transcriber.audio_queue.put(chunk)
    assert transcriber._send_audio_loop_() is None
    assert frame_sizes(client) == frames
    assert b"".join(pellora.base64.b64decode(m["data"]["audio"]) for m in client.sent) == chunk
    assert client.seconds_sent == seconds and transcriber.backup == [chunk]
    assert pellora_harness.clock.sleeps == [0.04] * len(frames)
    assert len(reads) == 3 and transcriber.last_activity == pellora_harness.clock.now()


def test_first_chunk_opens_the_connection_and_is_sent_on_it(pellora_harness):
    transcriber = pellora_harness.make()
    transcriber.audio_queue.put(b"\x07" * 6000)
    transcriber._send_audio_loop_()
    (client,) = pellora_harness.clients.clients
    assert frame_sizes(client) == [5120, 880] and statuses(client) == [0, 1]
    assert client.seconds_sent == 6000 / 32000.0


def test_chunk_is_kept_but_not_sent_when_no_connection_opens(pellora_harness):
    pellora_harness.clients.opens = False
    transcriber = pellora_harness.make()
    transcriber.open_wait_limit = 0.2
    transcriber.audio_queue.put(b"abc")
    transcriber._send_audio_loop_()
    (client,) = pellora_harness.clients.clients
    assert client.sent == [] and transcriber.backup == [b"abc"] and client.seconds_sent == 0


@pytest.mark.parametrize("state", ["none", "not open"])
def test_end_marker_without_open_connection_does_nothing(pellora_harness, state):
    transcriber, client = pellora_harness.opened()
    if state == "none":
        transcriber.connection = None
    else:
        client.is_open = False
    reads = count_clock_reads(pellora_harness)
    transcriber.audio_queue.put(pellora.END_MARKER)
    transcriber._send_audio_loop_()
    assert client.sent == [] and reads == [] and pellora_harness.clock.sleeps == []


def test_end_marker_closes_the_open_connection(pellora_harness):
    transcriber, client = pellora_harness.opened()
    transcriber.audio_queue.put(pellora.END_MARKER)
    transcriber._send_audio_loop_()
    assert statuses(client) == [2] and client.closed_calls == 1 and transcriber.connection is None


def test_a_failed_send_leaves_the_rest_unsent_and_uncounted(pellora_harness):
    transcriber, client = pellora_harness.opened()

    def broken(text):
        raise ConnectionError("pipe")

    client.send = broken
    transcriber.audio_queue.put(b"x" * 12000)
    with pytest.raises(ConnectionError):
        transcriber._send_audio_loop_()
    assert client.seconds_sent == 0 and transcriber.backup == [b"x" * 12000]


def test_sender_loop_logs_errors_and_goes_on(pellora_harness):
    transcriber = pellora_harness.make()
    steps = iter([ValueError("first"), None, KeyError("k"), Stop()])

    def step():
        outcome = next(steps)
        if outcome is not None:
            raise outcome

    transcriber._send_audio_loop_ = step
    with pytest.raises(Stop):
        transcriber.send_audio_loop()
    assert transcriber.logger.lines("error") == ["Error in the audio sender: first", "Error in the audio sender: 'k'"]


def stop_after(pellora_harness, count):
    def check(_):
        if len(pellora_harness.clock.sleeps) >= count:
            raise Stop()

    pellora_harness.clock.on_sleep.append(check)


LIMIT = datetime.timedelta(seconds=1.2)
STEP = datetime.timedelta(seconds=0.2)


@pytest.mark.parametrize(
    "idle, sleeps, markers",
    [
        (LIMIT, [0.2, 2.0], 1),
        (LIMIT - datetime.timedelta(microseconds=1), [0.2, 0.2], 0),
        (LIMIT + datetime.timedelta(seconds=5), [0.2, 2.0], 1),
    ],
)
def test_watchdog_ends_the_run_at_the_limit(pellora_harness, idle, sleeps, markers):
    transcriber = pellora_harness.make()
    transcriber.last_activity = pellora_harness.clock.now() + STEP - idle
    stop_after(pellora_harness, 2)
    with pytest.raises(Stop):
        transcriber.send_trigger()
    assert pellora_harness.clock.sleeps == sleeps
    assert transcriber.audio_queue.qsize() == markers
    if markers:
        assert transcriber.audio_queue.get_nowait() == pellora.END_MARKER
        assert transcriber.last_activity is None
        assert transcriber.logger.lines("notice") == ["Silence limit reached; ending the dictation run"]


def test_watchdog_queues_one_marker_per_stamp(pellora_harness):
    transcriber = pellora_harness.make()
    stop_after(pellora_harness, 6)
    with pytest.raises(Stop):
        transcriber.send_trigger()
    assert transcriber.audio_queue.empty()  # never stamped
    transcriber.last_activity = pellora_harness.clock.now() - LIMIT
    pellora_harness.clock.sleeps.clear()
    with pytest.raises(Stop):
        transcriber.send_trigger()
    assert pellora_harness.clock.sleeps == [0.2, 2.0, 0.2, 0.2, 0.2, 0.2]
    assert transcriber.audio_queue.qsize() == 1


def test_watchdog_reads_the_setting_at_every_pass(pellora_harness, monkeypatch):
    transcriber = pellora_harness.make()
    transcriber.last_activity = pellora_harness.clock.now()
    monkeypatch.setattr(pellora, "silence_timeout", 0.0)
    stop_after(pellora_harness, 2)
    with pytest.raises(Stop):
        transcriber.send_trigger()
    assert transcriber.audio_queue.qsize() == 1
    monkeypatch.setattr(pellora, "silence_timeout", "one second")
    transcriber.last_activity = pellora_harness.clock.now()
    pellora_harness.clock.on_sleep.clear()
    with pytest.raises(TypeError):
        transcriber.send_trigger()
