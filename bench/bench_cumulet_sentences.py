"""Times TencentStreamTranscriber.get_sentences on the sentence stores of long
dictations against the plain-Python copy (copy.deepcopy under the lock) and
against the floor (C that only copies the list and each entry), and checks
that all give the same copy.

Run from the repository root after building:
    /usr/bin/python3 bench/bench_cumulet_sentences.py
"""
import copy
import random
import threading

from bench_support import DICTATION_WORDS, Table, load_floor, medians, without_threads
from orvane_lib.voice_dictation import cumulet

# Sentences in the store, with the rounds each size is timed for.
SIZES = [(500, 1001), (5_000, 101), (20_000, 31)]
# Most sentences are filled when the host polls; a few are gaps still.
GAPS_PER_THOUSAND = 5

# The dictation words, and punctuation as words of their own.
WORDS = DICTATION_WORDS + ["，", "。"]


def store(sentences, seed=20260301):
    """`sentences` as the callbacks leave it: final entries, a few gaps, the last one open."""
    rng = random.Random(seed)
    entries = []
    for i in range(sentences):
        if rng.randrange(1000) < GAPS_PER_THOUSAND:
            entries.append(["", None, False])
        else:
            entries.append(["".join(rng.choice(WORDS) for _ in range(rng.randint(4, 16))), i, True])
    entries[-1][2] = False
    return entries


def native_transcriber(entries):
    without_threads(cumulet)
    cumulet.generate_silence = lambda: b""  # nor is the silence clip
    transcriber = cumulet.TencentStreamTranscriber("bench-app", "bench-id", "bench-key", "16k_zh", True)
    transcriber.sentences = entries
    return transcriber


class Transcriber:
    """get_sentences in plain Python."""

    def __init__(self, entries):
        self.sentences = entries
        self.sentence_lock = threading.Lock()

    def get_sentences(self):
        with self.sentence_lock:
            return copy.deepcopy(self.sentences)


def bench(sentences, rounds, floor, table):
    entries = store(sentences)
    native, python = native_transcriber(entries), Transcriber(entries)
    ours = native.get_sentences()
    assert ours == python.get_sentences() == floor.entry_copies(entries) == entries, "the copies differ"
    assert all(type(entry) is list for entry in ours)
    assert len({id(entry) for entry in ours} | {id(entry) for entry in entries}) == 2 * sentences, "entries shared"
    timed = medians([native.get_sentences, lambda: floor.entry_copies(entries), python.get_sentences], rounds)
    table.row(sentences, sentences, *timed)


def main():
    floor = load_floor()
    table = Table("sentences", "entries")
    for sentences, rounds in SIZES:
        bench(sentences, rounds, floor, table)
    print("identical copies at every size, no entry shared with the store")


if __name__ == "__main__":
    main()
