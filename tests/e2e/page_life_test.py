#!/usr/bin/env python3
"""The page's life in the real window: it stays alive on Home, it comes back when its process dies or stops
answering, and the window closes whatever state the page is in.

The test build of the launcher runs on a private Xvfb display (no GPU: the web engine draws in software)
against the loopback release server. The page's process is the launcher's WebKitWebProcess child; the tests
kill it from outside as a crash would, or stop it, which leaves it as unanswering as a page stuck in a
script. Every wait has a deadline. Screenshots and the launcher's output stay in
$VANTORLIX_E2E_ARTIFACTS/page-life.

Needs in the environment: VANTORLIX_E2E_LAUNCHER, VANTORLIX_E2E_SERVER, VANTORLIX_E2E_MAKE_GAME,
VANTORLIX_E2E_WM_CLOSE, VANTORLIX_E2E_ARTIFACTS. One test per run when given its name, so that ctest runs
them side by side.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from road_test import (START_TIMEOUT, STEP_TIMEOUT, WINDOW_NAME, Box, Picture, SIDEBAR_ITEM, WindowTest,  # noqa: E402
                       home_shown, is_accent, sidebar_item)
from xharness import stop_process, wait_until  # noqa: E402

ALIVE_FOR = 180.0  # seconds on Home with one web process
# From the kill to Home drawn by a new process and answering a click: a new web process loads the page as a
# start does, and on a busy two-core machine that took over 20 s.
RECOVERY = STEP_TIMEOUT
HANG_RECOVERY = 20.0 + RECOVERY  # from the stop: 15 s unanswered, found within a probe's period, then as a kill
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a command name


def children(pid: int, name: str) -> list[int]:
    """The processes whose parent is `pid` and whose command name is `name`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        command = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if parent == pid and command == name:
            found.append(int(entry))
    return sorted(found)


def web_process(launcher: int, timeout: float, other_than: int | None = None) -> int:
    """The one web process of the launcher `launcher`, waiting for it (and for it to differ from
    `other_than`)."""
    def one() -> int | None:
        pids = children(launcher, WEB_PROCESS)
        return pids[0] if len(pids) == 1 and pids[0] != other_than else None
    return wait_until(one, timeout, "the launcher's web process", interval=0.1)


def threads(pid: int) -> int:
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return 0
    return next((int(line.split()[1]) for line in status.splitlines() if line.startswith("Threads:")), 0)


def wait_until_or_none(condition, timeout: float):
    try:
        return wait_until(condition, timeout, "", interval=0.3)
    except TimeoutError:
        return None


def settings_selected(picture: Picture) -> bool:
    return (picture.find(sidebar_item(1), is_accent) or Box(0, 0, 0, 0, 0)).count > SIDEBAR_ITEM * SIDEBAR_ITEM // 2


