"""Each shared header, of the runtime (src/common/) and of the dictation layer (src/dictation/), compiles on its
own, so a source may include any of them first: with the build's compiler and with clang and libc++, as on the
host's platform."""
import concurrent.futures

import pytest

from conftest import COMPILERS, ROOT, syntax_check

SOURCES = ROOT / "src"
HEADERS = sorted(
    header.relative_to(SOURCES).as_posix()
    for layer in ("common", "dictation")
    for header in (SOURCES / layer).glob("*.hpp")
)


def compile_alone(header, compiler):
    return syntax_check(compiler, ["-fvisibility=hidden", "-x", "c++", "-"], source_text=f'#include "{header}"\n')


@pytest.fixture(scope="module")
def compiled():
    """Every header with every compiler, compiled at once: (return code, errors) by (header, compiler)."""
    pairs = [(header, compiler) for header in HEADERS for compiler in COMPILERS]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = pool.map(lambda pair: compile_alone(*pair), pairs)
        return {pair: result for pair, result in zip(pairs, results)}


@pytest.mark.timeout(300)
@pytest.mark.parametrize("header", HEADERS)
def test_header_compiles_on_its_own(compiled, header):
    assert {compiler: compiled[header, compiler] for compiler in COMPILERS} == {
        compiler: (0, "") for compiler in COMPILERS
    }
