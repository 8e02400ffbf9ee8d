"""Sentence assembly of the streaming transcriber in plain Python: the same
steps as orvane_lib.voice_dictation.pellora, for the benchmark to time and
compare against."""

JOINING_TEXT = ""
WIDE_PUNCTUATION = "，。！？、；："
NARROW_PUNCTUATION = ",.!?;:"
LOWEST, HIGHEST = "\u4e00", "\u9fa5"


def count_chinese_and_words(text):
    if text is None:
        return 0
    count = 0
    for c in text:
        if LOWEST <= c and c <= HIGHEST:
            count += 1
    return count


def _process_statements(fragment_list):
    sentences = []
    sentence = JOINING_TEXT
    for fragment in fragment_list:
        if fragment is None:
            if sentence:
                sentences.append(sentence)
                sentence = JOINING_TEXT
        else:
            sentence = sentence + fragment
    if sentence:
        sentences.append(sentence)
    kept = [s for s in sentences if count_chinese_and_words(s) > 1]
    finished = len(fragment_list) > 0 and fragment_list[-1] is None
    result = []
    for s in kept:
        while s and result and (s[0] in WIDE_PUNCTUATION or s[0] in NARROW_PUNCTUATION):
            result[-1] = result[-1] + s[0]
            s = s[1:]
        result.append(s)
    return result, finished


class Transcriber:
    """The state that get_sentences reads, with its two methods."""

    def __init__(self, archived_fragments, fragments, notice_queue, logger):
        self.archived_fragments = archived_fragments
        self.fragments = fragments
        self.notice_queue = notice_queue
        self.notified = {}
        self.logger = logger

    def process_statements(self, fragment_list):
        try:
            return _process_statements(fragment_list=fragment_list)
        except Exception as error:
            self.logger.critical("process_statements error: " + str(error) + "; fragments: " + str(fragment_list))
            return None

    def get_sentences(self):
        try:
            fragment_list = list(self.archived_fragments) + list(self.fragments)
            sentences, finished = self.process_statements(fragment_list)
            for i in range(len(sentences)):
                if i == len(sentences) - 1 and not finished:
                    continue
                if i in self.notified:
                    continue
                if self.notice_queue is None:
                    continue
                self.notice_queue.put((i, i))
                self.notified[i] = True
                self.logger.warning("Sentence finished: %s", i)
            return [[sentence, i] for i, sentence in enumerate(sentences)]
        except Exception as error:
            self.logger.critical("Failed to assemble the sentences: %s", str(error))
            return None
