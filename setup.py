"""Builds the package's extension modules with the project's CMake build."""
import os
import re
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def modules():
    """The modules that CMakeLists.txt declares, one `orvane_module(<name> <subpackage>` line each."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as build:
        declared = re.findall(r"^orvane_module\((\w+) (\w+)", build.read(), re.M)
    return [f"orvane_lib.{subpackage}.{name}" for name, subpackage in declared]


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """One CMake run builds every module straight into the build tree."""

    def run(self):
        tree = os.path.abspath(self.build_lib)
        work = os.path.abspath(self.build_temp)
        subprocess.run(
            [
                "cmake",
                "-S",
                HERE,
                "-B",
                work,
                f"-DPython_EXECUTABLE={sys.executable}",
                f"-DORVANE_PYTHON_TREE={tree}",
                "-DORVANE_TEST_MODULES=OFF",
                "-DCMAKE_BUILD_TYPE=Release",
            ],
            check=True,
        )
        subprocess.run(["cmake", "--build", work, "-j", str(os.cpu_count() or 2)], check=True)
        for ext in self.extensions:
            built = os.path.join(tree, self.get_ext_filename(ext.name))
            if not os.path.exists(built):
                raise RuntimeError(f"CMake did not build {ext.name} at {built}")


setup(
    ext_modules=[CMakeExtension(name) for name in modules()],
    cmdclass={"build_ext": CMakeBuild},
)
