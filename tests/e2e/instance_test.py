#!/usr/bin/env python3
"""One launcher per data folder in the real window: a second start brings the running window to the front and
ends, leaving one window and the data folder as it was.

The test build of the launcher runs on a private Xvfb display against the loopback release server. A plain
window of another program is opened over the launcher's before the second start, which must bring the
launcher's window back on top and give it the focus. Every wait has a deadline. Screenshots and the launchers'
output stay in $VANTORLIX_E2E_ARTIFACTS/instance.

Needs in the environment: VANTORLIX_E2E_LAUNCHER, VANTORLIX_E2E_SERVER, VANTORLIX_E2E_MAKE_GAME,
VANTORLIX_E2E_PROBE_WINDOW, VANTORLIX_E2E_ARTIFACTS. One test per run when given its name, so that ctest runs
them side by side.
"""

from __future__ import annotations

import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from road_test import APP_ID, START_TIMEOUT, STEP_TIMEOUT, WINDOW_NAME, Picture, WindowTest  # noqa: E402
from xharness import stop_process, wait_until  # noqa: E402

SECOND_START = 20.0  # "within a few seconds", with room for a loaded machine
COVER = (1100, 700)  # the other program's window, centred over the launcher's 900 x 600
COVER_COLOUR = (255, 0, 255)  # a colour the launcher's page never shows


def tree(folder: Path) -> dict[str, tuple[int, int, int, int]]:
    """Every entry under `folder` (itself included) with its mode, size and modification and change times."""
    entries = {}
    for path in [folder, *folder.rglob("*")]:
        info = path.lstat()
        entries[str(path.relative_to(folder))] = (info.st_mode, info.st_size, info.st_mtime_ns, info.st_ctime_ns)
    return entries


class Instance(WindowTest):
    suite = "instance"

    def setUp(self) -> None:
        super().setUp()
        self.data = self.work / "data"
        self.first = self.start(self.work / "first")
        self.window = self.x.find_window(WINDOW_NAME, timeout=START_TIMEOUT)

    def start(self, home: Path, **run: object) -> subprocess.Popen:
        """A launcher of its own HOME and XDG folders on the shared data folder."""
        home.mkdir()
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(self.data), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_CACHE_HOME=str(home / "cache"), XDG_STATE_HOME=str(home / "state"),
                   VANTORLIX_TEST_API_BASE=self.server.base,
                   VANTORLIX_TEST_PROBE_URL=self.server.base + "/generate_204")
        log = open(self.artifacts / f"{home.name}.log", "wb")
        self.addCleanup(log.close)
        proc = self.x.popen([os.environ["VANTORLIX_E2E_LAUNCHER"]], env=env, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, **run)
        self.addCleanup(stop_process, proc)
        return proc

    def launcher_on_top(self, name: str) -> bool:
        """The launcher's window is what shows in the middle of the screen, not the other program's."""
        picture = Picture(self.x.screenshot(self.artifacts / f"{name}.png"))
        return picture.at(picture.width // 2, picture.height // 2) != COVER_COLOUR

    def test_a_second_start_brings_the_window_forward_exits_0_and_leaves_one_window(self) -> None:
        folder = self.data / APP_ID
        wait_until(lambda: (folder / "settings.json").exists(), STEP_TIMEOUT, "the first start's settings file")
        cover = self.x.popen([os.environ["VANTORLIX_E2E_PROBE_WINDOW"], "cover", str(COVER[0]), str(COVER[1]),
                              "#ff00ff", "#ff00ff"], stdout=subprocess.DEVNULL)
        self.addCleanup(stop_process, cover)
        cover_window = self.x.find_window("cover", timeout=STEP_TIMEOUT)
        wait_until(lambda: not self.launcher_on_top("covered"), STEP_TIMEOUT, "the other window over the launcher's")
        self.x.tool("xdotool", "windowfocus", "--sync", str(cover_window))
        before = tree(self.data)

        # Its own HOME stays empty: a start that only hands over its request opens no display of its own.
        second_home = self.work / "second"
        began = time.monotonic()
        second = self.start(second_home)
        code = wait_until(lambda: second.poll() is not None and [second.returncode], SECOND_START,
                          "the second start to end")
        took = time.monotonic() - began
        self.assertEqual(code, [0], (self.artifacts / "second.log").read_text(errors="replace"))
        self.assertEqual((self.artifacts / "second.log").read_bytes(), b"")
        self.assertEqual(list(second_home.iterdir()), [], "the second start wrote into its home folder")
        self.assertEqual(tree(self.data), before, "the second start wrote into the data folder")
        print(f"the second start ended after {took:.2f} s", file=sys.stderr)

        wait_until(lambda: self.launcher_on_top("forward"), STEP_TIMEOUT, "the launcher's window back on top")
        self.assertEqual(int(self.x.tool("xdotool", "getwindowfocus").strip()), self.window)
        self.assertEqual(self.x.find_windows(WINDOW_NAME), [self.window])
        self.assertIsNone(self.first.poll(), "the first launcher ended")


if __name__ == "__main__":
    unittest.main()