class PageLife(WindowTest):
    suite = "page-life"

    def setUp(self) -> None:
        super().setUp()
        env = os.environ
        self.stopped: list[int] = []  # web processes the test froze; they cannot end by themselves
        self.addCleanup(self._kill_stopped)

        home = self.work / "home"
        self.log_path = self.artifacts / "launcher.log"
        self.log = open(self.log_path, "wb")
        self.addCleanup(self.log.close)
        launcher_env = dict(env, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                            XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
                            VANTORLIX_TEST_API_BASE=self.server.base,
                            VANTORLIX_TEST_PROBE_URL=self.server.base + "/generate_204")
        self.app = self.x.popen([env["VANTORLIX_E2E_LAUNCHER"]], env=launcher_env, stdout=self.log,
                                stderr=subprocess.STDOUT)
        self.addCleanup(self._stop_app)
        self.window = self.x.find_window(WINDOW_NAME, timeout=START_TIMEOUT)
        self.shots = 0

    def _stop_app(self) -> None:
        stop_process(self.app)

    def _kill_stopped(self) -> None:
        for pid in self.stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def shot(self, name: str) -> Picture:
        self.shots += 1
        return Picture(self.x.screenshot(self.artifacts / f"{self.shots:03d}-{name}.png", self.window))

    def output(self) -> str:
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def web_process(self, timeout: float, other_than: int | None = None) -> int:
        return web_process(self.app.pid, timeout, other_than)

    def wait_for_home(self, timeout: float, name: str = "home") -> None:
        wait_until(lambda: home_shown(self.shot(name)), timeout, "the Home page", interval=0.3)

    def click_settings(self, deadline: float) -> None:
        """Clicks the Settings item of the side bar until, before `deadline`, the page selects it. A click is
        repeated while it goes unanswered: a window whose page is being replaced still shows the last frame
        of the old one, and a click on that frame reaches no page."""
        left, top, right, bottom = sidebar_item(1)

        def clicked() -> bool:
            self.x.click(self.window, (left + right) // 2, (top + bottom) // 2)
            return wait_until_or_none(lambda: settings_selected(self.shot("settings")), 2.0)

        wait_until(clicked, max(deadline - time.monotonic(), 1.0), "the Settings item selected after a click",
                   interval=0.1)

    def assert_page_comes_back(self, old: int, within: float, cause: str) -> None:
        """Within `within` seconds a new web process replaces `old`, draws Home and answers a click, the
        launcher still runs, and one line on its output tells why the old one ended."""
        deadline = time.monotonic() + within
        new = self.web_process(within, other_than=old)
        self.wait_for_home(max(deadline - time.monotonic(), 1.0), "home-again")
        self.click_settings(deadline)
        self.assertEqual(children(self.app.pid, WEB_PROCESS), [new])
        lines = [line for line in self.output().splitlines() if "web process" in line]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(cause, lines[0])
        self.assertIsNone(self.app.poll())

    def test_home_keeps_one_web_process_for_three_minutes_and_answers_a_click(self) -> None:
        self.wait_for_home(START_TIMEOUT)
        pid = self.web_process(STEP_TIMEOUT)
        end = time.monotonic() + ALIVE_FOR
        while time.monotonic() < end:
            self.assertIsNone(self.app.poll(), "the launcher ended")
            self.assertEqual(children(self.app.pid, WEB_PROCESS), [pid], "the web process was replaced")
            time.sleep(1.0)
        self.shot("home-after-three-minutes")
        self.click_settings(time.monotonic() + STEP_TIMEOUT)
        self.assertEqual(children(self.app.pid, WEB_PROCESS), [pid])
        self.assertNotIn("web process", self.output())

    def test_a_killed_web_process_is_replaced_and_home_drawn_again(self) -> None:
        self.wait_for_home(START_TIMEOUT)
        old = self.web_process(STEP_TIMEOUT)
        os.kill(old, signal.SIGKILL)
        self.assert_page_comes_back(old, RECOVERY, "crashed")

    def test_a_stopped_web_process_is_ended_replaced_and_home_answers_a_click(self) -> None:
        self.wait_for_home(START_TIMEOUT)
        old = self.web_process(STEP_TIMEOUT)
        os.kill(old, signal.SIGSTOP)
        self.stopped.append(old)
        # Nothing touches the window: the launcher finds the hang by itself.
        self.assert_page_comes_back(old, HANG_RECOVERY, "did not answer for 15 s")

    def test_three_deaths_within_a_minute_end_in_an_error_dialog_and_a_failed_exit(self) -> None:
        self.wait_for_home(START_TIMEOUT)
        pid = self.web_process(STEP_TIMEOUT)
        for death in range(1, 4):
            os.kill(pid, signal.SIGKILL)
            if death < 3:
                pid = self.web_process(RECOVERY, other_than=pid)
                # Killed before it has told the engine its identity, the new process would not count as a
                # death of the page but as a failed start (which the engine itself treats as fatal); once
                # it runs threads of its own it is past that point.
                wait_until(lambda: threads(pid) >= 4, RECOVERY, "the new web process running")
        # The window gives way to a native message box of the same title.
        dialog = wait_until(lambda: [w for w in self.x.find_windows(WINDOW_NAME) if w != self.window],
                            STEP_TIMEOUT, "the error dialog")[0]
        self.x.screenshot(self.artifacts / "error-dialog.png", dialog)
        self.assertNotIn(self.window, self.x.find_windows(WINDOW_NAME), "the dead window is still shown")
        self.x.tool("xdotool", "key", "--window", str(dialog), "Return")
        code = wait_until(lambda: self.app.poll() is not None and [self.app.returncode], STEP_TIMEOUT,
                          "the launcher to end")
        self.assertNotEqual(code, [0])
        output = self.output()
        self.assertEqual(sum("crashed" in line for line in output.splitlines()), 3, output)
        self.assertIn("giving up", output)

    def test_the_window_manager_closes_the_window_when_the_page_does_not_answer(self) -> None:
        self.wait_for_home(START_TIMEOUT)
        pid = self.web_process(STEP_TIMEOUT)
        os.kill(pid, signal.SIGSTOP)
        self.stopped.append(pid)
        subprocess.run([os.environ["VANTORLIX_E2E_WM_CLOSE"], str(self.window)], env=self.x.env(), check=True,
                       timeout=20)
        self.assertEqual(wait_until(lambda: self.app.poll() is not None and [self.app.returncode], STEP_TIMEOUT,
                                    "the launcher to end"), [0])


if __name__ == "__main__":
    unittest.main()
