"""Reading a console that two threads print to at once, a piece at a time."""
import pytest

from tools.console import ANY, Line, printed, threads_lines

SENDER = [printed("frame sent"), printed("last frame, final read:", "b''")]
LOOP = [printed("sid:1"), printed("connection closed"), Line("connection error:", " ", ANY, "\n")]


@pytest.mark.parametrize(
    "output, sender, loop",
    [
        ("frame sent\nsid:1\nconnection closed\n", ["frame sent"], ["sid:1", "connection closed"]),
        (
            "frame sentconnection error: lost\n\nconnection closed\n",
            ["frame sent"],
            ["connection error: lost", "connection closed"],
        ),
        ("last frame, final read:sid:1\n b''\n", ["last frame, final read: b''"], ["sid:1"]),
        (
            "last frame, final read: connection error:b''\n lost\n",
            ["last frame, final read: b''"],
            ["connection error: lost"],
        ),
        ("", [], []),
    ],
)
def test_interleaved_pieces_are_given_back_to_their_threads(output, sender, loop):
    assert threads_lines(output, SENDER, LOOP) == [sender, loop]


@pytest.mark.parametrize(
    "output",
    [
        "frame sconnection closed\nent\n",  # a piece split
        "frame sent\nsid:1",  # a line without its newline
        "frame sent\nsid:2\n",  # a line no thread prints
        "b'' last frame, final read:\n",  # pieces out of order
    ],
)
def test_output_that_no_thread_wrote_so_fails(output):
    with pytest.raises(AssertionError, match="no interleaving"):
        threads_lines(output, SENDER, LOOP)
