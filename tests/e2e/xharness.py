#!/usr/bin/env python3
"""A private X display for window tests and benchmarks, and the few things a test does with it.

    with Xvfb() as x:
        app = x.popen(["build/default/vantorlix-launcher-test"])
        win = x.find_window("Vantorlix launcher")
        x.geometry(win)                      # Geometry(x=..., y=..., width=900, height=600)
        x.click(win, 450, 300)
        shot = x.screenshot(tmp / "home.png")
        x.wait_until(lambda: pixel(x.screenshot(shot), 10, 10) == (255, 255, 255), 10, "white corner")

From a shell, runs one command on a fresh display and removes it afterwards:

    tests/e2e/xharness.py run [--screen 1280x800x24] -- COMMAND ARGS...

Every wait is a poll of a condition against a deadline; nothing sleeps a fixed time as its check. The display
accepts only clients holding its cookie, listens on no TCP port, and goes away when the Xvfb object is left,
when the process exits, or on SIGTERM/SIGINT through `run`.
"""

from __future__ import annotations

import atexit
import os
import re
import secrets
import select
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Sequence, TypeVar

T = TypeVar("T")

DEFAULT_SCREEN = "1280x800x24"
_TOOL_TIMEOUT = 20.0  # one call of xdotool, xwininfo, xprop, import or convert


class HarnessError(RuntimeError):
    pass


def stop_process(proc: subprocess.Popen, timeout: float = 15.0) -> None:
    """Ends `proc` if it still runs: asked to stop first, killed once `timeout` seconds have passed."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def wait_until(condition: Callable[[], T], timeout: float, what: str, interval: float = 0.05) -> T:
    """Polls `condition` until it returns something truthy and returns that; raises TimeoutError after
    `timeout` seconds, naming `what` and the last exception the condition raised, if any."""
    deadline = time.monotonic() + timeout
    last_error: Exception | None = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as e:  # noqa: BLE001 - a condition may fail until the thing it looks at exists
            last_error = e
        if time.monotonic() >= deadline:
            cause = f" (last error: {last_error})" if last_error else ""
            raise TimeoutError(f"timed out after {timeout:g}s waiting for {what}{cause}")
        time.sleep(interval)


@dataclass(frozen=True)
class Geometry:
    """Position of the window's own area on the screen (no frame), and its size."""
    x: int
    y: int
    width: int
    height: int


@dataclass(frozen=True)
class Frame:
    """What decides whether a window has a frame, as its properties say.

    `decorated` is False when the window asks the window manager for no decorations (_MOTIF_WM_HINTS),
    None when it says nothing. `frame_extents` is _NET_FRAME_EXTENTS set by a window manager, and
    `gtk_frame_extents` is _GTK_FRAME_EXTENTS of client-side decorations (left, right, top, bottom)."""
    decorated: bool | None
    frame_extents: tuple[int, ...] | None
    gtk_frame_extents: tuple[int, ...] | None


def _run_tool(args: Sequence[str], env: dict[str, str] | None = None) -> str:
    try:
        done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=_TOOL_TIMEOUT)
    except FileNotFoundError:
        raise HarnessError(f"{args[0]} is not installed (scripts/setup installs it)") from None
    if done.returncode != 0:
        raise HarnessError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def pixel(png: str | os.PathLike[str], x: int, y: int) -> tuple[int, int, int]:
    """The colour (red, green, blue; 0-255) of one pixel of a picture file."""
    out = subprocess.run(["convert", os.fspath(png), "-crop", f"1x1+{x}+{y}", "+repage", "-alpha", "off",
                          "-depth", "8", "rgb:-"], capture_output=True, timeout=_TOOL_TIMEOUT)
    if out.returncode != 0 or len(out.stdout) != 3:
        raise HarnessError(f"cannot read pixel {x},{y} of {png}: {out.stderr.decode(errors='replace').strip()}")
    return out.stdout[0], out.stdout[1], out.stdout[2]


def _ere_literal(text: str) -> str:
    # xdotool matches names with POSIX extended regular expressions.
    return "".join("\\" + c if c in ".[]{}()\\*+?^$|" else c for c in text)


