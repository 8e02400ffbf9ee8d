"""What the benchmarks share: the import path of the build tree, the C floor
(compiled here, into a temporary directory, never with the package), the
interleaved timing and the table they print."""
import importlib.util
import os
import shlex
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time
import types

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
for path in ("build/python", "stand_ins", "bench"):
    sys.path.insert(0, os.path.join(ROOT, path))

# The words the benchmarks' dictations are made of.
DICTATION_WORDS = [
    "今天",
    "我们",
    "讨论",
    "一下",
    "项目",
    "的",
    "进度",
    "和",
    "下一步",
    "计划",
    "客户",
    "反馈",
    "需要",
    "尽快",
    "处理",
    "测试",
    "版本",
    "已经",
    "发布",
    "好",
    "OK",
    "API",
    "2026年",
]


def load_floor():
    """bench/floor.c built with the interpreter's own extension flags, at -O3
    like the package's release build."""
    command = shlex.split(sysconfig.get_config_var("LDSHARED")) + shlex.split(sysconfig.get_config_var("CCSHARED"))
    if os.environ.get("CC"):
        command[0] = os.environ["CC"]
    with tempfile.TemporaryDirectory(prefix="orvane-floor-") as build:
        target = os.path.join(build, "floor" + sysconfig.get_config_var("EXT_SUFFIX"))
        subprocess.run(
            command + ["-O3", "-I", sysconfig.get_paths()["include"], os.path.join(BENCH, "floor.c"), "-o", target],
            check=True,
        )
        spec = importlib.util.spec_from_file_location("floor", target)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)  # stays loaded once its file is gone
    return module


def without_threads(module):
    """Binds a `threading` in `module` whose threads never start: a
    transcriber's loops are not needed to time its polls."""
    module.threading = types.SimpleNamespace(
        Lock=threading.Lock, Thread=lambda **kw: types.SimpleNamespace(start=lambda: None)
    )


def medians(polls, rounds):
    """Median seconds of each poll. The polls run in turns, so that each sees
    the same machine load, and each round starts with the next one, so that
    none always follows the same other (the plain-Python one leaves the
    caches and the allocator in another state than it found them)."""
    times = [[] for _ in polls]
    for round_ in range(rounds):
        for n in range(len(polls)):
            which = (round_ + n) % len(polls)
            started = time.perf_counter()
            polls[which]()
            times[which].append(time.perf_counter() - started)
    return [sorted(spent)[len(spent) // 2] for spent in times]


class Table:
    """One line per size: the three medians and ours over each of the others."""

    def __init__(self, size_name, count_name):
        self.size_name, self.count_name = size_name, count_name
        print(
            f"{size_name:>9} {count_name:>9} {'ours ms':>9} {'floor ms':>9} {'Python ms':>10} "
            f"{'ours/floor':>11} {'ours/Python':>12}"
        )

    def row(self, size, count, ours, floor, python):
        print(
            f"{size:>9} {count:>9} {ours * 1e3:>9.3f} {floor * 1e3:>9.3f} {python * 1e3:>10.3f} "
            f"{ours / floor:>11.2f} {ours / python:>12.3f}",
            flush=True,
        )
