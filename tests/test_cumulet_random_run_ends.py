"""Random dictations of many runs and run ends, one seed each, checked
against the invariants of the store and the notices after every step.

A dictation mixes sentences that begin, change and end, result changes for
sentences that have ended (the service reopens them, with their text),
completions, failures, stops that give up, replaced recognizers, late
callbacks of ended runs, callbacks held while their run ends (before their
writes, or between a final store and its notice), and the host's rewrites of
announced sentences from inside the notice and from another thread. Each
event is delivered on its recognizer's callback thread and waited for, so a
seed replays the same dictation: a red one runs alone with `-k seed-N`.
"""
import collections
import random

import pytest

from asr import speech_recognizer as sdk
from cumulet_harness import ARGS, CALLBACKS, deliver, end_run, holding, ignored_lines, new_run, while_held
from orvane_lib.voice_dictation import cumulet

SEEDS = range(32)
STEPS = 100
# The host's mark on a sentence it rewrote.
HOST = "+host"


class Run:
    def __init__(self, number, recognizer):
        self.number, self.recognizer = number, recognizer
        self.index, self.open, self.version = 0, False, 0
        self.ended = {}  # service index: text

    def text(self, marker=""):
        self.version += 1
        return f"{marker}run {self.number} sentence {self.index} v{self.version}"


class PollingLogger:
    """The host's logger around the recording one: it reads the sentences at every line, which only works while no
    lock of the transcriber is held."""

    def __init__(self, logger, transcriber):
        self.logger, self.transcriber = logger, transcriber

    def __getattr__(self, method):
        def log(text, *values):
            getattr(self.logger, method)(text, *values)
            self.transcriber.get_sentences()

        return log


