#!/usr/bin/env python3
"""A page whose process dies during a download comes back showing that download, and ends with it.

The test build of the launcher runs on a private Xvfb display against the loopback release server, which
sends the game archive slowly, in small pieces. Once the download shows on the progress bar, the test kills
the launcher's web process as a crash would; the page loaded anew must show the running download and end on
"Run game", with the archive downloaded once. Every wait has a deadline. Screenshots and the launcher's output
stay in $VANTORLIX_E2E_ARTIFACTS/reload.

Needs in the environment: VANTORLIX_E2E_LAUNCHER, VANTORLIX_E2E_SERVER, VANTORLIX_E2E_MAKE_GAME,
VANTORLIX_E2E_ARTIFACTS. One test per run when given its name, so that ctest runs them side by side.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from page_life_test import RECOVERY, web_process  # noqa: E402
from road_test import (APP_ID, FOOTER, RGB, SIDEBAR_ITEM, START_TIMEOUT, STEP_TIMEOUT, Launcher,  # noqa: E402
                       Picture, ReleaseServer, action_button, button_with, is_accent, light, same_label,
                       sidebar_item)
from xharness import Xvfb, wait_until  # noqa: E402

# How long a page loaded anew may show Home before it shows the running download.
FOLLOW_WITHIN = 2.0

# About 40 s for the archive of 450 KiB: a progress event every 90 ms, and time to spare for a slow reload.
PIECE = 1024
PIECE_DELAY_MS = 90

# The Home page while busy (900x600 window): the progress band spans x 260..710, its filled part reaches the
# row BAND_ROW; the label "Downloading..." sits under its left end.
BAND = (260, 711)
BAND_ROW = 438
PROGRESS_LABEL = (255, 450, 460, 475)
LOGO = (270, 200, 730, 310)
PAGE = (70, 40, 900, 600)  # right of the side bar, under the title bar


def is_filled(p: RGB) -> bool:
    # The filled band runs from rgb(110, 90, 200) to rgb(70, 60, 160); the empty one is far darker.
    r, g, b = p
    return 55 <= r <= 130 and 45 <= g <= 110 and b >= 140


def is_label(p: RGB) -> bool:
    # #b6b0ff, the strongest pixels of the glyphs.
    r, g, b = p
    return abs(r - 182) <= 20 and abs(g - 176) <= 20 and b >= 235


def is_dimmed_accent(p: RGB) -> bool:
    # The selected item's accent at the half opacity of a disabled side bar.
    r, g, b = p
    return 35 <= r <= 80 and 35 <= g <= 80 and 115 <= b <= 185


def moving(before: Picture, after: Picture) -> bool:
    """Whether the page's animations moved between two pictures (every third pixel of the page area looked at,
    which is enough for the particles and the walking figure); a dead page's frame stays as it was."""
    left, top, right, bottom = PAGE
    changed = sum(1 for y in range(top, bottom, 3) for x in range(left, right, 3)
                  if sum(abs(a - b) for a, b in zip(before.at(x, y), after.at(x, y))) > 30)
    return changed > 100


def home_drawn(picture: Picture) -> bool:
    """The logo's letters and the footer's version badge on the dark page; a blank page is all light."""
    return 2000 < light(picture, LOGO) < 20000 and 100 < light(picture, FOOTER) < 5000


def count(picture: Picture, region: tuple[int, int, int, int], match) -> int:
    box = picture.find(region, match)
    return box.count if box else 0


def bar_fill(picture: Picture) -> int:
    """Length in pixels of the band's filled part."""
    return sum(1 for x in range(*BAND) if is_filled(picture.at(x, BAND_ROW)))


def home_item_dimmed(picture: Picture) -> bool:
    return count(picture, sidebar_item(0), is_dimmed_accent) > SIDEBAR_ITEM * SIDEBAR_ITEM // 2


def home_item_selected(picture: Picture) -> bool:
    return count(picture, sidebar_item(0), is_accent) > SIDEBAR_ITEM * SIDEBAR_ITEM // 2


