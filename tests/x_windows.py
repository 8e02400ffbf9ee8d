"""Finds top-level windows on the test display by title and asks them to
close as a window manager does (a WM_DELETE_WINDOW message), with python3-xlib."""
import time

from Xlib import X, display, error, protocol


def _titles(d, window):
    names = set()
    name = window.get_wm_name()
    if isinstance(name, str) and name:
        names.add(name)
    net = window.get_full_property(d.intern_atom("_NET_WM_NAME"), d.intern_atom("UTF8_STRING"))
    if net is not None:
        names.add(net.value.decode("utf-8", "replace"))
    return names


def _find(d, title):
    """The windows that carry `title` and take WM_DELETE_WINDOW."""
    delete = d.intern_atom("WM_DELETE_WINDOW")
    found, pending = [], [d.screen().root]
    while pending:
        window = pending.pop()
        try:
            if title in _titles(d, window) and delete in (window.get_wm_protocols() or []):
                found.append(window)
            pending.extend(window.query_tree().children)
        except error.XError:
            continue  # gone meanwhile
    return found


def find_window(d, title, timeout=20):
    """The first window titled `title` that takes WM_DELETE_WINDOW, once it
    exists; None when none appeared within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        windows = _find(d, title)
        if windows:
            return windows[0]
        time.sleep(0.05)
    return None


def send_close(d, window):
    """What the window manager sends when the user clicks the close control."""
    message = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                           data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
    window.send_event(message)
    d.flush()


def close_window(title, timeout=20):
    """Asks the first window titled `title` to close once it exists; False
    when none appeared within `timeout` seconds."""
    d = display.Display()
    try:
        window = find_window(d, title, timeout)
        if window is not None:
            send_close(d, window)
        return window is not None
    finally:
        d.close()


def window_exists(title):
    d = display.Display()
    try:
        return bool(_find(d, title))
    finally:
        d.close()
