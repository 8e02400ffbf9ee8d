"""Sentence assembly: splitting, dropping, the punctuation move, notices, and
consistent polls while connections merge and close."""
import datetime
import queue
import random
import sys
import threading
import time

from doubles import RecordingLogger

import pytest

from conftest import ROOT, in_thread, run_python
from orvane_lib.voice_dictation import pellora
from pellora_harness import result_message

sys.path.insert(0, str(ROOT / "bench"))
import pellora_reference as reference  # noqa: E402

T1, T2, T3 = "今天天气", "很好", "我们出去"
ONE = "走a"  # one character of the counted range


@pytest.mark.parametrize(
    "fragments, sentences, finished",
    [
        ([], [], False),
        ([None], [], True),
        ([None, None], [], True),
        ([None, T1, T2], [T1 + T2], False),
        ([None, T1, T2, None], [T1 + T2], True),
        ([T1, None, None, None, T2, None], [T1, T2], True),
        ([None, T1, None, ONE, None], [T1], True),
        ([None, T1, None, ONE], [T1], False),
        ([None, T1, None, "，。" + T2, None], [T1 + "，。", T2], True),
        ([None, "，" + T1, None, ",!" + T2, "?"], ["，" + T1 + ",!", T2 + "?"], False),
        ([None, T1, None, "、" + T2, None, "；：" + T3], [T1 + "、", T2 + "；：", T3], False),
        ([None, "hello" + T2, "", None], ["hello" + T2], True),
        ([None, "", None, T1], [T1], False),
        ([None, "a" * 50 + "b"], [], False),
    ],
)
def test_process_statements(fragments, sentences, finished):
    assert pellora._process_statements(fragments) == (sentences, finished)
    assert reference._process_statements(fragments) == (sentences, finished)


@pytest.mark.parametrize(
    "text, count",
    [
        (None, 0),
        ("", 0),
        ("abc", 0),
        ("一", 1),
        ("\u4dff\u9fa6", 0),
        ("\u4e00\u9fa5", 2),
        ("，。！", 0),
        ("中文 and English 混合", 4),
        ("😀中", 1),
        (["一", "二", "x"], 2),
    ],
)
def test_count_chinese_and_words(text, count):
    assert pellora.count_chinese_and_words(text) == count == reference.count_chinese_and_words(text)
    assert type(pellora.count_chinese_and_words(text)) is int


class Text(str):
    """A text of another class: Python's own operations apply to it."""


class Tagged:
    def __init__(self, text):
        self.text = text

    def __radd__(self, other):
        return Text(other + self.text)


@pytest.mark.parametrize(
    "fragments",
    [
        [None, Text(T1), T2, None, Text("，" + T3)],
        [None, Tagged(T1), "，" + T2, None, Tagged("，" + T3), None],
        [None, T1, None, Text("!!" + T2)],
    ],
)
def test_other_text_classes_follow_pythons_operations(fragments):
    ours, theirs = pellora._process_statements(fragments), reference._process_statements(fragments)
    assert ours == theirs
    assert [type(s) for s in ours[0]] == [type(s) for s in theirs[0]]


def test_an_iterator_fails_where_python_fails():
    with pytest.raises(TypeError) as expected:
        reference._process_statements(iter([None, T1]))
    with pytest.raises(TypeError) as raised:
        pellora._process_statements(iter([None, T1]))
    assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("fragment", [5, b"bytes", ["list"]])
def test_a_non_text_fragment_raises_pythons_error(fragment):
    with pytest.raises(TypeError) as expected:
        reference._process_statements([None, T1, fragment])
    with pytest.raises(TypeError) as raised:
        pellora._process_statements([None, T1, fragment])
    assert str(raised.value) == str(expected.value)


def test_the_count_is_looked_up_as_a_global(monkeypatch):
    monkeypatch.setattr(pellora, "count_chinese_and_words", lambda text: 2)
    # Kept although it holds only punctuation: it ends empty and collects the next sentence's lead.
    assert pellora._process_statements([None, "a", None, "，。", None, "！b"]) == (["a，。", "！", "b"], False)


