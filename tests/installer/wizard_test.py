"""KavrelSetup.exe run as a user runs it: the package's own pages (welcome, licence, folder,
progress, finish), then the wizard's pages (the setup library's own dialog templates, with no
console window beside them), worked through by a driver that types, presses keys and answers
message boxes inside a Wine desktop on an Xvfb display of this test's own. A complete walk, back
and forth, with a mismatched password and an entry too long for its field refused on the page,
installs every file as worked out; Cancel, Escape and the close box leave nothing behind, and
nothing of a folder the user had; a later run starts from the installed settings, never the
password; the uninstaller asks before it removes anything. A picture of each page is saved
(docs/ shows them)."""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from support import wine_prefix
from support.command_line import ARGS, parse, run_tests
from support.expected_installation import (PASSWORD, expected_installation, expected_summary, ini,
                                           installation_settings, windows_join)
from support.file_snapshot import files_below, snapshot, write

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"


class Display:
    """Xvfb on a free display number, for as long as the tests run."""

    def __enter__(self):
        self.work = tempfile.mkdtemp(prefix="kavrel-wizard-x-")
        display_file = os.path.join(self.work, "display")
        with open(display_file, "w") as out, open(os.path.join(self.work, "log"), "w") as log:
            self.process = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                             "-nolisten", "tcp"], stdout=out, stderr=log)
        for _ in range(100):
            with open(display_file) as f:
                number = f.read().strip()
            if number:
                self.name = ":" + number
                return self
            if self.process.poll() is not None:
                break
            subprocess.run(["sleep", "0.1"])
        raise RuntimeError("Xvfb did not start")

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


DISPLAY = None


def wine(*args, desktop=False, timeout=300):
    env = dict(os.environ)
    if desktop:
        env.update(DISPLAY=DISPLAY.name, KAVREL_WINE_DESKTOP=f"kavrel-wizard-{os.getpid()},800x600")
    return wine_prefix.run(ARGS.wine_run, *args, timeout=timeout, env=env)


