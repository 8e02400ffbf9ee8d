"""Times XFStreamTranscriber.get_sentences on the fragments of a two-hour
dictation against the same steps in plain Python, and checks that both give
the same sentences, notices and errors.

Run from the repository root after building:
    /usr/bin/python3 bench/bench_pellora_sentences.py
"""
import logging
import os
import queue
import random
import sys
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for path in ("build/python", "stand_ins", "bench"):
    sys.path.insert(0, os.path.join(ROOT, path))

import pellora_reference as reference  # noqa: E402
from orvane_lib.voice_dictation import pellora  # noqa: E402

RESULTS = 20_000
RESULTS_PER_SENTENCE = 10
SECONDS_PER_CONNECTION = 53
DICTATION_SECONDS = 2 * 60 * 60
POLLS = 41

WORDS = ["今天", "我们", "讨论", "一下", "项目", "的", "进度", "和", "下一步", "计划", "客户", "反馈", "需要",
         "尽快", "处理", "测试", "版本", "已经", "发布", "好", "OK", "API", "2026年"]
LEADS = ["", "", "", "", "，", "。", "、", "！", ","]


def dictation_fragments(seed=20260301):
    """archived_fragments and fragments as the connections of a long dictation leave them."""
    rng = random.Random(seed)
    per_connection = RESULTS * SECONDS_PER_CONNECTION // DICTATION_SECONDS
    archived, current = [None], [None]
    for n in range(RESULTS):
        text = rng.choice(LEADS) + "".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3)))
        current.append(text)
        if n % RESULTS_PER_SENTENCE == RESULTS_PER_SENTENCE - 1:
            current.append(None)
        if n % per_connection == per_connection - 1 and n != RESULTS - 1:
            current.append(None)
            archived.extend(current)
            current = [None]
    return archived, current


def quiet_logger():
    logger = logging.getLogger("bench.pellora.quiet")
    logger.addHandler(logging.NullHandler())
    logger.propagate = False
    return logger


class Errors(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def native_transcriber(archived, current, notices, logger):
    # Construction's threads are not needed to time the polls.
    pellora.threading = types.SimpleNamespace(Lock=pellora.threading.Lock,
                                              Thread=lambda **kw: types.SimpleNamespace(start=lambda: None))
    transcriber = pellora.XFStreamTranscriber("bench-app", "bench-key", "bench-secret", True)
    transcriber.logger = logger
    transcriber.archived_fragments = list(archived)
    transcriber.fragments = list(current)
    transcriber.notice_queue = notices
    return transcriber


def drain(notices):
    return [notices.get_nowait() for _ in range(notices.qsize())]


def timed(polls):
    """Median seconds of each poll function, run in turns so that both see
    the same machine load."""
    times = [[] for _ in polls]
    for _ in range(POLLS):
        for poll, spent in zip(polls, times):
            started = time.perf_counter()
            poll()
            spent.append(time.perf_counter() - started)
    return [sorted(spent)[len(spent) // 2] for spent in times]


def same_errors():
    """A non-text fragment fails both in the same way."""
    texts = []
    for make in (native_transcriber, lambda a, c, n, logger: reference.Transcriber(a, c, n, logger)):
        handler, logger = Errors(), logging.getLogger(f"bench.pellora.errors.{len(texts)}")
        logger.addHandler(handler)
        logger.propagate = False
        transcriber = make([None], [None, "你好", 5], queue.Queue(), logger)
        assert transcriber.get_sentences() is None
        texts.append(handler.lines)
    assert texts[0] == texts[1], texts
    return texts[0][-1]


def main():
    archived, current = dictation_fragments()
    logger = quiet_logger()
    native_notices, python_notices = queue.Queue(), queue.Queue()
    native = native_transcriber(archived, current, native_notices, logger)
    python = reference.Transcriber(list(archived), list(current), python_notices, logger)

    first_native, first_python = native.get_sentences(), python.get_sentences()
    assert first_native == first_python, "the first polls differ"
    assert drain(native_notices) == drain(python_notices)
    native_median, python_median = timed([native.get_sentences, python.get_sentences])
    assert native.get_sentences() == python.get_sentences()
    assert native_notices.empty() and python_notices.empty()
    error_line = same_errors()

    fragments = len(archived) + len(current)
    print(f"fragments: {fragments}, sentences: {len(first_native)}, polls: {POLLS}")
    print(f"plain Python get_sentences: median {python_median * 1e3:.2f} ms")
    print(f"pellora get_sentences:      median {native_median * 1e3:.2f} ms")
    print(f"identical results and notices; same error line: {error_line!r}")
    print(f"ratio (plain Python / pellora): {python_median / native_median:.1f}x")


if __name__ == "__main__":
    main()