# Each punctuation character, and characters beside them in code-point order.
@pytest.mark.parametrize(
    "lead",
    list(reference.WIDE_PUNCTUATION + reference.NARROW_PUNCTUATION)
    + ["\u3000", "\u3003", "\uff0b", "\uff0d", "\uff0e", "\uff1c", "+", "-", "/", "<", "\u2c2c"],
)
def test_the_punctuation_test_takes_exactly_the_two_sets(lead):
    fragments = [None, T1, None, lead + T2, None, lead + lead + T3]
    assert pellora._process_statements(fragments) == reference._process_statements(fragments)


PIECES = [
    "今天",
    "天气",
    "很",
    "好",
    "，",
    "。",
    "！",
    "?",
    ",",
    "a",
    "",
    "走",
    "我们",
    "、吗",
    "ok.",
    "，ok",
    "。é",
    "😀好的",
    "，😀",
    "！Ω",
    "、",
    "中",
    "café",
]


def random_fragments(rng):
    return [None if rng.random() < 0.25 else rng.choice(PIECES) for _ in range(rng.randrange(0, 40))]


def test_matches_the_plain_python_steps_on_random_fragments():
    rng = random.Random(7)
    for _ in range(500):
        fragments = random_fragments(rng)
        expected = reference._process_statements(fragments)
        assert pellora._process_statements(fragments) == expected
        assert pellora._process_statements(tuple(fragments)) == expected  # the general steps


def test_polls_match_the_plain_python_steps_on_random_fragments(pellora_harness):
    rng = random.Random(11)
    transcriber = pellora_harness.make()
    for _ in range(300):
        fragments = random_fragments(rng)
        cut = rng.randrange(0, len(fragments) + 1)
        transcriber.archived_fragments, transcriber.fragments = fragments[:cut], fragments[cut:]
        sentences, _ = reference._process_statements(fragments)
        assert transcriber.get_sentences() == [[s, i] for i, s in enumerate(sentences)]


def test_get_sentences_pairs_and_notices(pellora_harness):
    transcriber = pellora_harness.make()
    notices = queue.Queue()
    transcriber.notice_queue = notices
    transcriber.fragments[:] = [None, T1, T2]
    assert transcriber.get_sentences() == [[T1 + T2, 0]] and notices.empty()
    transcriber.fragments.append(None)
    assert transcriber.get_sentences() == [[T1 + T2, 0]]
    assert transcriber.get_sentences() == [[T1 + T2, 0]]
    assert [notices.get_nowait()] == [(0, 0)] and notices.empty()
    assert transcriber.notified == {0: True}
    assert transcriber.logger.lines("notice") == ["Sentence finished: 0"]


def test_every_poll_returns_new_pairs(pellora_harness):
    transcriber = pellora_harness.make()
    transcriber.fragments[:] = [None, T1, None, T2, None, "，" + T3]
    first = transcriber.get_sentences()
    first[0][0], first[1][1] = "host edit", 7
    second = transcriber.get_sentences()
    assert second == [[T1, 0], [T2 + "，", 1], [T3, 2]]
    assert second is not first and all(a is not b for a, b in zip(first, second))
    assert all(type(i) is int for _, i in second)


class Recorder:
    """The calls a host's mapping of announced indexes receives, in order."""

    def __init__(self):
        self.calls = []


def recording(base, forget=False):
    class Recording(base):
        def __init__(self, recorder, *args):
            super().__init__(*args)
            self.recorder = recorder

        def __contains__(self, key):
            self.recorder.calls.append(("in", key))
            return False if forget else super().__contains__(key)

        def __setitem__(self, key, value):
            self.recorder.calls.append(("set", key, value))
            super().__setitem__(key, value)

    return Recording


class Announced:
    """A mapping of its own: only `in` and item assignment."""

    def __init__(self, recorder, keys=()):
        self.recorder, self.keys = recorder, set(keys)

    def __contains__(self, key):
        self.recorder.calls.append(("in", key))
        return key in self.keys

    def __setitem__(self, key, value):
        self.recorder.calls.append(("set", key, value))
        self.keys.add(key)


