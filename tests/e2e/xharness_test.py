"""The window-test harness against a plain GTK window: find it, measure it, click it, photograph it."""

from __future__ import annotations

import os
import select
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import xharness  # noqa: E402

PROBE = os.environ.get("VANTORLIX_E2E_PROBE_WINDOW", "")
BLUE, ORANGE, GREEN = (0x33, 0x66, 0xCC), (0xCC, 0x66, 0x33), (0x22, 0xAA, 0x44)


def hex_colour(rgb: tuple[int, int, int]) -> str:
    return "#%02x%02x%02x" % rgb


def read_line(stream, timeout: float) -> str:
    deadline = time.monotonic() + timeout
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            raise TimeoutError(f"no line within {timeout:g}s (so far {line!r})")
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            raise EOFError(f"stream closed (so far {line!r})")
        line += chunk
    return line.decode()


@unittest.skipUnless(PROBE, "VANTORLIX_E2E_PROBE_WINDOW names the probe window program (set by ctest)")
class HarnessTest(unittest.TestCase):
    def setUp(self) -> None:
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = Path(self._tmp.name)
        self.x = xharness.Xvfb("1280x800x24").start()
        self.addCleanup(self._tmp.cleanup)
        self.addCleanup(self.x.stop)

    def open_probe(self, title: str, size: tuple[int, int], colour, clicked) -> subprocess.Popen:
        proc = self.x.popen([PROBE, title, str(size[0]), str(size[1]), hex_colour(colour), hex_colour(clicked)],
                            stdout=subprocess.PIPE)

        def close() -> None:
            proc.terminate()
            proc.wait(timeout=10)
            proc.stdout.close()

        self.addCleanup(close)
        return proc

    def test_display_needs_its_cookie(self) -> None:
        env = self.x.env()
        self.assertEqual(subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode, 0)
        env.pop("XAUTHORITY")
        env["HOME"] = str(self.tmp)  # no ~/.Xauthority to fall back on
        self.assertNotEqual(subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode, 0)

    def test_display_keeps_its_state_when_its_last_client_leaves(self) -> None:
        # A server that regenerates when its last client goes clears the root window's properties, and drops
        # a client that connects meanwhile; each tool call of a test is such a last client.
        self.x.tool("xprop", "-root", "-f", "VANTORLIX_MARK", "8s", "-set", "VANTORLIX_MARK", "kept")
        for _ in range(3):
            self.assertIn('"kept"', self.x.tool("xprop", "-root", "VANTORLIX_MARK"))

    def test_finds_measures_clicks_and_sees_a_window(self) -> None:
        # Brackets and a dot: names are matched as text, not as patterns, and whole, not as prefixes.
        title = "Probe [1] v2.0"
        probe = self.open_probe(title, (320, 200), BLUE, ORANGE)
        self.open_probe(title + " extra", (100, 80), GREEN, GREEN)
        win = self.x.find_window(title, timeout=30)
        self.x.find_window(title + " extra", timeout=30)
        self.assertEqual(self.x.find_windows(title), [win])
        self.assertEqual(self.x.find_windows("Probe [1]"), [])

        geo = self.x.geometry(win)
        self.assertEqual((geo.width, geo.height), (320, 200))
        self.assertEqual((geo.x, geo.y), ((1280 - 320) // 2, (800 - 200) // 2))  # centred, no frame around it
        self.assertEqual(self.x.frame(win), xharness.Frame(decorated=False, frame_extents=None,
                                                           gtk_frame_extents=None))

        def colour_at(x: int, y: int):
            return xharness.pixel(self.x.screenshot(self.tmp / "screen.png"), x, y)

        # Mapped is not yet painted: wait for the colour, then check the corners sit inside the window.
        self.x.wait_until(lambda: colour_at(geo.x + 1, geo.y + 1) == BLUE, 20, "the probe to paint")
        shot = self.x.screenshot(self.tmp / "screen.png")
        for x, y, expected in [(geo.x + 319, geo.y + 199, BLUE), (geo.x - 1, geo.y, (0, 0, 0)),
                               (geo.x + 320, geo.y + 199, (0, 0, 0)), (geo.x, geo.y + 200, (0, 0, 0))]:
            with self.subTest(x=x, y=y):
                self.assertEqual(xharness.pixel(shot, x, y), expected)
        self.assertEqual(xharness.pixel(self.x.screenshot(self.tmp / "win.png", win), 0, 0), BLUE)

        self.x.click(win, 30, 40)
        self.assertEqual(read_line(probe.stdout, 20), "click 30 40\n")
        self.x.wait_until(lambda: colour_at(geo.x + 1, geo.y + 1) == ORANGE, 20, "the probe to repaint")

    def test_find_window_gives_up_at_its_deadline(self) -> None:
        with self.assertRaisesRegex(TimeoutError, "window named 'nobody'"):
            self.x.find_window("nobody", timeout=0.5)


def socket_gone(socket: Path, inode: int) -> bool:
    """Whether the display socket that had `inode` is gone. Tests side by side start servers of their own, and
    one of them may take the freed display number at once: a socket at the same name is then another's."""
    try:
        return socket.stat().st_ino != inode
    except FileNotFoundError:
        return True


class LifetimeTest(unittest.TestCase):
    def test_stop_removes_the_server(self) -> None:
        x = xharness.Xvfb().start()
        pid, socket = x._proc.pid, Path(f"/tmp/.X11-unix/X{x.display[1:]}")
        inode = socket.stat().st_ino
        x.stop()
        xharness.wait_until(lambda: socket_gone(socket, inode), 10, "the display socket to go")
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)
        x.stop()  # twice is harmless

    def test_run_command_passes_the_exit_status_and_cleans_up(self) -> None:
        # The child reports its display; after `run` returns that display must be gone.
        with tempfile.TemporaryDirectory() as tmp:
            seen = Path(tmp) / "display"
            done = subprocess.run(
                [sys.executable, "-B", xharness.__file__, "run", "--", "sh", "-c",
                 'xdpyinfo >/dev/null && s="/tmp/.X11-unix/X${DISPLAY#:}" && '
                 f'printf "%s %s" "$s" "$(stat -c %i "$s")" >{seen} && exit 7'], timeout=60)
            self.assertEqual(done.returncode, 7)
            socket, inode = seen.read_text().split()
            self.assertTrue(socket_gone(Path(socket), int(inode)))


if __name__ == "__main__":
    unittest.main()
