"""Finds the top-level windows of one process on the test display and asks
them to close as a window manager does (a WM_DELETE_WINDOW message), with
python3-xlib.

A window is told apart by the process that made it, not by its title alone:
a window left by another test may carry the same title. The X server knows
the process of each local client (the X-Resource extension); Tk sets no
_NET_WM_PID, so that property would not do."""
import os
import time

from Xlib import X, display, error, protocol
from Xlib.ext import res


def process_tree(pid):
    """`pid` and every process descended from it (a dialog may live in a child)."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    # The name in parentheses may hold spaces: the fields after it are fixed.
                    parents[int(entry)] = int(stat.read().rpartition(")")[2].split()[1])
            except (OSError, IndexError, ValueError):
                continue  # gone meanwhile
    tree, grown = {pid}, True
    while grown:
        children = {child for child, parent in parents.items() if parent in tree} - tree
        tree |= children
        grown = bool(children)
    return tree


def _titles(d, window):
    names = set()
    name = window.get_wm_name()
    if isinstance(name, str) and name:
        names.add(name)
    net = window.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
    if net is not None:
        names.add(net.value.decode("utf-8", "replace"))
    return names


def _owner(d, window):
    """The process id of the client that made `window`, or None."""
    reply = d.res_query_client_ids([{"client": window.id, "mask": res.LocalClientPIDMask}])
    return next((ids.value[0] for ids in reply.ids if ids.value), None)


def _find(d, title, pids):
    """The windows of processes `pids` that carry `title` and take WM_DELETE_WINDOW."""
    delete = d.intern_atom("WM_DELETE_WINDOW")
    found, pending = [], [d.screen().root]
    while pending:
        window = pending.pop()
        try:
            if (
                title in _titles(d, window)
                and delete in (window.get_wm_protocols() or [])
                and _owner(d, window) in pids
            ):
                found.append(window)
            pending.extend(window.query_tree().children)
        except error.XError:
            continue  # gone meanwhile
    return found


def find_window(d, title, pid, timeout=20):
    """The window titled `title` of process `pid` (or of a process it started)
    that takes WM_DELETE_WINDOW, once it exists; None when none appeared
    within `timeout` seconds."""
    assert d.has_extension("X-Resource"), "the X server cannot tell which process made a window"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = _find(d, title, process_tree(pid))
        if windows:
            return windows[0]
        time.sleep(0.05)
    return None


def send_close(d, window):
    """What the window manager sends when the user clicks the close control;
    returns once the X server has handled it (a round trip), so closing the
    connection right after cannot drop it."""
    message = protocol.event.ClientMessage(
        window=window,
        client_type=d.intern_atom("WM_PROTOCOLS"),
        data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]),
    )
    window.send_event(message)
    d.sync()


def close_window(title, pid, timeout=20):
    """Asks the window titled `title` of process `pid` (or of a process it
    started) to close once it exists; False when none appeared within
    `timeout` seconds."""
    d = display.Display()
    try:
        window = find_window(d, title, pid, timeout)
        if window is not None:
            send_close(d, window)
        return window is not None
    finally:
        d.close()
