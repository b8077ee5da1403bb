#!/usr/bin/env python3
"""The road of a player in the real window: first start, download, run, update, offline, French.

The test build of the launcher runs on a private Xvfb display against the loopback release server, which
serves a small real game archive and answers the connectivity probe; the test changes the server's release and
probe through the server's standard input. Every step waits for a condition on disk or in a screenshot of
the window, each with a deadline. The screenshots stay in $VANTORLIX_E2E_ARTIFACTS.

Needs in the environment: VANTORLIX_E2E_LAUNCHER, VANTORLIX_E2E_SERVER, VANTORLIX_E2E_MAKE_GAME,
VANTORLIX_E2E_ARTIFACTS.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))
from xharness import Xvfb, stop_process, wait_until  # noqa: E402

APP_ID = "com.vantorlix-launcher.app"
WINDOW_NAME = "Vantorlix launcher"
WINDOW_SIZE = (900, 600)

# Deadlines: a start of WebKit under Xvfb on a loaded machine, a download and unpacking of a few MiB, and the
# page's connectivity poll (every 5 s) answering after the probe changed.
START_TIMEOUT = 60.0
STEP_TIMEOUT = 45.0

# Layout of the window (900x600): a 30 px title bar, then the side bar (items 45x45 at x 12..57, the first at
# y 26 of the page area, 12 px apart) and the page area, whose footer holds the action button at the bottom
# right.
TITLE_BAR = 30
SIDEBAR_X = (12, 57)
SIDEBAR_ITEM = 45
SIDEBAR_GAP = 12
SIDEBAR_TOP = TITLE_BAR + 26
FOOTER = (600, 480, 900, 600)  # left, top, right, bottom: the bottom right of the page area
LANGUAGE_ROW = (600, TITLE_BAR + 20, 900, TITLE_BAR + 95)  # the first row of the Settings page

LANGUAGE_TEXT = (250, TITLE_BAR + 30, 600, TITLE_BAR + 85)  # that row's title and description

RGB = tuple[int, int, int]


def is_accent(p: RGB) -> bool:
    # The buttons' and selected items' gradient runs from #6366f1 to #4f46e5.
    r, g, b = p
    return 70 <= r <= 115 and 60 <= g <= 115 and b >= 200


def is_offline_red(p: RGB) -> bool:
    # #f06f68 text, anti-aliased against the dark page: the strongest pixels of the glyphs.
    r, g, b = p
    return r >= 200 and 80 <= g <= 140 and 70 <= b <= 135


@dataclass(frozen=True)
class Box:
    left: int
    top: int
    right: int  # inclusive
    bottom: int  # inclusive
    count: int

    @property
    def width(self) -> int:
        return self.right - self.left + 1

    @property
    def centre(self) -> tuple[int, int]:
        return (self.left + self.right) // 2, (self.top + self.bottom) // 2


class Picture:
    """A screenshot read once into memory."""

    def __init__(self, path: Path) -> None:
        data = subprocess.run(["convert", str(path), "-alpha", "off", "-depth", "8", "ppm:-"],
                              capture_output=True, check=True, timeout=20).stdout
        # P6 <width> <height> 255 <pixels>, separated by single white space characters.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        self.path = path
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[at + 1:]

    def at(self, x: int, y: int) -> RGB:
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]

    def find(self, region: tuple[int, int, int, int], match: Callable[[RGB], bool]) -> Box | None:
        """The bounding box of the pixels of `region` (left, top, right, bottom; right and bottom excluded)
        that `match` accepts, None when there are none."""
        left, top, right, bottom = region
        xs, ys = [], []
        for y in range(top, min(bottom, self.height)):
            for x in range(left, min(right, self.width)):
                if match(self.at(x, y)):
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return Box(min(xs), min(ys), max(xs), max(ys), len(xs))


def sidebar_item(index: int) -> tuple[int, int, int, int]:
    top = SIDEBAR_TOP + index * (SIDEBAR_ITEM + SIDEBAR_GAP)
    return SIDEBAR_X[0], top, SIDEBAR_X[1] + 1, top + SIDEBAR_ITEM


def light(picture: Picture, region: tuple[int, int, int, int]) -> int:
    return (picture.find(region, lambda c: min(c) >= 200) or Box(0, 0, 0, 0, 0)).count


def home_shown(picture: Picture) -> bool:
    """Home is the page shown: its side-bar item is the selected one, the logo's letters have faded in and
    the footer is painted."""
    item = picture.find(sidebar_item(0), is_accent) or Box(0, 0, 0, 0, 0)
    return (item.count > SIDEBAR_ITEM * SIDEBAR_ITEM // 2 and light(picture, (270, 200, 730, 310)) > 2000
            and light(picture, (600, 480, 900, 600)) > 100)


class ReleaseServer:
    """The release-server command: one release of game.zip and the probe route, changed through stdin."""

    def __init__(self, binary: str, tag: str, asset: Path) -> None:
        self.proc = subprocess.Popen([binary, "--tag", tag, "--asset", str(asset)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.base = self._line()

    def _line(self) -> str:
        line = self.proc.stdout.readline() if self.proc.stdout else ""
        if not line:
            raise RuntimeError("release-server ended")
        return line.strip()

    def _ask(self, line: dict[str, object]) -> str:
        """Sends one control line; returns what the answer holds after "ok"."""
        assert self.proc.stdin is not None
        self.proc.stdin.write(json.dumps(line) + "\n")
        self.proc.stdin.flush()
        answer = self._line()
        if answer != "ok" and not answer.startswith("ok "):
            raise RuntimeError(f"release-server refused {line}: {answer}")
        return answer[3:]

    def change(self, **change: object) -> None:
        self._ask(change)

    def requests(self, path: str) -> int:
        """How many requests for `path` the server has read so far."""
        return int(self._ask({"requests": path}))

    def stop(self) -> None:
        if self.proc.stdin:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()


class WindowTest(unittest.TestCase):
    """A test with a folder of artifacts of its own under $VANTORLIX_E2E_ARTIFACTS/`suite`, a work folder, the
    release server with one small release "v1.0.0", and a private display."""

    suite = ""

    def setUp(self) -> None:
        env = os.environ
        self.artifacts = Path(env["VANTORLIX_E2E_ARTIFACTS"]) / self.suite / self._testMethodName
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.work = Path(tempfile.mkdtemp(prefix=f"{self.suite}-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        game = self.work / "game.zip"
        subprocess.run([sys.executable, "-B", env["VANTORLIX_E2E_MAKE_GAME"], "--out", str(game), "--version",
                        "v1.0.0"], check=True, timeout=60)
        self.server = ReleaseServer(env["VANTORLIX_E2E_SERVER"], "v1.0.0", game)
        self.addCleanup(self.server.stop)
        self.x = Xvfb().start()
        self.addCleanup(self.x.stop)


class Launcher:
    """One run of the launcher's test build in the window, with its own data folder."""

    def __init__(self, x: Xvfb, binary: str, home: Path, server: ReleaseServer, marker: Path,
                 artifacts: Path, names: list[str]) -> None:
        self.x = x
        self.artifacts = artifacts
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                   XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
                   VANTORLIX_TEST_API_BASE=server.base, VANTORLIX_TEST_PROBE_URL=server.base + "/generate_204",
                   VANTORLIX_GAME_MARKER=str(marker))
        self.log = open(artifacts / f"launcher-{home.name}.log", "wb")
        self.proc = x.popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.window = x.find_window(WINDOW_NAME, timeout=START_TIMEOUT)
        geometry = x.geometry(self.window)
        assert (geometry.width, geometry.height) == WINDOW_SIZE, geometry
        self.names = names  # shared by the runs of one test, so that the pictures stay in the road's order

    def shot(self, name: str) -> Picture:
        """A screenshot of the window; later ones of the same step name replace it."""
        if name not in self.names:
            self.names.append(name)
        path = self.artifacts / f"{self.names.index(name) + 1:02d}-{name}.png"
        return Picture(self.x.screenshot(path, self.window))

    def wait_for(self, name: str, condition: Callable[[Picture], object], what: str,
                 timeout: float = STEP_TIMEOUT):
        """Takes screenshots until `condition` holds for one; returns what it returned. The last one kept is
        named `name`."""
        return wait_until(lambda: condition(self.shot(name)), timeout, what, interval=0.3)

    def click(self, x: int, y: int) -> None:
        self.x.click(self.window, x, y)

    def stop(self) -> None:
        stop_process(self.proc)
        self.log.close()


