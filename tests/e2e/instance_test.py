#!/usr/bin/env python3
"""One launcher per data folder in the real window: a second start brings the running window to the front and
ends, leaving one window and the data folder as it was, whatever was done to the folder meanwhile, while
other programs hold connections to the launcher open, and when two starts race.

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
import shutil
import socket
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

    def start_first(self) -> None:
        self.first = self.start(self.work / "first")
        self.window = self.x.find_window(WINDOW_NAME, timeout=START_TIMEOUT)
        wait_until(lambda: (self.data / APP_ID / "settings.json").exists(), STEP_TIMEOUT,
                   "the first start's settings file")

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

    def second_start(self, name: str) -> None:
        """A start beside the running first one ends at once, with code 0 and nothing to say, and leaves the
        first one's window the only one."""
        second = self.start(self.work / name)
        code = wait_until(lambda: second.poll() is not None and [second.returncode], SECOND_START,
                          f"the start {name} to end")
        log = (self.artifacts / f"{name}.log").read_bytes()
        self.assertEqual((code, log), ([0], b""))
        self.assertEqual(self.x.find_windows(WINDOW_NAME), [self.window])
        self.assertIsNone(self.first.poll(), "the first launcher ended")

    def test_a_second_start_brings_the_window_forward_exits_0_and_leaves_one_window(self) -> None:
        self.start_first()
        folder = self.data / APP_ID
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

    def test_a_second_start_finds_the_first_whatever_was_done_to_the_data_folder(self) -> None:
        self.start_first()
        folder = self.data / APP_ID
        elsewhere = self.work / "elsewhere"
        elsewhere.mkdir()
        # The running launcher may make its folder again at any time (it saves its settings): each change
        # takes what it finds.
        moved_away = iter(self.work / f"moved-{n}" for n in range(1000))

        def move_away() -> None:
            if folder.exists() or folder.is_symlink():
                folder.rename(next(moved_away))

        def make_anew() -> None:
            move_away()
            folder.mkdir(exist_ok=True)

        def plant_where_the_lock_and_the_socket_were() -> None:
            folder.mkdir(exist_ok=True)
            for name in ("instance.lock", "instance.sock"):
                (folder / name).unlink(missing_ok=True)
            (folder / "instance.lock").symlink_to(elsewhere / "lock")
            (folder / "instance.sock").write_text("not a socket")

        def link_instead() -> bool:
            move_away()
            try:
                folder.symlink_to(elsewhere, target_is_directory=True)
            except FileExistsError:
                return False
            return True

        # One after the other, to the one running launcher's folder.
        changes = [
            ("removed", lambda: shutil.rmtree(folder)),
            ("renamed away and made anew", make_anew),
            ("a link and a file where a lock and a socket were kept", plant_where_the_lock_and_the_socket_were),
            ("replaced by a link to another folder",
             lambda: wait_until(link_instead, STEP_TIMEOUT, "a link in the folder's place")),
        ]
        for number, (what, change) in enumerate(changes):
            with self.subTest(what):
                change()
                self.second_start(f"second-{number}")

    def test_idle_connections_to_the_first_hold_no_second_start_up(self) -> None:
        self.start_first()
        names = listening_names(self.first.pid)
        self.assertEqual(len(names), 1, names)
        idle = []
        for _ in range(6):  # each one a holder serving one start after the other would wait out in turn
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(connection.close)
            connection.connect(names[0])
            idle.append(connection)
        self.second_start("second")

    def test_of_two_starts_racing_one_runs_and_the_other_ends_with_0(self) -> None:
        racers = [self.start(self.work / name) for name in ("one", "two")]
        ended = wait_until(lambda: [r for r in racers if r.poll() is not None], START_TIMEOUT + SECOND_START,
                           "one of the racing starts to end")
        self.assertEqual(len(ended), 1)
        name = "one" if ended[0] is racers[0] else "two"
        log = (self.artifacts / f"{name}.log").read_bytes()
        self.assertEqual((ended[0].returncode, log), (0, b""))
        self.first = racers[1] if ended[0] is racers[0] else racers[0]
        self.window = self.x.find_window(WINDOW_NAME, timeout=START_TIMEOUT)
        self.assertEqual(self.x.find_windows(WINDOW_NAME), [self.window])
        self.second_start("third")


def listening_names(pid: int) -> list[str]:
    """The addresses, as socket.connect takes them, of the named unix sockets on which process `pid` listens."""
    inodes = set()
    for fd in Path(f"/proc/{pid}/fd").iterdir():
        target = os.readlink(fd) if fd.is_symlink() else ""
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    names = []
    listening = 0x00010000  # the kernel's flag of a socket that accepts connections
    for line in Path("/proc/net/unix").read_text().splitlines()[1:]:
        fields = line.split(maxsplit=7)
        if len(fields) == 8 and fields[6] in inodes and int(fields[3], 16) & listening:
            names.append("\0" + fields[7][1:] if fields[7].startswith("@") else fields[7])
    return names


if __name__ == "__main__":
    unittest.main()
