"""The Wine runner (scripts/wine-run) on programs that hang, never start or leave processes behind:
each wait bounded, a hang of Wine's own run once more, a hanging test never, a start Wine failed
made again, and a program's end never held up by what it left running."""
import os
import shutil
import subprocess
import tempfile
import unittest

from support.command_line import ARGS, main

# Long enough for a program to start under Wine on a busy machine, so that a program that prints
# at once is never taken for one that never started.
PROGRAM_SECONDS = 45


class WineRunTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavrel-wine-run-test-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.prefix = os.path.join(ARGS.build, "wineprefixes", "wine_run-" + self._testMethodName)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        self.runs_file = os.path.join(self.work, "runs")

    def probe(self, mode):
        env = dict(os.environ, KAVREL_WINEPREFIX=self.prefix, KAVREL_WINE_TIMEOUT=str(PROGRAM_SECONDS))
        runs = "Z:" + self.runs_file.replace("/", "\\")
        # Bounded too: a runner that waited for the program's leftovers would never end.
        done = subprocess.run([ARGS.runner, ARGS.probe, mode, runs], env=env, capture_output=True,
                              timeout=4 * PROGRAM_SECONDS + 300)
        with open(self.runs_file) as f:
            return done, len(f.readlines())

    def test_a_hang_inside_a_test_fails_that_test_and_is_not_run_again(self):
        done, runs = self.probe("test-hangs")
        self.assertEqual(done.returncode, 124, done.stderr)
        self.assertEqual(runs, 1)
        self.assertIn(b"its test Probe.Hangs had not ended", done.stderr)

    def test_a_program_that_never_got_going_is_run_once_more_and_then_fails(self):
        done, runs = self.probe("silent-hang")
        self.assertEqual(done.returncode, 124, done.stderr)
        self.assertEqual(runs, 2)
        self.assertIn(b"a hang of Wine's own", done.stderr)
        self.assertIn(b"a second time", done.stderr)

    def test_a_hang_after_every_test_ended_is_run_once_more(self):
        done, runs = self.probe("summary-hang")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(runs, 2)
        self.assertIn(b"every test had ended", done.stderr)

    def test_a_start_wine_failed_is_made_again_and_its_message_held_back(self):
        cases = [("not-started-2", 0, 3, b"started\r\n"),  # started at the third attempt
                 ("not-started-3", 1, 3, b"")]             # three failed starts: the loader's exit
        for mode, status, runs, stdout in cases:
            with self.subTest(mode=mode):
                os.unlink(self.runs_file) if os.path.exists(self.runs_file) else None
                done, counted = self.probe(mode)
                self.assertEqual((done.returncode, counted, done.stdout), (status, runs, stdout), done.stderr)
                self.assertIn(b"nothing of it ran, so it is started once more", done.stderr)
                self.assertEqual(b"Application could not be started" in done.stderr, status != 0)

    def test_what_a_program_leaves_running_does_not_hold_its_end(self):
        done, runs = self.probe("leaves-child")
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertEqual(done.stdout, b"parent done\r\n")  # text mode: CRLF


if __name__ == "__main__":
    main(required=("--runner", "--probe", "--build"))
