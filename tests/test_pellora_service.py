"""End to end against the local dictation service over TLS, in real time:
dictation runs that end on silence, renewals, and connections that fail."""
import queue
import threading
import time
import types

import pytest

from orvane_lib.voice_dictation import marquel, pellora
from peers.dictation_service import TEST_API_KEY, TEST_API_SECRET, TEST_APP_ID, Plan, Result
from doubles import RecordingLogger

pytestmark = pytest.mark.timeout(20)

CHUNK = bytes(range(256)) * 20  # 5120 bytes: one frame


class Retired:
    """Ends a watchdog that reads it: its threads run for the life of the process otherwise."""

    def __rsub__(self, other):
        raise SystemExit


def own_threads(transcriber):
    targets = (transcriber.send_trigger, transcriber.send_audio_loop)
    return [thread for thread in threading.enumerate() if getattr(thread, "_target", None) in targets]


def retire(transcriber):
    """Ends the sender after the queue's end marker, then the watchdog."""
    threads = own_threads(transcriber)
    retired = threading.Event()

    def step():
        retired.set()
        raise SystemExit

    hook = threading.excepthook
    threading.excepthook = lambda args: None if args.exc_type is SystemExit else hook(args)
    try:
        transcriber._send_audio_loop_ = step
        transcriber.audio_queue.put(pellora.END_MARKER)
        assert retired.wait(10)
        transcriber.last_activity = Retired()
        for thread in threads:
            thread.join(5)
            assert not thread.is_alive()
    finally:
        threading.excepthook = hook


@pytest.fixture
def make(dictation_service, monkeypatch):
    """Transcribers on the local service; their threads end with the test."""
    monkeypatch.setattr(pellora, "silence_timeout", 0.3)
    made = []

    def make_transcriber():
        transcriber = pellora.XFStreamTranscriber(TEST_APP_ID, TEST_API_KEY, TEST_API_SECRET, True)
        transcriber.logger = RecordingLogger()
        transcriber.notice_queue = queue.Queue()
        made.append(transcriber)
        return transcriber

    yield make_transcriber
    for transcriber in made:
        retire(transcriber)
        no_secret_logged(transcriber)


def no_secret_logged(transcriber):
    for text in transcriber.logger.lines():
        assert TEST_API_SECRET not in text and "authorization" not in text and "wss://" not in text


def poll_until(transcriber, done, timeout=8.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pairs = transcriber.get_sentences()
        if done(pairs):
            return pairs
        time.sleep(0.05)
    raise AssertionError(f"never reached: {transcriber.get_sentences()!r}")


def notices(transcriber):
    return [transcriber.notice_queue.get_nowait() for _ in range(transcriber.notice_queue.qsize())]


def wait_for(condition, timeout=8.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.02)


def test_a_dictation_merges_append_and_replace_results_and_ends_on_silence(make, dictation_service):
    dictation_service.plan(
        Plan(
            results=[
                Result("今天", at=1),
                Result("天气", at=2),
                Result(["今天", "天气", "很好"], pgs="rpl", rg=[1, 2], at=3),
                Result("，我们", at=4),
                Result(["我们", "出去"], pgs="rpl", rg=[4, 4], at=5),
                Result("。", at="last"),
            ]
        )
    )
    transcriber = make()
    for _ in range(5):
        transcriber.stream_transcription(CHUNK)
    # The replaced fourth result ends the first sentence while the run goes on.
    pairs = poll_until(transcriber, lambda pairs: pairs and len(pairs) == 2 and transcriber.fragments == [None])
    assert pairs == [["今天天气很好", 0], ["我们出去。", 1]]
    transcriber.get_sentences()
    assert notices(transcriber) == [(0, 0), (1, 1)]
    [record] = dictation_service.wait_connections(1)
    assert record.handshake_status == 101 and record.statuses == [0, 1, 1, 1, 1, 2]
    assert record.frames[0]["common"] == {"app_id": TEST_APP_ID} and record.frames[0]["business"]["dwa"] == "wpgs"
    assert bytes(record.audio) == CHUNK * 5 and record.violations == []
    assert transcriber.connection is None and transcriber.last_activity is None
    assert "Silence limit reached; ending the dictation run" in transcriber.logger.lines("notice")


def test_renewal_at_53_seconds_replays_the_last_chunk_on_the_new_connection(make, dictation_service):
    dictation_service.plan(
        Plan(results=[Result("第一段", at=1), Result("话。", at="last")]), Plan(results=[Result("第二段话。", at="last")])
    )
    transcriber = make()
    second = bytes([7]) * 16000  # half a second
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: transcriber.connection is not None and transcriber.connection.seconds_sent == 0.16)
    transcriber.connection.seconds_sent = 52.5
    transcriber.stream_transcription(second)
    wait_for(lambda: transcriber.connection.seconds_sent == 53.0)
    third = bytes([9]) * 5120
    transcriber.stream_transcription(third)
    first_record, second_record = dictation_service.wait_connections(2)
    assert first_record.statuses == [0, 1, 1, 1, 1, 2] and bytes(first_record.audio) == CHUNK + second
    assert second_record.statuses[:5] == [0, 1, 1, 1, 1]
    assert second_record.frames[0]["common"] == {"app_id": TEST_APP_ID} and "business" in second_record.frames[0]
    assert bytes(second_record.audio) == second + third
    assert second_record.query["date"] and second_record.handshake_status == 101
    assert "Replayed the previous chunk on the new connection" in transcriber.logger.lines("notice")
    pairs = poll_until(transcriber, lambda pairs: pairs and len(pairs) == 2 and transcriber.fragments == [None])
    assert pairs == [["第一段话。", 0], ["第二段话。", 1]]