@pytest.mark.parametrize(
    "notified",
    [
        lambda recorder: {0.0: True, True: True},  # equal by value: 0 and 1 count as announced
        lambda recorder: recording(dict)(recorder, {1: True}),
        lambda recorder: recording(dict, forget=True)(recorder),  # announces again at every poll
        lambda recorder: Announced(recorder, {2}),
    ],
    ids=["dict-of-equal-keys", "dict-subclass", "forgetful-dict-subclass", "own-mapping"],
)
def test_a_hosts_notified_gets_pythons_protocol(pellora_harness, notified):
    fragments = [None, T1, None, T2, None, T3, None, "，" + T1]
    ours, theirs = pellora_harness.make(), reference.Transcriber([], fragments, queue.Queue(), RecordingLogger())
    ours.fragments[:], ours.notice_queue = fragments, queue.Queue()
    recorders = [Recorder(), Recorder()]
    ours.notified, theirs.notified = notified(recorders[0]), notified(recorders[1])
    for _ in range(2):
        assert ours.get_sentences() == theirs.get_sentences()
    assert [ours.notice_queue.get_nowait() for _ in range(ours.notice_queue.qsize())] == [
        theirs.notice_queue.get_nowait() for _ in range(theirs.notice_queue.qsize())
    ]
    assert recorders[0].calls == recorders[1].calls
    if isinstance(theirs.notified, dict):
        assert ours.notified == theirs.notified and list(ours.notified) == list(theirs.notified)
        assert [type(key) for key in ours.notified] == [type(key) for key in theirs.notified]


def test_notices_wait_for_the_hosts_queue(pellora_harness):
    transcriber = pellora_harness.make()
    transcriber.archived_fragments[:] = [None, T1, None, T2, None]
    transcriber.fragments[:] = [None, T3]
    assert transcriber.get_sentences() == [[T1, 0], [T2, 1], [T3, 2]]
    assert transcriber.notified == {}
    notices = queue.Queue()
    transcriber.notice_queue = notices
    transcriber.get_sentences()
    assert [notices.get_nowait() for _ in range(notices.qsize())] == [(0, 0), (1, 1)]


def test_a_failed_put_is_announced_by_a_later_poll(pellora_harness):
    transcriber = pellora_harness.make()
    put = []

    class Flaky:
        def put(self, notice):
            if notice == (1, 1) and "failed once" not in put:
                put.append("failed once")
                raise RuntimeError("queue full")
            put.append(notice)

    transcriber.notice_queue = Flaky()
    transcriber.fragments[:] = [None, T1, None, T2, None, T3, None]
    assert transcriber.get_sentences() is None
    assert transcriber.notified == {0: True}
    assert transcriber.logger.lines("fault") == ["Failed to assemble the sentences: queue full"]
    assert transcriber.get_sentences() == [[T1, 0], [T2, 1], [T3, 2]]
    assert put == [(0, 0), "failed once", (1, 1), (2, 2)]


def test_a_failed_log_line_leaves_its_index_announced_and_the_later_ones_not(pellora_harness):
    transcriber = pellora_harness.make()
    notices = queue.Queue()
    transcriber.notice_queue = notices

    class Failing(RecordingLogger):
        def warning(self, text, *values):
            if values == (1,):
                raise OSError("log file gone")
            super().__getattr__("warning")(text, *values)

    transcriber.logger = Failing()
    transcriber.fragments[:] = [None, T1, None, T2, None, T3, None]
    assert transcriber.get_sentences() is None
    assert transcriber.notified == {0: True, 1: True}
    transcriber.logger = RecordingLogger()
    assert transcriber.get_sentences() == [[T1, 0], [T2, 1], [T3, 2]]
    assert [notices.get_nowait() for _ in range(notices.qsize())] == [(0, 0), (1, 1), (2, 2)]


class Cached(int):
    pass


