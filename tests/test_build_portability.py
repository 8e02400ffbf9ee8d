"""The sources build with clang and libc++ too, as on the host's platform,
where the call-out boundary compiles to nothing."""
import concurrent.futures
import subprocess
import sysconfig

import pytest

from conftest import ROOT

SOURCES = sorted((ROOT / "src").rglob("*.cpp"))


@pytest.mark.timeout(300)
def test_every_source_compiles_with_clang_and_libcxx():
    flags = ["clang++", "-std=c++17", "-stdlib=libc++", "-fsyntax-only", "-Wall", "-Wextra",
             f"-I{ROOT / 'src'}", f"-I{sysconfig.get_paths()['include']}"]

    def compile_one(source):
        run = subprocess.run(flags + [str(source)], capture_output=True, text=True)
        return source.relative_to(ROOT), run.returncode, run.stderr

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(compile_one, SOURCES))
    assert [(str(name), code, errors) for name, code, errors in results if code or errors] == []
