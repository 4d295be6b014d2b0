"""KavrelSetup.exe run under Wine as an administrator runs it unattended (/S, /INI=, /PASSWORDFILE=,
/D=), and its uninstaller. SetupExePackage is the fixture: a folder C:\\NAME of the prefix per test."""

import datetime
import os
import shutil
import time

from support import wine_prefix
from support.command_line import ARGS
from support.expected_installation import PASSWORD, ini, installation_settings, windows_join
from support.file_snapshot import files_below as tree, write
from support.wine_prefix import UNINSTALL_VIEWS


def wine(*args, timeout=120, cwd=None):
    return wine_prefix.run(ARGS.wine_run, *args, timeout=timeout, cwd=cwd)


def uninstall_entry():
    return wine_prefix.uninstall_entry(ARGS.wine_run)


def uninstall_entry_exists():
    return wine_prefix.uninstall_entry_exists(ARGS.wine_run)


def prefix_drive():
    return wine_prefix.drive_c(ARGS.build)


class SetupExePackage:
    """A unittest.TestCase's fixture: one folder C:\\NAME of the prefix per test (settings,
    password, programs and site in it), and no uninstall entry left from an earlier run."""

    def setUp(self):
        wine("cmd", "/c", "rem", timeout=300)  # makes the prefix on first use
        self.name = f"kavrel-package-{os.getpid()}-{self._testMethodName}"[:60]
        self.unix = os.path.join(prefix_drive(), self.name)
        self.addCleanup(shutil.rmtree, self.unix, True)
        self.empty_folder()
        self.root = "C:\\" + self.name
        self.settings = installation_settings(self.root, windows_join)
        self.programs = self.root + "\\programs"
        for view in UNINSTALL_VIEWS:  # what an earlier run may have left in the prefix
            wine("reg", "delete", view, "/f")

    def empty_folder(self):
        """The test's folder with nothing but the password file."""
        shutil.rmtree(self.unix, ignore_errors=True)
        os.makedirs(self.unix)
        write(os.path.join(self.unix, "password.txt"), PASSWORD + "\r\n")

    def unix_path(self, windows_path):
        return os.path.join(prefix_drive(), *windows_path[3:].split("\\"))

    def install(self, settings=None, extra=(), settings_text=None, programs=None, cwd=None):
        """Runs the package silently from cwd (the test's folder C:\\NAME unless given):
        (status, standard output, standard error, the days the summary may be dated)."""
        settings = self.settings if settings is None else settings
        if settings_text is None:
            settings_text = "[Settings]\r\n" + ini(settings, "\r\n")
        write(os.path.join(self.unix, "settings.ini"), settings_text)
        before = datetime.datetime.now(datetime.timezone.utc).date()
        status, out, err = wine(ARGS.setup, "/S", f"/INI={self.root}\\settings.ini",
                                f"/PASSWORDFILE={self.root}\\password.txt", *extra,
                                f"/D={programs or self.programs}", cwd=cwd or self.unix)
        after = datetime.datetime.now(datetime.timezone.utc).date()
        self.assertNotIn(PASSWORD, out + err)
        return status, out, err, {before, after}

    def site(self):
        files = tree(self.unix)
        return {name: data for name, data in files.items()
                if name not in ("settings.ini", "password.txt") and not name.startswith("programs" + os.sep)}

    def uninstall(self, programs="programs", extra=()):
        status, out, err = wine(os.path.join(self.unix, programs, "uninstall.exe"), "/S", *extra)
        self.assertEqual(status, 0, out + err)
        # The uninstaller runs on from a copy of itself; its last step removes the uninstall entry.
        deadline = time.time() + 120
        while uninstall_entry_exists():
            self.assertLess(time.time(), deadline, "the uninstaller did not finish")
            time.sleep(0.2)