def shows_download(picture: Picture) -> bool:
    """Home busy with a download: the label under a partly filled bar, no action, the side bar disabled."""
    return (count(picture, PROGRESS_LABEL, is_label) > 30 and bar_fill(picture) > 0 and action_button(picture) is None
            and home_item_dimmed(picture))


class Reload(unittest.TestCase):
    def setUp(self) -> None:
        env = os.environ
        self.artifacts = Path(env["VANTORLIX_E2E_ARTIFACTS"]) / "reload" / self._testMethodName
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.work = Path(tempfile.mkdtemp(prefix="reload-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        game = self.work / "game.zip"
        subprocess.run([sys.executable, "-B", env["VANTORLIX_E2E_MAKE_GAME"], "--out", str(game), "--version",
                        "v1.0.0", "--size", "2M"], check=True, timeout=60)
        self.server = ReleaseServer(env["VANTORLIX_E2E_SERVER"], "v1.0.0", game)
        self.addCleanup(self.server.stop)
        self.server.change(routes={"/download/game.zip": {"body_file": str(game), "pieces": [PIECE],
                                                          "piece_delay_ms": PIECE_DELAY_MS}})
        self.x = Xvfb().start()
        self.addCleanup(self.x.stop)
        home = self.work / "home"
        home.mkdir()
        self.app = Launcher(self.x, env["VANTORLIX_E2E_LAUNCHER"], home, self.server, self.work / "ran.jsonl",
                            self.artifacts, [])
        self.addCleanup(self.app.stop)
        self.game = home / "data" / APP_ID / "game" / "release"

    def test_a_page_killed_during_a_slow_download_follows_it_to_run_game(self) -> None:
        app = self.app
        download, download_label = app.wait_for("download", lambda p: button_with(p, lambda t: True),
                                                "the Download button", START_TIMEOUT)
        app.click(*download.centre)
        app.wait_for("downloading", lambda p: shows_download(p) and bar_fill(p) >= 20, "the download under way")
        old = web_process(app.proc.pid, STEP_TIMEOUT)
        os.kill(old, signal.SIGKILL)
        web_process(app.proc.pid, RECOVERY, other_than=old)

        # The window keeps the dead page's last frame, busy as it was, until the new page draws; a page that
        # draws is one whose animations move between two pictures.
        previous = app.shot("reloading")
        def drawn() -> float | None:
            nonlocal previous
            taken = time.monotonic()
            picture = app.shot("reloading")
            moved = home_drawn(picture) and moving(previous, picture)
            previous = picture
            return taken if moved else None
        drawn_at = wait_until(drawn, RECOVERY, "the page drawn anew", interval=0.1)
        if shows_download(previous):
            following_after = 0.0
        else:
            app.wait_for("following", shows_download, "the running download on the page loaded anew",
                         max(drawn_at + FOLLOW_WITHIN - time.monotonic(), 0.1))
            following_after = time.monotonic() - drawn_at
        print(f"the page loaded anew showed the download {following_after:.2f} s after it was drawn, at most",
              file=sys.stderr)

        app.wait_for("run-game", lambda p: button_with(p, lambda t: not same_label(t, download_label))
                     and home_item_selected(p), "Run game with the side bar enabled", 2 * STEP_TIMEOUT)
        self.assertEqual((self.game / "version.txt").read_text(), "v1.0.0")
        # The page loaded anew writes the launcher's options after the download, as the page that started it
        # would have; the archive brings none.
        wanted = ["--lang=en", "--scale=2", "--hdMode=0"]
        options = self.game / ".gameopts"
        wait_until(lambda: options.exists() and all(w in options.read_text().splitlines() for w in wanted),
                   STEP_TIMEOUT, f".gameopts with {wanted}")
        self.assertEqual(self.server.requests("/download/game.zip"), 1)


if __name__ == "__main__":
    unittest.main()