def action_button(picture: Picture) -> Box | None:
    """The action button in the footer: a solid accent block of at least button size."""
    box = picture.find(FOOTER, is_accent)
    if box is None or box.width < 80 or box.bottom - box.top < 25:
        return None
    return box


def offline_notice(picture: Picture) -> Box | None:
    """The offline notice in the footer, once it is a line of text (wider than 50 pixels)."""
    box = picture.find(FOOTER, is_offline_red)
    return box if box is not None and box.width > 50 else None


def label(picture: Picture, button: Box) -> frozenset[tuple[int, int]]:
    """The white pixels (label and icon) of a button, placed from its right edge, where the footer aligns
    it: what tells Download, Update and Run game apart, as every button has the same face."""
    return frozenset((x - button.right, y - button.top)
                     for y in range(button.top, button.bottom + 1) for x in range(button.left, button.right + 1)
                     if min(picture.at(x, y)) >= 200)


def same_label(a: frozenset, b: frozenset) -> bool:
    return len(a & b) >= 0.8 * max(len(a | b), 1)


def button_with(picture: Picture, accept: Callable[[frozenset], bool]) -> tuple[Box, frozenset] | None:
    box = action_button(picture)
    if box is None:
        return None
    text = label(picture, box)
    return (box, text) if len(text) > 50 and accept(text) else None


