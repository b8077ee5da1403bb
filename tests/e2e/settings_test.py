#!/usr/bin/env python3
"""The window comes up whatever is where the settings file should be.

The test build of the launcher runs on a private Xvfb display against the loopback release server, with a
data folder that the test lays out before the start. Every wait has a deadline. Screenshots and the
launcher's output stay in $VANTORLIX_E2E_ARTIFACTS/settings.

Needs in the environment: VANTORLIX_E2E_LAUNCHER, VANTORLIX_E2E_SERVER, VANTORLIX_E2E_MAKE_GAME,
VANTORLIX_E2E_ARTIFACTS. One test per run when given its name, so that ctest runs them side by side.
"""

from __future__ import annotations

import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from road_test import APP_ID, START_TIMEOUT, Launcher, WindowTest, action_button, home_shown  # noqa: E402


class Settings(WindowTest):
    suite = "settings"

    def setUp(self) -> None:
        super().setUp()
        self.home = self.work / "player"
        self.data = self.home / "data" / APP_ID

    def start(self) -> Launcher:
        app = Launcher(self.x, os.environ["VANTORLIX_E2E_LAUNCHER"], self.home, self.server,
                       self.work / "ran.jsonl", self.artifacts, [])
        self.addCleanup(app.stop)
        return app

    def output(self, app: Launcher) -> list[str]:
        app.log.flush()
        return (self.artifacts / f"launcher-{self.home.name}.log").read_text(errors="replace").splitlines()

    def test_a_folder_in_place_of_the_settings_file_still_gives_home_with_its_action_button(self) -> None:
        folder = self.data / "settings.json"
        (folder / "kept").mkdir(parents=True)
        app = self.start()
        app.wait_for("home", lambda p: home_shown(p) and action_button(p), "Home with its action button",
                     START_TIMEOUT)
        self.assertTrue((folder / "kept").is_dir(), "the folder was touched")
        told = [line for line in self.output(app) if line.startswith("store:")]
        self.assertEqual(len(told), 1, told)
        self.assertIn(str(folder), told[0])


if __name__ == "__main__":
    unittest.main()