class Xvfb:
    """A private Xvfb server. Safe to use from one thread."""

    def __init__(self, screen: str = DEFAULT_SCREEN, start_timeout: float = 20.0) -> None:
        self.screen = screen
        self.start_timeout = start_timeout
        self.display: str | None = None
        self._proc: subprocess.Popen[bytes] | None = None
        self._dir: tempfile.TemporaryDirectory[str] | None = None
        self._log: Path | None = None

    # -- life -------------------------------------------------------------------------------------------
    def start(self) -> "Xvfb":
        self._dir = tempfile.TemporaryDirectory(prefix="xharness-")
        work = Path(self._dir.name)
        self._log = work / "xvfb.log"
        cookie = secrets.token_hex(16)
        # The server takes every cookie in its file whatever display it names; the client's file must name
        # the display, which is known only once the server has picked it.
        server_auth = work / "server.xauth"
        self._client_auth = work / "client.xauth"
        _run_tool(["xauth", "-f", str(server_auth), "add", ":0", "MIT-MAGIC-COOKIE-1", cookie])
        read_fd, write_fd = os.pipe()
        # -noreset: by default the server regenerates whenever its last client leaves (a tool call that
        # looked at the screen), and a client that connects during that reset is dropped without a reply:
        # "cannot open display". A busy machine makes the reset long enough to hit.
        try:
            with open(self._log, "wb") as log:
                self._proc = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_fd), "-auth", str(server_auth), "-nolisten", "tcp",
                     "-screen", "0", self.screen, "-nocursor", "-br", "-noreset"],
                    stdin=subprocess.DEVNULL, stdout=log, stderr=log, pass_fds=(write_fd,),
                    start_new_session=True)
        except FileNotFoundError:
            os.close(read_fd)
            os.close(write_fd)
            raise HarnessError("Xvfb is not installed (scripts/setup installs it)") from None
        os.close(write_fd)
        atexit.register(self.stop)
        try:
            number = self._read_display_number(read_fd)
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_fd)
        self.display = f":{number}"
        _run_tool(["xauth", "-f", str(self._client_auth), "add", self.display, "MIT-MAGIC-COOKIE-1", cookie])
        return self

    def _read_display_number(self, fd: int) -> int:
        # Xvfb writes the number once it accepts connections, so reading it is the readiness check.
        deadline = time.monotonic() + self.start_timeout
        data = b""
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                raise HarnessError(f"Xvfb did not start within {self.start_timeout:g}s: {self.log_text()}")
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 64)
            if not chunk:
                raise HarnessError(f"Xvfb exited before it was ready: {self.log_text()}")
            data += chunk
        return int(data.strip())

    def log_text(self) -> str:
        try:
            return self._log.read_text(errors="replace").strip() if self._log else ""
        except OSError:
            return ""

    def stop(self) -> None:
        proc, self._proc = self._proc, None
        if proc is not None:
            stop_process(proc, timeout=10)
        if self._dir is not None:
            self._dir.cleanup()
            self._dir = None
        atexit.unregister(self.stop)

    def __enter__(self) -> "Xvfb":
        return self.start()

    def __exit__(self, *exc: object) -> None:
        self.stop()

    # -- running clients ----------------------------------------------------------------------------------
    def env(self, base: dict[str, str] | None = None) -> dict[str, str]:
        """`base` (default: this process's environment) pointed at this display and nothing else."""
        if self.display is None:
            raise HarnessError("the display is not started")
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(DISPLAY=self.display, XAUTHORITY=str(self._client_auth), GDK_BACKEND="x11")
        return env

    def popen(self, args: Sequence[str], env: dict[str, str] | None = None, **kw: object) -> subprocess.Popen:
        return subprocess.Popen(args, env=self.env(env), **kw)  # type: ignore[call-overload]

    def run(self, args: Sequence[str], env: dict[str, str] | None = None, **kw: object) -> subprocess.CompletedProcess:
        return subprocess.run(args, env=self.env(env), **kw)  # type: ignore[call-overload]

    def tool(self, *args: str) -> str:
        return _run_tool(args, self.env())

    # -- windows ------------------------------------------------------------------------------------------
    def find_windows(self, name: str) -> list[int]:
        """Ids of the mapped windows whose name is exactly `name`, now (no wait)."""
        try:
            out = self.tool("xdotool", "search", "--onlyvisible", "--name", f"^{_ere_literal(name)}$")
        except HarnessError:
            return []  # xdotool exits 1 when nothing matches
        return [int(w) for w in out.split()]

    def find_window(self, name: str, timeout: float = 30.0) -> int:
        """The id of the mapped window named exactly `name`, waiting up to `timeout` seconds for it."""
        return wait_until(lambda: (self.find_windows(name) or [None])[0], timeout, f"a window named {name!r}")

    def geometry(self, window: int) -> Geometry:
        out = self.tool("xwininfo", "-id", str(window))
        fields = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            m = re.search(rf"^\s*{key}:\s*(-?\d+)", out, re.MULTILINE)
            if m is None:
                raise HarnessError(f"xwininfo gave no {key!r} for window {window}")
            fields[key] = int(m.group(1))
        return Geometry(fields["Absolute upper-left X"], fields["Absolute upper-left Y"], fields["Width"],
                        fields["Height"])

    def frame(self, window: int) -> Frame:
        out = self.tool("xprop", "-id", str(window), "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                        "_GTK_FRAME_EXTENTS")

        def numbers(prop: str) -> tuple[int, ...] | None:
            m = re.search(rf"^{prop}\(\w+\) = (.*)$", out, re.MULTILINE)
            return tuple(int(v, 0) for v in m.group(1).split(", ")) if m else None

        decorated = None
        motif = numbers("_MOTIF_WM_HINTS")
        if motif is not None and len(motif) >= 3 and motif[0] & 0x2:  # MWM_HINTS_DECORATIONS
            decorated = motif[2] != 0
        return Frame(decorated, numbers("_NET_FRAME_EXTENTS"), numbers("_GTK_FRAME_EXTENTS"))

    def click(self, window: int, x: int, y: int, button: int = 1) -> None:
        """Presses and releases `button` at (x, y) measured from the window's top-left corner."""
        self.tool("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", str(button))

    def screenshot(self, path: str | os.PathLike[str], window: int | None = None) -> Path:
        """Writes a picture of the whole screen, or of one window, to `path` (format from its suffix)."""
        self.tool("import", "-window", "root" if window is None else str(window), os.fspath(path))
        return Path(path)

    @staticmethod
    def wait_until(condition: Callable[[], T], timeout: float, what: str, interval: float = 0.05) -> T:
        return wait_until(condition, timeout, what, interval)


def _main(argv: list[str]) -> int:
    import argparse

    parser = argparse.ArgumentParser(description="Run one command on a private Xvfb display.")
    sub = parser.add_subparsers(dest="cmd", required=True)
    run = sub.add_parser("run", help="run COMMAND with DISPLAY set, then remove the display")
    run.add_argument("--screen", default=DEFAULT_SCREEN, help=f"WIDTHxHEIGHTxDEPTH ({DEFAULT_SCREEN})")
    run.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    def on_signal(signum: int, _frame: object) -> None:
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    with Xvfb(args.screen) as x:
        child = x.popen(command)
        try:
            return child.wait()
        finally:
            stop_process(child, timeout=10)


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