def changed_pixels(before: Picture, after: Picture, region: tuple[int, int, int, int]) -> int:
    left, top, right, bottom = region
    return sum(1 for y in range(top, bottom) for x in range(left, right)
               if sum(abs(a - b) for a, b in zip(before.at(x, y), after.at(x, y))) > 60)


def menu_rows(before: Picture, after: Picture, region: tuple[int, int, int, int]) -> list[tuple[int, int]] | None:
    """Centres of the two rows of a menu that opened in `region`: the block of pixels that changed, split
    into equal halves."""
    left, top, right, bottom = region
    xs, ys = [], []
    for y in range(top, bottom):
        for x in range(left, right):
            if sum(abs(a - b) for a, b in zip(before.at(x, y), after.at(x, y))) > 60:
                xs.append(x)
                ys.append(y)
    if len(xs) < 500 or max(ys) - min(ys) < 40:
        return None
    box = Box(min(xs), min(ys), max(xs), max(ys), len(xs))
    x = (box.left + box.right) // 2
    quarter = (box.bottom - box.top) // 4
    return [(x, box.top + quarter), (x, box.bottom - quarter)]


def read_json_lines(path: Path) -> list[dict]:
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


class RoadTest(unittest.TestCase):
    def setUp(self) -> None:
        env = os.environ
        self.launcher_bin = env["VANTORLIX_E2E_LAUNCHER"]
        self.server_bin = env["VANTORLIX_E2E_SERVER"]
        self.make_game = env["VANTORLIX_E2E_MAKE_GAME"]
        self.artifacts = Path(env["VANTORLIX_E2E_ARTIFACTS"])
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.work = Path(tempfile.mkdtemp(prefix="road-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.games = {}
        for tag in ("v1.0.0", "v1.1.0"):
            out = self.work / f"game-{tag}.zip"
            subprocess.run([sys.executable, "-B", self.make_game, "--out", str(out), "--version", tag,
                            "--size", "2M"], check=True, timeout=60)
            self.games[tag] = out
        self.server = ReleaseServer(self.server_bin, "v1.0.0", self.games["v1.0.0"])
        self.addCleanup(self.server.stop)
        self.shot_names: list[str] = []
        self.x = Xvfb().start()
        self.addCleanup(self.x.stop)

    def start(self, name: str) -> tuple[Launcher, Path]:
        """Starts the launcher with the data folder of `name`, made empty on its first use."""
        home = self.work / name
        home.mkdir(exist_ok=True)
        marker = self.work / f"{name}-ran.jsonl"
        (self.artifacts / name).mkdir(parents=True, exist_ok=True)
        launcher = Launcher(self.x, self.launcher_bin, home, self.server, marker, self.artifacts / name,
                            self.shot_names)
        self.addCleanup(launcher.stop)
        return launcher, home / "data" / APP_ID

    def click_sidebar(self, app: Launcher, index: int, what: str) -> None:
        region = sidebar_item(index)
        left, top, right, bottom = region
        # Where the layout puts the item, its light icon must be.
        app.wait_for(f"sidebar-{what}-before", lambda p: p.find(region, lambda c: min(c) >= 180),
                     f"the {what} icon at {region}")
        app.click((left + right) // 2, (top + bottom) // 2)
        # The item clicked turns into the selected one: an accent block over most of its square.
        app.wait_for(f"sidebar-{what}", lambda p: (p.find(region, is_accent) or Box(0, 0, 0, 0, 0)).count
                     > SIDEBAR_ITEM * SIDEBAR_ITEM // 2, f"the {what} item selected")

    def test_first_start_download_run_update_and_french(self) -> None:
        app, data = self.start("player")
        marker = self.work / "player-ran.jsonl"
        game = data / "game" / "release"

        # First start: the defaults written, in their order.
        settings_file = data / "settings.json"
        # The store saves on its own after each default it sets, so the file may show fewer keys at first.
        settings = wait_until(lambda: settings_file.exists() and len(d := json.loads(settings_file.read_text())) >= 5
                              and d, START_TIMEOUT, "settings.json with the five defaults")
        self.assertEqual(list(settings.items()), [("language", "en"), ("betaMode", False), ("betaToken", None),
                                                  ("resolution", 2), ("hdMode", False)])

        # Home offers the download; a click installs the game.
        download, download_label = app.wait_for("home-download", lambda p: button_with(p, lambda t: True),
                                                "the Download button", START_TIMEOUT)
        self.assertFalse(game.exists())
        app.click(*download.centre)
        wait_until(lambda: (game / "version.txt").exists() and (game / "version.txt").read_text().strip(),
                   STEP_TIMEOUT, "version.txt after the download")
        self.assertEqual((game / "version.txt").read_text().strip(), "v1.0.0")
        self.assertTrue((game / "Vantorlix.exe").is_file())
        self.assertTrue((game / "Data" / "world.pak").is_file())
        self.assertFalse((game / "Saves").exists(), "the archive's save must not be unpacked")
        # The page writes the options one at a time after the unpacking.
        wanted = ["--lang=en", "--scale=2", "--hdMode=0"]
        options = game / ".gameopts"
        wait_until(lambda: options.exists() and all(w in options.read_text().splitlines() for w in wanted),
                   STEP_TIMEOUT, f".gameopts with {wanted}")

        # The button becomes Run game; a click starts the game in its folder.
        run, run_label = app.wait_for("home-run", lambda p: button_with(p, lambda t: not same_label(t, download_label)),
                                      "the Run game button")
        app.click(*run.centre)
        ran = wait_until(lambda: read_json_lines(marker), STEP_TIMEOUT, "the game's record of its start")
        self.assertEqual(len(ran), 1)
        self.assertEqual(os.path.realpath(ran[0]["cwd"]), os.path.realpath(game))
        self.assertEqual(ran[0]["version"], "v1.0.0")

        # A save of the player's, then a new release. Home looks for one when it is mounted, except after a
        # download of this run: the player meets it at the next start.
        save = game / "Saves" / "player.sav"
        save.parent.mkdir()
        save.write_bytes(b"the player's own progress\n")
        self.server.change(tag="v1.1.0", asset=str(self.games["v1.1.0"]))
        app.stop()
        app, _ = self.start("player")
        update, _ = app.wait_for(
            "home-update",
            lambda p: button_with(p, lambda t: not same_label(t, run_label) and not same_label(t, download_label)),
            "the Update button")
        app.click(*update.centre)
        wait_until(lambda: (game / "version.txt").read_text().strip() == "v1.1.0", STEP_TIMEOUT,
                   "version.txt of the update")
        self.assertIn("v1.1.0", (game / "Vantorlix.exe").read_text())
        self.assertEqual(save.read_bytes(), b"the player's own progress\n")
        app.wait_for("home-run-updated", lambda p: button_with(p, lambda t: same_label(t, run_label)),
                     "the Run game button after the update")

        # Settings: the language toggle, then the French row of its menu.
        self.click_sidebar(app, 1, "settings")
        toggle = app.wait_for("settings", lambda p: p.find(LANGUAGE_ROW, is_accent), "the language toggle")
        closed = app.shot("settings")
        app.click(*toggle.centre)
        # The menu opens under the toggle with one row per language, English first.
        below = (toggle.left - 20, toggle.bottom + 2, toggle.right + 20, toggle.bottom + 120)
        menu = app.wait_for("language-menu", lambda p: menu_rows(closed, p, below), "the language menu")
        app.click(*menu[1])
        wait_until(lambda: json.loads(settings_file.read_text()).get("language") == "fr", STEP_TIMEOUT,
                   'settings.json holding "fr"')
        # The page follows at once: the row's title and description change from their English text.
        app.wait_for("settings-french", lambda p: changed_pixels(closed, p, LANGUAGE_TEXT) > 200,
                     "the Settings page in French")

    def test_offline_first_start_shows_the_notice(self) -> None:
        self.server.change(probe=503)
        app, data = self.start("offline")
        # The notice may be caught while its first glyphs are drawn: wait for a whole line of text, not a
        # stray pixel.
        notice = app.wait_for("home-offline", offline_notice, "the offline notice, a line of text wide",
                              START_TIMEOUT)
        self.assertGreater(notice.width, 50, "a line of text, not a stray pixel")
        self.assertIsNone(action_button(app.shot("home-offline-no-button")))
        self.assertFalse((data / "game").exists())


if __name__ == "__main__":
    unittest.main()
