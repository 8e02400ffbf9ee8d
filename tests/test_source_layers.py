"""The C++ sources stand in floors: the runtime (src/common/), the dictation layer built on it (src/dictation/),
the modules (src/orvane_lib/). A file includes files of its own floor and those below, never one above, and no
chain of includes comes back to where it started."""
import re

from conftest import ROOT

SOURCES = ROOT / "src"
FLOORS = {"common": 0, "dictation": 1, "orvane_lib": 2}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FILES = sorted(path for path in SOURCES.rglob("*") if path.suffix in {".hpp", ".cpp", ".def"})


def name(path):
    return path.relative_to(SOURCES).as_posix()


def floor(path):
    return FLOORS[path.relative_to(SOURCES).parts[0]]


def included(path):
    """The files that `path` includes in quotes, found as the compiler finds them: beside it, else below src/
    (None for a name found in neither)."""
    found = []
    for text in INCLUDE.findall(path.read_text(encoding="utf-8")):
        places = [place / text for place in (path.parent, SOURCES) if (place / text).is_file()]
        found.append(places[0].resolve() if places else None)
    return found


INCLUDES = {path: included(path) for path in FILES}


def test_every_include_is_a_file_of_the_sources():
    assert [name(path) for path, found in INCLUDES.items() if None in found] == []


def test_no_include_goes_up_a_floor():
    upward = [
        (name(path), name(other))
        for path, found in INCLUDES.items()
        for other in found
        if other is not None and floor(other) > floor(path)
    ]
    assert upward == []


def circle_from(start):
    """A chain of includes from `start` back to a file already on it, or None."""
    chain, done = [], set()

    def walk(path):
        if path in chain:
            return chain[chain.index(path) :] + [path]
        if path in done:
            return None
        chain.append(path)
        for other in INCLUDES.get(path, []):
            circle = other is not None and walk(other)
            if circle:
                return circle
        chain.pop()
        done.add(path)
        return None

    return walk(start)


def test_no_includes_go_round_in_a_circle():
    circles = [circle_from(path) for path in FILES]
    assert [[name(path) for path in circle] for circle in circles if circle] == []
