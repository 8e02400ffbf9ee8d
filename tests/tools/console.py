"""Reads the console of a program whose threads print at the same time.

`print` writes its pieces one call at a time: each value, the space between
two values, the newline. Another thread's pieces may land between them, so
one thread's line can be cut by another's (`frame sentconnection error: ...`),
but a piece itself is never split. A test names the lines each thread may
print, as their pieces, and gets back what each thread printed."""
import re


class Line:
    """One kind of line a thread prints: its pieces in order, each a text or
    a compiled pattern (a piece that varies; it never holds a newline)."""

    def __init__(self, *pieces):
        self.pieces = pieces

    def ends(self, index, output, start):
        """Where piece `index` may end when it starts at `start`."""
        piece = self.pieces[index]
        if isinstance(piece, str):
            if output.startswith(piece, start):
                yield start + len(piece)
            return
        line_end = output.find("\n", start)
        for end in range(start + 1, len(output) + 1 if line_end < 0 else line_end + 1):
            if piece.fullmatch(output, start, end):
                yield end


def printed(*values):
    """The Line that `print(*values)` writes, for values that do not vary."""
    pieces = []
    for value in values:
        pieces += [" ", value] if pieces else [value]
    return Line(*pieces, "\n")


ANY = re.compile(r"[^\n]+")


def threads_lines(output, *threads):
    """`threads`: for each thread, the Lines it may print. Returns, for each
    thread, the lines it printed (without the newline), reading `output` as
    their pieces interleaved; fails when no such reading exists."""
    failed = set()

    def read(start, progress):
        # `progress`: for each thread, None between lines, else (line kind, next piece).
        if start == len(output):
            return [] if all(state is None for state in progress) else None
        if (start, progress) in failed:
            return None
        for thread, state in enumerate(progress):
            for kind, index in [(k, 0) for k in range(len(threads[thread]))] if state is None else [state]:
                line = threads[thread][kind]
                for end in line.ends(index, output, start):
                    after = None if index + 1 == len(line.pieces) else (kind, index + 1)
                    rest = read(end, progress[:thread] + (after,) + progress[thread + 1 :])
                    if rest is not None:
                        return [(thread, output[start:end])] + rest
        failed.add((start, progress))
        return None

    pieces = read(0, (None,) * len(threads))
    assert pieces is not None, f"the output is no interleaving of the threads' lines:\n{output}"
    texts = [""] * len(threads)
    for thread, piece in pieces:
        texts[thread] += piece
    return [text.splitlines() for text in texts]