def test_an_error_result_is_logged_and_the_next_chunk_reconnects(make, dictation_service):
    dictation_service.plan(Plan(results=[Result("丢掉", at=1), Result(code=10165, message="invalid handle", at=2)]))
    transcriber = make()
    transcriber.stream_transcription(CHUNK)
    transcriber.stream_transcription(CHUNK)
    [record] = dictation_service.wait_connections(1)
    wait_for(lambda: transcriber.connection is None)
    rejected = [t for t in transcriber.logger.lines("progress") if t.startswith("The service reported an error: ")]
    assert len(rejected) == 1 and '"code": 10165' in rejected[0] and "invalid handle" in rejected[0]
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: len(dictation_service.connections) == 2 and dictation_service.connections[1].frames)
    assert transcriber.archived_fragments == [None, None, "丢掉", None]


def test_a_rejected_handshake_ends_the_open_wait_at_once(make, dictation_service):
    dictation_service.plan(Plan(reject=401))
    transcriber = make()
    started = time.monotonic()
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: any(t.startswith("Connection error: ") for t in transcriber.logger.lines("error")))
    wait_for(lambda: transcriber.connection is None and transcriber.backup == [CHUNK])
    assert time.monotonic() - started < 3
    [error] = transcriber.logger.lines("error")
    assert "401" in error
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: len(dictation_service.connections) == 2 and dictation_service.connections[1].frames)
    assert dictation_service.connections[0].frames == []


def test_a_slow_open_is_aborted_after_the_bound(make, dictation_service):
    dictation_service.plan(Plan(handshake_delay=4))
    transcriber = make()
    transcriber.open_wait_limit = 0.6
    started = time.monotonic()
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: transcriber.logger.lines("error"))
    assert transcriber.logger.lines("error")[0] == "Connection did not open within 0.6 seconds; aborted"
    assert time.monotonic() - started < 2.5
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: len(dictation_service.connections) == 2 and dictation_service.connections[1].frames)
    assert bytes(dictation_service.connections[1].audio) == CHUNK
    slow = dictation_service.connections[0]
    assert slow.ended.wait(5) and slow.frames == [] and slow.ended_by == "client"
    assert transcriber.connection is not None and transcriber.connection.is_open


def test_an_abrupt_drop_finishes_the_sentence_and_the_next_chunk_reconnects(make, dictation_service):
    dictation_service.plan(Plan(results=[Result("你好", at=1)], drop_after=2))
    transcriber = make()
    transcriber.stream_transcription(CHUNK * 2)
    pairs = poll_until(transcriber, lambda pairs: transcriber.connection is None and pairs)
    assert pairs == [["你好", 0]]
    assert notices(transcriber) == [(0, 0)]
    assert dictation_service.connections[0].ended_by == "dropped"
    transcriber.stream_transcription(CHUNK)
    wait_for(lambda: len(dictation_service.connections) == 2 and dictation_service.connections[1].frames)


def test_a_connection_opened_long_after_construction_is_signed_anew(make, dictation_service, monkeypatch):
    monkeypatch.setattr(marquel, "time", types.SimpleNamespace(time=lambda: time.time() - 400))
    transcriber = make()  # its first URL carries a date the service rejects
    monkeypatch.setattr(marquel, "time", time)
    constructed_url = transcriber.ws_url
    dictation_service.plan(Plan(results=[Result("准时到达。", at="last")]))
    transcriber.stream_transcription(CHUNK)
    pairs = poll_until(transcriber, lambda pairs: pairs and transcriber.fragments == [None])
    assert pairs == [["准时到达。", 0]]
    [record] = dictation_service.wait_connections(1)
    assert record.handshake_status == 101 and transcriber.ws_url != constructed_url


@pytest.mark.timeout(30)
def test_polls_from_four_threads_during_merges_closes_and_renewals(make, dictation_service):
    texts = ["第一句话。", "第二句话！", "第三句话？"]
    dictation_service.plan(*[Plan(results=[Result(text[:2], at=1), Result(text[2:], at="last")]) for text in texts])
    transcriber = make()
    stop = threading.Event()
    seen, problems = [], []

    def consistent(pairs):
        """Finished sentences in order, each once; the last one may still grow."""
        sentences = [p[0] for p in pairs]
        return sentences[:-1] == texts[: len(sentences) - 1] and texts[len(sentences) - 1].startswith(sentences[-1])

    def poll():
        while not stop.is_set():
            pairs = transcriber.get_sentences()
            if pairs is None or (pairs and not consistent(pairs)):
                problems.append(pairs)
            seen.append(len(pairs or []))
            time.sleep(0.001)

    pollers = [threading.Thread(target=poll, daemon=True) for _ in range(4)]
    for poller in pollers:
        poller.start()
    for n in range(len(texts)):
        transcriber.stream_transcription(CHUNK)
        wait_for(lambda: len(dictation_service.connections) > n and dictation_service.connections[n].frames)
        transcriber.connection.seconds_sent = 53
    transcriber.stream_transcription(CHUNK)  # renews once more: the third connection closes
    dictation_service.wait_connections(3)
    wait_for(lambda: [p[0] for p in transcriber.get_sentences()] == texts and transcriber.notice_queue.qsize() == 3)
    stop.set()
    for poller in pollers:
        poller.join(5)
    assert problems == [] and max(seen) == 3
    assert [p[0] for p in transcriber.get_sentences()] == texts
    assert sorted(notices(transcriber)) == [(0, 0), (1, 1), (2, 2)]
