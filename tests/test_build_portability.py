"""The sources build with clang and libc++ too, as on the host's platform,
where the call-out boundary compiles to nothing."""
import concurrent.futures

import pytest

from conftest import ROOT, syntax_check

SOURCES = sorted((ROOT / "src").rglob("*.cpp"))


@pytest.mark.timeout(300)
def test_every_source_compiles_with_clang_and_libcxx():
    def compile_one(source):
        return (source.relative_to(ROOT), *syntax_check("clang++/libc++", [str(source)]))

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(compile_one, SOURCES))
    assert [(str(name), code, errors) for name, code, errors in results if code or errors] == []
