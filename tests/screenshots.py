"""Writes PNGs of the key-term editor for a person to look at, at scale 1 and 2, with CJK key terms.

    /usr/bin/python3 tests/screenshots.py OUT_DIR

Run from the project root after `make build`. Without a display it runs itself again under xvfb-run, on a
screen large enough for the scaled window. Each editor is moved to the screen's corner before it is taken:
at scale 2 the centring formula puts part of the window beyond the screen. Needs ImageMagick's `import`.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SCREEN = "1800x1300x24"

CONFIG = {
    "config_tag": "screenshots",
    "keyterm_settings": {
        "positions": {
            "会议 Meeting": ["季度报告", "客户满意度", "Roadmap", "OKR 目标"],
            "Medicine": ["amoxicillin", "ibuprofen", "血压计"],
            "Empty": [],
        },
        "custom_position": {
            "name": "我的词表",
            "keyterms": ["人工智能", "语音识别", "Orvane", "深度学习 model", "北京", "Kubernetes", "上海浦东"],
            "replace_map": {"人工智能": ["人工只能"], "Orvane": ["or vane", "orvan"]},
        },
    },
}


def capture(window, path):
    """The window's area of the screen, as a PNG."""
    window.update()
    x, y = window.winfo_rootx(), window.winfo_rooty()
    geometry = f"{window.winfo_width()}x{window.winfo_height()}+{x}+{y}"
    subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", str(path)], check=True)


def shoot(out, scale):
    import copy
    import tkinter as tk

    from orvane_lib.voice_dictation import keyterm

    root = tk._default_root
    keyterm.is_macos = lambda: True
    keyterm.get_scale_factor = lambda: scale
    editor = keyterm.Keyterm(copy.deepcopy(CONFIG), root)
    editor.committed_position.set("我的词表")

    def at_corner():
        editor.editor_window.geometry("+0+0")
        editor.editor_window.update()

    def custom_view():
        at_corner()
        capture(editor.editor_window, out / f"editor_scale{scale}_custom.png")
        editor.position_checkboxes["会议 Meeting"].invoke()
        root.after(50, regular_view)

    def regular_view():
        capture(editor.editor_window, out / f"editor_scale{scale}_regular.png")
        root.after(50, dialog_view)

    def dialog_view():
        def take():
            dialog = [w for w in editor.editor_window.winfo_children() if isinstance(w, tk.Toplevel)][-1]
            dialog.geometry("+0+0")
            capture(dialog, out / f"dialog_scale{scale}.png")
            dialog.destroy()

        root.after(200, take)
        keyterm.custom_askstring(
            "Replacement words",
            "Comma-separated words heard instead:",
            parent=editor.editor_window,
            initialvalue="人工只能,rengong",
        )
        editor.editor_window.destroy()

    root.after(200, custom_view)
    editor.config_keyterm()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1]).resolve()
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run"):
            sys.exit("No display and no xvfb-run")
        command = ["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN}", sys.executable, __file__, str(out)]
        sys.exit(subprocess.run(command).returncode)
    sys.path[:0] = [str(ROOT / "build" / "python"), str(ROOT / "stand_ins")]
    out.mkdir(parents=True, exist_ok=True)
    import tkinter as tk

    root = tk.Tk()
    root.geometry("100x60+1600+1200")
    for scale in (1, 2):
        shoot(out, scale)
    root.destroy()
    for png in sorted(out.glob("*.png")):
        print(png)


if __name__ == "__main__":
    main()