class Wizard(unittest.TestCase):
    def setUp(self):
        wine("cmd", "/c", "rem")  # makes the prefix on first use
        self.name = f"kavrel-wizard-{os.getpid()}-{self._testMethodName}"[:60]
        self.unix = os.path.join(wine_prefix.drive_c(ARGS.build), self.name)
        shutil.rmtree(self.unix, ignore_errors=True)
        os.makedirs(self.unix)
        self.addCleanup(shutil.rmtree, self.unix, True)
        self.root = "C:\\" + self.name
        self.programs = self.root + "\\programs"
        for key in (UNINSTALL_KEY, UNINSTALL_KEY.replace("Software\\", "Software\\Wow6432Node\\")):
            wine("reg", "delete", key, "/f")

    def drive(self, steps, program=None):
        """Runs KavrelSetup.exe (or program) under the driver; returns the driver's report."""
        setup = "Z:" + os.path.abspath(ARGS.setup).replace("/", "\\")
        command = program or f'"{setup}" /D={self.programs}'
        script = [f'run {self.root}\\setup-log.txt {command}'] + steps
        write(os.path.join(self.unix, "steps.txt"), "\r\n".join(script) + "\r\n")
        _, out, err = wine(ARGS.driver, self.root + "\\steps.txt", desktop=True)
        report = out + err
        self.assertIn("DRIVER OK", report, report)
        return report

    def left(self):
        return sorted(name for name in snapshot(self.unix) if name not in ("steps.txt", "setup-log.txt"))

    def picture(self, name):
        return f"picture {self.root}\\{name}.bmp"

    def keep_pictures(self):
        os.makedirs(ARGS.pictures, exist_ok=True)
        for name in os.listdir(self.unix):
            if name.endswith(".bmp"):
                subprocess.run(["convert", os.path.join(self.unix, name), "-strip",
                                os.path.join(ARGS.pictures, name[:-4] + ".png")], check=True)

    def package_pages(self):
        """The package's pages before the wizard's: welcome, licence, the program folder."""
        window = f"page Kavrel {ARGS.version} Setup"
        return [window, "wait 1 &Next >", "key return", "wait 1 I &Agree", "key return",
                "wait 1 &Install", "key return"]

    def finish_page(self):
        return [f"window Kavrel {ARGS.version} Setup", "wait 1 &Finish", "key return"]

    def registration(self, password_again):
        return ["page Registration and Administration Options", "absent kavrel-install", "disabled 12",
                "type Ann Smith", "key alt+c", "type Example Ltd", "key alt+p", "type +1 555 0100",
                "key alt+o", "type contact@example.com", "key alt+a", "type admin@example.com",
                "key alt+s", "type smtp.example.com", "key alt+w", f"type {PASSWORD}",
                "key alt+f", f"type {password_again}"]

    def test_a_walk_through_every_page_installs_kavrel(self):
        s = {"BaseDirectory": self.root + "\\www", "InstallationDirectory": self.root + "\\www\\cgi-bin",
             "RootDirectory": self.root + "\\kavrel", "HostField1": "", "MailerDirectory": self.root + "\\blat",
             "ImageUrl": "http://www.example.com/images", "UserName": "Ann Smith", "Company": "Example Ltd",
             "Phone": "+1 555 0100", "ContactEmail": "contact@example.com", "AdminEmail": "admin@example.com",
             "HostField2": "", "SmtpServer": "smtp.example.com"}
        steps = self.package_pages() + self.registration(PASSWORD + "x") + [
            "key return", "message The two passwords differ",
            "page Registration and Administration Options", "key alt+f", f"type {PASSWORD}",
            self.picture("wizard-100-registration"), "key return",
            "page Base Directory", "contains 202 base folder", "contains 1200 Step 2 of 7",
            f"type {s['BaseDirectory']}", self.picture("wizard-200-base-directory"),
            "key alt+b", "page Registration and Administration Options", "expect 101 Ann Smith",
            "expect 108 smtp.example.com", "key return",
            "page Base Directory", f"expect 201 {s['BaseDirectory']}", "key return",
            "page Installation Directory", f"type {s['InstallationDirectory']}",
            self.picture("wizard-200-installation-directory"), "key return",
            "page Kavrel Root Directory", f"type {s['RootDirectory']}",
            self.picture("wizard-200-root-directory"), "key return",
            "page Mail Utility Directory", f"type {s['MailerDirectory']}",
            self.picture("wizard-200-mailer-directory"), "key return",
            "page Image URL", "fill 201 h 150", "key return",
            'message ImageUrl (the entry "Image URL") is 150 bytes long; the field is 150 bytes wide and holds '
            "at most 149",
            "page Image URL", f"type {s['ImageUrl']}", self.picture("wizard-200-image-url"), "key return",
            "page Select Web Server", "checked 208", "key alt+m", "checked 204",
            self.picture("wizard-12030-web-server"),
            # back from the last page and forth again: the choice stays
            "key alt+b", "page Image URL", f"expect 201 {s['ImageUrl']}", "key return",
            "page Select Web Server", "checked 204", "key return",
            "message Kavrel is installed"] + self.finish_page() + ["exit 0"]
        report = self.drive(steps)
        self.keep_pictures()
        # The box at the end tells how to let the chosen server run kavrelrun.exe.
        self.assertIn("To serve Kavrel with Microsoft Internet Information Server", report)
        self.assertIn(self.programs + "\\kavrelrun.exe", report)

        site = {name: data for name, data in files_below(self.unix).items()
                if name.startswith(("www", "kavrel"))}
        # IIS was chosen: its web.config in the installation folder maps the entry to kavrelrun.exe.
        web_config = site.pop(os.path.join("www", "cgi-bin", "web.config"), None)
        self.assertIsNotNone(web_config, sorted(site))
        self.assertIn(b'modules="CgiModule"', web_config)
        self.assertIn((self.programs + "\\kavrelrun.exe&quot;").encode(), web_config)
        self.assertIn("appcmd.exe set config /section:isapiCgiRestriction", report)
        summary = site.get(os.path.join("kavrel", "install-summary.txt"))
        self.assertIsNotNone(summary, sorted(site))
        today = datetime.datetime.now(datetime.timezone.utc).date()
        self.assertIn(summary, [expected_summary(s, d) for d in (today, today - datetime.timedelta(days=1))])
        expected = expected_installation(s, ARGS.product, summary)
        self.assertEqual(sorted(site), sorted(expected))
        for name in expected:
            self.assertEqual(site[name], expected[name], name)
        programs = files_below(os.path.join(self.unix, "programs"))
        self.assertIn("kavrelrun.exe", programs)
        self.assertIn("RootDirectory = " + s["RootDirectory"], programs["installed.ini"].decode())
        self.assertTrue(wine_prefix.uninstall_entry_exists(ARGS.wine_run), "the uninstall entry is there")

    def test_leaving_the_wizard_leaves_nothing(self):
        to_single_entry = self.package_pages() + [
                           "page Registration and Administration Options", "key alt+w", f"type {PASSWORD}",
                           "key alt+f", f"type {PASSWORD}", "key return", "page Base Directory"]
        to_web_server = to_single_entry + [
            "key return", "page Installation Directory", f"type {self.root}\\www\\cgi-bin", "key return",
            "page Kavrel Root Directory", f"type {self.root}\\kavrel", "key return",
            "page Mail Utility Directory", "key return", "page Image URL", "key return", "page Select Web Server"]
        # (how, the steps, whether the program folder is one of the user's, with files of their own)
        cases = [
            ("Escape on the first page", self.package_pages() + [
                "page Registration and Administration Options", "type Ann", "key escape"], False),
            ("the Cancel button, reached by Tab from the entry", to_single_entry + ["key tab", "key tab",
                                                                                   "key space"], True),
            ("the close box (Alt+F4) on the last page", to_web_server + ["key alt+f4"], True),
        ]
        for way, steps, users_folder in cases:
            with self.subTest(way=way):
                shutil.rmtree(os.path.join(self.unix, "programs"), ignore_errors=True)
                if users_folder:
                    for name in (os.path.join("product", "mydocs", "thesis.txt"), "notes.txt"):
                        write(os.path.join(self.unix, "programs", name), "the user's own\r\n")
                before = self.left()
                self.drive(steps + ["exit 4"])
                self.assertEqual(self.left(), before, way)
                self.assertFalse(wine_prefix.uninstall_entry_exists(ARGS.wine_run), "no uninstall entry")

    def silent_installation(self):
        settings = installation_settings(self.root, windows_join)
        write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + ini(settings, "\r\n"))
        write(os.path.join(self.unix, "password.txt"), PASSWORD + "\r\n")
        status, out, err = wine(ARGS.setup, "/S", f"/INI={self.root}\\settings.ini",
                                f"/PASSWORDFILE={self.root}\\password.txt", f"/D={self.programs}")
        self.assertEqual(status, 0, out + err)
        return settings

    def test_a_later_wizard_starts_from_the_installed_settings_and_leaves_them_when_cancelled(self):
        settings = self.silent_installation()
        before = files_below(self.unix)
        self.drive(self.package_pages() + [
            "page Registration and Administration Options", f"expect 101 {settings['UserName']}",
            f"expect 102 {settings['Company']}", f"expect 108 {settings['SmtpServer']}", "expect 106 ", "expect 107 ",
            "key alt+w", f"type {PASSWORD}", "key alt+f", f"type {PASSWORD}", "key return",
            "page Base Directory", f"expect 201 {settings['BaseDirectory']}", "key escape", "exit 4"])
        # The programs it replaced have their bytes back; nothing else changed.
        after = files_below(self.unix)
        for name in ("steps.txt", "setup-log.txt"):
            after.pop(name, None)
        self.assertEqual(after, before)
        self.assertTrue(wine_prefix.uninstall_entry_exists(ARGS.wine_run))

    def test_the_uninstaller_asks_before_it_removes_anything(self):
        self.silent_installation()
        before = files_below(self.unix)
        uninstaller = f'"{self.programs}\\uninstall.exe"'
        window = f"window Kavrel {ARGS.version} Uninstall"
        self.drive([window, "wait 1 &Uninstall", "key escape"], program=uninstaller)
        after = files_below(self.unix)
        for name in ("steps.txt", "setup-log.txt"):
            after.pop(name, None)
        self.assertEqual(after, before, "nothing was removed")
        self.drive([window, "wait 1 &Uninstall", "key return", "wait 1 &Close", "key return"], program=uninstaller)
        self.assertFalse(os.path.exists(os.path.join(self.unix, "programs", "kavrelrun.exe")))


if __name__ == "__main__":
    rest = parse(required=("--setup", "--driver", "--wine-run", "--product", "--build", "--pictures", "--version"))
    # Programs named without a folder (reg) must run in the build tree's prefix too.
    os.environ.setdefault("KAVREL_WINEPREFIX", os.path.join(os.path.abspath(ARGS.build), "wineprefix"))
    with Display() as display:
        DISPLAY = display
        passed = run_tests(rest)
    sys.exit(0 if passed else 1)
