"""Times XFStreamTranscriber.get_sentences on the fragments of long
dictations against the same steps in plain Python and against the floor (C
that only produces the same pairs), and checks that all give the same
sentences, and that ours and the plain-Python steps give the same notices
and errors.

Run from the repository root after building:
    /usr/bin/python3 bench/bench_pellora_sentences.py
"""
import logging
import queue
import random

from bench_support import DICTATION_WORDS, Table, load_floor, medians, without_threads
import pellora_reference as reference
from orvane_lib.voice_dictation import pellora

# Results of a dictation, with the rounds each size is timed for.
SIZES = [(2_000, 401), (20_000, 61), (100_000, 15)]
RESULTS_PER_SENTENCE = 10
# A connection carries 53 seconds of audio; two hours of dictation give 20 000 results.
RESULTS_PER_CONNECTION = 20_000 * 53 // (2 * 60 * 60)

LEADS = ["", "", "", "", "，", "。", "、", "！", ","]


def dictation_fragments(results, seed=20260301):
    """archived_fragments and fragments as the connections of a long dictation leave them."""
    rng = random.Random(seed)
    archived, current = [None], [None]
    for n in range(results):
        text = rng.choice(LEADS) + "".join(rng.choice(DICTATION_WORDS) for _ in range(rng.randint(1, 3)))
        current.append(text)
        if n % RESULTS_PER_SENTENCE == RESULTS_PER_SENTENCE - 1:
            current.append(None)
        if n % RESULTS_PER_CONNECTION == RESULTS_PER_CONNECTION - 1 and n != results - 1:
            current.append(None)
            archived.extend(current)
            current = [None]
    return archived, current


class Lines(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append((record.levelname, record.getMessage()))


def recording_logger(name):
    handler, logger = Lines(), logging.getLogger(f"bench.pellora.{name}")
    logger.handlers[:] = [handler]
    logger.propagate = False
    return logger, handler.lines


def native_transcriber(archived, current, notices, logger):
    without_threads(pellora)
    transcriber = pellora.XFStreamTranscriber("bench-app", "bench-key", "bench-secret", True)
    transcriber.logger = logger
    transcriber.archived_fragments = archived
    transcriber.fragments = current
    transcriber.notice_queue = notices
    return transcriber


def drain(notices):
    return [notices.get_nowait() for _ in range(notices.qsize())]


def same_errors():
    """A non-text fragment fails both in the same way."""
    texts = []
    for make in (native_transcriber, reference.Transcriber):
        logger, lines = recording_logger(f"errors.{len(texts)}")
        transcriber = make([None], [None, "你好", 5], queue.Queue(), logger)
        assert transcriber.get_sentences() is None
        texts.append(lines)
    assert texts[0] == texts[1], texts
    return texts[0][-1][1]


def bench(results, rounds, floor, table):
    archived, current = dictation_fragments(results)
    both = []
    for make in (native_transcriber, reference.Transcriber):
        logger, lines = recording_logger(f"{make.__name__}.{results}")
        both.append((make(list(archived), list(current), queue.Queue(), logger), lines))
    (native, native_lines), (python, python_lines) = both
    indexes = list(range(len(archived) + len(current)))

    # The first polls announce every finished sentence; the timed ones find them all announced.
    first = native.get_sentences()
    assert first == python.get_sentences() == floor.sentence_pairs(archived, current, indexes), "the first polls differ"
    assert all(type(text) is str and type(i) is int for text, i in first)
    finished = len(first) if current[-1] is None else len(first) - 1
    assert drain(native.notice_queue) == drain(python.notice_queue) == [(i, i) for i in range(finished)]
    assert native.notified == python.notified and native_lines == python_lines

    ours, lowest, plain = medians(
        [native.get_sentences, lambda: floor.sentence_pairs(archived, current, indexes), python.get_sentences], rounds
    )
    assert native.get_sentences() == python.get_sentences() == first
    assert native.notice_queue.empty() and python.notice_queue.empty() and native_lines == python_lines
    table.row(results, len(first), ours, lowest, plain)


def main():
    floor = load_floor()
    table = Table("results", "sentences")
    for results, rounds in SIZES:
        bench(results, rounds, floor, table)
    print(f"identical pairs at every size; identical notices, log lines and error line ({same_errors()!r})")


if __name__ == "__main__":
    main()