@pytest.mark.parametrize(
    "cache",
    [
        ["a", "b"],
        [5, 6],
        [True, False],
        [0.0, 1.0],
        [Cached(0), Cached(1)],
        [2**70, -1],
        (0, 1),
        None,
        "missing",
        datetime.datetime_CAPI,  # a capsule of another module
    ],
)
def test_the_index_cache_never_changes_a_poll(pellora_harness, monkeypatch, cache):
    transcriber = pellora_harness.make()
    notices = queue.Queue()
    transcriber.notice_queue = notices
    transcriber.fragments[:] = [None, T1, None, T2, None]
    transcriber.get_sentences()  # announces 0 and 1 with the module's own ints
    saved = pellora._sentence_indexes
    if cache == "missing":
        monkeypatch.delattr(pellora, "_sentence_indexes")
    else:
        monkeypatch.setattr(pellora, "_sentence_indexes", cache)
    transcriber.fragments += [T3, None]
    pairs = transcriber.get_sentences()
    assert pairs == [[T1, 0], [T2, 1], [T3, 2]] and [type(i) for _, i in pairs] == [int] * 3
    assert [notices.get_nowait() for _ in range(notices.qsize())] == [(0, 0), (1, 1), (2, 2)]
    assert all(type(i) is int for pair in notices.queue for i in pair)
    pellora._sentence_indexes = saved  # back as it was: nothing is announced again
    assert transcriber.get_sentences() == pairs and notices.empty()
    assert transcriber.notified == {0: True, 1: True, 2: True}


THREE_FINISHED = [None, T1, None, T2, None, T3, None]
PAIRS = [[T1, 0], [T2, 1], [T3, 2]]


@pytest.mark.timeout(20)
@pytest.mark.parametrize("where", ["put", "log"])
def test_a_put_or_log_handler_may_poll_again_on_its_thread(pellora_harness, where):
    transcriber = pellora_harness.make()
    transcriber.fragments[:] = THREE_FINISHED
    puts, nested = [], []

    def poll_again():
        nested.append((transcriber.notice_lock.locked(), transcriber.get_sentences()))

    class Host:
        def put(self, notice):
            puts.append(notice)
            if where == "put":
                poll_again()

    class Logger(RecordingLogger):
        def warning(self, text, *values):
            if where == "log":
                poll_again()

    transcriber.notice_queue, transcriber.logger = Host(), Logger()
    assert in_thread(transcriber.get_sentences) == {"value": PAIRS}
    assert puts == [(0, 0), (1, 1), (2, 2)]
    assert nested == [(False, PAIRS)] * 3


class Meeting(dict):
    """A host's record of announced indexes whose `in` gives a second poll
    time to ask about the same index: polls that do not take turns both hear
    no, and both announce it."""

    def __init__(self):
        super().__init__()
        self.asked = {}
        self.changed = threading.Condition()

    def __contains__(self, key):
        found = super().__contains__(key)
        with self.changed:
            self.asked[key] = self.asked.get(key, 0) + 1
            self.changed.notify_all()
            self.changed.wait_for(lambda: self.asked[key] >= 2, timeout=0.3)
        return found


@pytest.mark.timeout(20)
@pytest.mark.parametrize("notified", [dict, Meeting])
def test_two_concurrent_polls_with_a_slow_put_announce_each_index_once(pellora_harness, notified):
    transcriber = pellora_harness.make()
    transcriber.fragments[:] = [None, T1, None, T2, None]
    transcriber.notified = notified()
    puts = []

    class Slow:
        def put(self, notice):
            time.sleep(0.02)  # the other poll runs meanwhile
            puts.append(notice)

    transcriber.notice_queue = Slow()
    start = threading.Barrier(2)

    def poll():
        start.wait(5)
        return transcriber.get_sentences()

    results = []
    pollers = [threading.Thread(target=lambda: results.append(poll()), daemon=True) for _ in range(2)]
    for poller in pollers:
        poller.start()
    for poller in pollers:
        poller.join(10)
    assert results == [[[T1, 0], [T2, 1]]] * 2
    assert sorted(puts) == [(0, 0), (1, 1)]