class Dictation:
    def __init__(self, rng):
        self.rng = rng
        sdk.script.ending = "never"  # a stop that is not answered gives up
        self.t = cumulet.TencentStreamTranscriber(*ARGS, True)
        self.log = self.t.logger
        self.t.logger = PollingLogger(self.log, self.t)
        self.t.notifier = self
        self.run, self.ended_runs, self.runs = None, [], 0
        self.notices = []  # (index, text as the notice found it, the callback under way)
        self.host_writes = []  # (position, text written, the entry read back)
        self.dropped = 0  # callbacks that must be dropped, each with its "Ignored" line
        self.delivering, self.history = None, []

    # --- the host ---

    def emit(self, index):
        self.notices.append((index, self.t.get_sentences()[index][0], self.delivering))
        if self.rng.random() < 0.3:
            self.rewrite(index)

    def rewrite(self, position):
        text = self.t.get_sentences()[position][0] + HOST
        self.t.update_sentences(position - self.t.sentence_offset, text, True)
        self.host_writes.append((position, text, self.t.get_sentences()[position]))

    def host_rewrite(self):
        """The host rewrites an announced sentence from its own thread."""
        if self.notices:
            self.rewrite(self.rng.choice(self.notices)[0])

    # --- the service ---

    def current(self):
        if self.run is None:
            self.runs += 1
            self.run = Run(self.runs, new_run(self.t))
        return self.run

    def send(self, callback, response, recognizer=None):
        self.delivering = callback
        deliver(recognizer or self.run.recognizer, (callback, response))

    def sentence(self, callback):
        run = self.current()
        if callback == "on_sentence_begin" and not run.open:
            run.index += self.rng.choice([0, 0, 0, 1])  # now and then a sentence ahead of the next: a gap
        run.open = callback != "on_sentence_end"
        text = run.text()
        self.send(callback, sdk.response(text, run.index))
        if callback == "on_sentence_end":
            run.ended[run.index] = text
            run.index += 1

    def reopen(self):
        run = self.current()
        if run.ended:
            index = self.rng.choice(sorted(run.ended))
            self.send("on_recognition_result_change", sdk.response(run.ended[index], index))

    def end(self, ending):
        run = self.current()
        self.delivering = {"complete": "on_recognition_complete", "fail": "on_fail"}.get(ending)
        end_run(self.t, run.recognizer, ending)
        self.run = None
        self.ended_runs.append(run)
        if ending == "replaced":
            self.current()  # the next chunk replaces the recognizer

    def late(self):
        if self.ended_runs:
            run = self.rng.choice(self.ended_runs)
            callback = self.rng.choice(CALLBACKS)
            self.send(callback, sdk.response(run.text("late "), run.index), run.recognizer)
            self.dropped += 1

    def held(self, before_writes):
        """A callback of the current run, held while the run is given up or replaced and the next begins: held
        before its writes, any callback, which then writes nothing; held between a final store and its notice, a
        sentence end, which is then announced."""
        run = self.current()
        if before_writes:
            callback = name = self.rng.choice(CALLBACKS)
            when, after, marker = (lambda *args: True), False, "stale "
        else:
            callback, name = "on_sentence_end", "update_sentences"
            when, after, marker = (lambda index, text, final: final), True, ""
        function, reached, release = holding(getattr(self.t, name), when, after)
        setattr(self.t, name, function)

        def meanwhile():
            self.end(self.rng.choice(["give up", "replaced"]))
            if self.rng.random() < 0.5:
                self.sentence("on_recognition_result_change")
            self.delivering = callback  # what the held callback announces

        while_held(run.recognizer, (callback, sdk.response(run.text(marker), run.index)), reached, release, meanwhile)
        delattr(self.t, name)
        if before_writes:
            self.dropped += 1

    ACTIONS = [
        (6, "begin", lambda d: d.sentence("on_sentence_begin")),
        (8, "change", lambda d: d.sentence("on_recognition_result_change")),
        (8, "end", lambda d: d.sentence("on_sentence_end")),
        (3, "reopen", lambda d: d.reopen()),
        (2, "complete", lambda d: d.end("complete")),
        (2, "fail", lambda d: d.end("fail")),
        (1, "give up", lambda d: d.end("give up")),
        (2, "replace", lambda d: d.end("replaced")),
        (2, "late", lambda d: d.late()),
        (1, "held before its writes", lambda d: d.held(before_writes=True)),
        (1, "held before its notice", lambda d: d.held(before_writes=False)),
        (2, "host rewrite", lambda d: d.host_rewrite()),
    ]

    def step(self):
        name, action = self.rng.choices(
            [(name, action) for _, name, action in self.ACTIONS], [weight for weight, _, _ in self.ACTIONS]
        )[0]
        self.history.append(name)
        action(self)

    # --- the invariants ---

    def check(self):
        store = self.t.get_sentences()
        announced = collections.defaultdict(list)
        for index, text, callback in self.notices:
            announced[index].append((text.split(HOST)[0], callback))
        for position, (text, index, final) in enumerate(store):
            assert index in (None, position), (position, store[position])  # the index element is the position
            assert index is not None or (text, final) == ("", False), (position, store[position])
            assert "late " not in text and "stale " not in text, (position, text)  # no write after its run ended
            assert not final or position in announced, (position, store[position])  # every final entry announced
        for index, seen in announced.items():
            # announced with one text, again only by its own run's completion, and kept
            assert len({text for text, _ in seen}) == 1, (index, seen)
            assert all(callback == "on_recognition_complete" for _, callback in seen[1:]), (index, seen)
            assert index < len(store) and store[index][0].split(HOST)[0] == seen[0][0], (index, seen, store)
        for position, text, entry in self.host_writes:
            assert entry == [text, position, True], (position, text, entry)  # a host's write is the host's
        assert len(ignored_lines(self.log)) == self.dropped
        # no callback failed (a failure of the service is logged at the error level as well)
        assert [line for line in self.log.lines("error") if not line.startswith("Recognition failed: ")] == []
        assert self.t.recognizer is (self.run.recognizer if self.run else None)


@pytest.mark.timeout(60)
@pytest.mark.parametrize("seed", SEEDS, ids=[f"seed-{seed}" for seed in SEEDS])
def test_random_run_ends_keep_the_invariants(cumulet_harness, seed):
    dictation = Dictation(random.Random(seed))
    for step in range(STEPS):
        dictation.step()
        try:
            dictation.check()
        except AssertionError as error:
            raise AssertionError(f"seed {seed}, step {step}: {dictation.history}") from error