# A collection runs the gc callbacks, which may change what a poll is reading:
# here the binding of the index cache, taken away or replaced in the middle of
# the pairs (ints added by other polls in between).
COLLECTION_DURING_A_POLL = """
import datetime
from tools.gc_callbacks import at_collection
from orvane_lib.voice_dictation import pellora
transcriber = pellora.XFStreamTranscriber("app", "key", "secret", False)
texts = ["第%d句话" % n for n in range(300)]
transcriber.fragments[:] = [None] + [piece for text in texts for piece in (text, None)]
expected = [[text, i] for i, text in enumerate(texts)]
other = pellora.XFStreamTranscriber("app", "key", "secret", False)
other.fragments[:] = [None] + [piece for n in range(600) for piece in ("第%d句" % n, None)]
changes = {
    "unbind": lambda: delattr(pellora, "_sentence_indexes"),
    "replace": lambda: setattr(pellora, "_sentence_indexes", list(range(300))),
    "foreign": lambda: setattr(pellora, "_sentence_indexes", datetime.datetime_CAPI),
    "grow": other.get_sentences,
}
for change, number in [("unbind", 1), ("unbind", 40), ("replace", 25), ("foreign", 60), ("grow", 30)]:
    pellora._sentence_indexes = pellora.XFStreamTranscriber.__init__  # the next poll binds a new cache
    transcriber.get_sentences()
    with at_collection(number, changes[change]) as ran:
        pairs = transcriber.get_sentences()
    assert ran, (change, number)
    assert pairs == expected and all(type(i) is int for _, i in pairs), (change, number)
print("ok")
"""


def test_a_collection_that_changes_the_index_cache_mid_poll():
    run = run_python(COLLECTION_DURING_A_POLL)
    assert (run.returncode, run.stdout, run.stderr) == (0, "ok\n", "")


def test_a_failure_in_the_steps_gives_two_fault_lines(pellora_harness):
    transcriber = pellora_harness.make()
    transcriber.fragments[:] = [None, T1, 5]
    assert transcriber.get_sentences() is None
    fragments = [None, None, T1, 5]
    first, second = transcriber.logger.lines("fault")
    error = 'can only concatenate str (not "int") to str'
    assert first == f"process_statements error: {error}; fragments: {fragments}"
    assert len(first) - len(error) - len(str(fragments)) == 39
    assert second == "Failed to assemble the sentences: cannot unpack non-iterable NoneType object"


def test_process_statements_passes_the_list_by_keyword(pellora_harness, monkeypatch):
    transcriber = pellora_harness.make()
    seen = []
    monkeypatch.setattr(pellora, "_process_statements", lambda **kwargs: seen.append(kwargs) or (["x"], True))
    assert transcriber.process_statements([None]) == (["x"], True)
    assert seen == [{"fragment_list": [None]}]


@pytest.mark.timeout(30)
def test_polls_stay_consistent_while_connections_merge_and_close(pellora_harness):
    """Four host threads poll while results arrive and connections close and
    renew: every poll sees each sentence once, and each index is announced once."""
    transcriber = pellora_harness.make()
    notices = queue.Queue()
    transcriber.notice_queue = notices
    texts = [f"第{n}句话" for n in range(150)]
    done = threading.Event()
    problems = []

    def connections():
        for n, text in enumerate(texts):
            transcriber.valify_ws()
            client = transcriber.connection
            client.on_message(client, result_message([text[:2]]))
            client.on_message(client, result_message([text[2:]], status=2 if n % 2 else 1))
            client.on_close(client, 1000, "")
        done.set()

    def poll():
        while not done.is_set():
            pairs = transcriber.get_sentences()
            if pairs is None or [p[0] for p in pairs] != texts[: len(pairs)]:
                problems.append(pairs)

    pollers = [threading.Thread(target=poll, daemon=True) for _ in range(4)]
    for poller in pollers:
        poller.start()
    connections()
    for poller in pollers:
        poller.join(10)
    assert problems == []
    assert [p[0] for p in transcriber.get_sentences()] == texts
    announced = [notices.get_nowait() for _ in range(notices.qsize())]
    assert sorted(announced) == [(i, i) for i in range(len(texts))]
