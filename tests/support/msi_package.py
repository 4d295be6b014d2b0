"""KavrelSetup.msi run under Wine as an administrator runs it (msiexec /qn, properties, /l*v for the
log), and what the tests read back: the package's tables and properties, the product's entry among
the installed programs. MsiPackage is the fixture: a folder C:\\NAME of the prefix per test."""

import datetime
import os
import re
import shutil
import subprocess

from support import wine_prefix
from support.command_line import ARGS
from support.expected_installation import PASSWORD, installation_settings, windows_join
from support.file_snapshot import files_below as tree, read, write

# msiexec's exit status when it installed (or removed), and when an action ended it.
INSTALLED = 0
FAILED = 1603
# The bits of a custom action's type: run from the script, as a rollback or a commit action, and
# as the system rather than the user.
IN_SCRIPT, ROLLBACK, COMMIT, NO_IMPERSONATE = 0x400, 0x100, 0x200, 0x800


def wine(*args, timeout=300, cwd=None):
    return wine_prefix.run(ARGS.wine_run, *args, timeout=timeout, cwd=cwd)


def prefix_drive():
    return wine_prefix.drive_c(ARGS.build)


def windows_path(unix_path):
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def package_property(package, name):
    table = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True, check=True).stdout
    for line in table.decode().splitlines():
        key, _, value = line.partition("\t")
        if key == name:
            return value
    raise KeyError(name)


def table(package, name):
    """A table of the package as rows of {column: value}, as msiinfo exports it."""
    lines = subprocess.run(["msiinfo", "export", package, name], capture_output=True, check=True).stdout.decode()
    header, _types, _key, *rows = lines.splitlines()
    columns = header.split("\t")
    return [dict(zip(columns, row.split("\t"))) for row in rows]


def registration(product_code):
    """The product's entry among the installed programs, in the registry's 64-bit or 32-bit view
    (reg.exe started by Wine sees only one of them unless told): its values, or None."""
    key = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_code
    for view in ("/reg:64", "/reg:32"):
        status, out, _ = wine("reg", "query", key, view)
        if status == 0:
            return {m.group(1): m.group(2).strip() for m in re.finditer(r"^[ \t]+(\w+)[ \t]+REG_\w+[ \t]*(.*)$", out, re.M)}
    return None


def properties_of(settings):
    return {key.upper(): value for key, value in settings.items()}


class MsiPackage:
    """A unittest.TestCase's fixture: one folder C:\\NAME of the prefix per test (settings,
    password, programs and site), one beside it for the batch files and logs, and every
    registration of the packages() removed when the test ends."""

    def setUp(self):
        wine("cmd", "/c", "rem")  # makes the prefix on first use
        self.name = f"kavrel-msi-{os.getpid()}-{self._testMethodName}"[:60]
        self.unix = os.path.join(prefix_drive(), self.name)
        self.runs = self.unix + "-runs"
        for folder in (self.unix, self.runs):
            shutil.rmtree(folder, ignore_errors=True)
            self.addCleanup(shutil.rmtree, folder, True)
        os.makedirs(self.runs)
        self.root = "C:\\" + self.name
        self.settings = installation_settings(self.root, windows_join)
        self.programs = self.root + "\\programs"
        self.empty_folder()
        self.runCount = 0
        self.addCleanup(self.remove_every_registration)

    def packages(self):
        """The packages a test may have installed, whose registrations go when it ends."""
        return [ARGS.package]

    def empty_folder(self):
        shutil.rmtree(self.unix, ignore_errors=True)
        os.makedirs(self.unix)
        write(os.path.join(self.unix, "password.txt"), PASSWORD + "\r\n")

    def remove_every_registration(self):
        for package in self.packages():
            if registration(package_property(package, "ProductCode")):
                self.msiexec("/x", package, {})

    def msiexec(self, action, package, properties):
        """msiexec ACTION PACKAGE /qn PROPERTIES /l*v LOG, from a batch file that says its real exit
        status (Wine hands Unix only the low byte; "start /wait" would split values at blanks);
        returns (status, log)."""
        self.runCount += 1
        log = f"C:\\{self.name}-runs\\log-{self.runCount}.txt"
        values = " ".join(f'{name}="{value}"' for name, value in properties.items())
        batch = (f'@echo off\r\nmsiexec {action} "{windows_path(package)}" /qn {values} /l*v "{log}"\r\n'
                 "echo msiexec-exit=%ERRORLEVEL%\r\n")
        write(os.path.join(self.runs, "run.bat"), batch)
        _, out, err = wine("cmd", "/c", f"C:\\{self.name}-runs\\run.bat", timeout=600)
        found = re.search(r"msiexec-exit=(\d+)", out)
        self.assertIsNotNone(found, out + err)
        log_bytes = read(os.path.join(self.runs, f"log-{self.runCount}.txt"))
        text = log_bytes.decode("utf-16") if log_bytes[:2] == b"\xff\xfe" else log_bytes.decode(errors="replace")
        self.assertNotIn(PASSWORD, text, "the log never holds the password")
        return int(found.group(1)), text

    def install(self, properties=None, package=None, programs=None):
        """msiexec /i with the test's settings as properties (or those given), its password file
        and program folder: (status, log, the days the summary may be dated)."""
        properties = properties_of(self.settings) if properties is None else properties
        given = {"PROGRAMFOLDER": (programs or self.programs) + "\\",
                 "PASSWORDFILE": self.root + "\\password.txt", **properties}
        before = datetime.datetime.now(datetime.timezone.utc).date()
        status, log = self.msiexec("/i", package or ARGS.package, {k: v for k, v in given.items() if v is not None})
        after = datetime.datetime.now(datetime.timezone.utc).date()
        return status, log, {before, after}

    def site(self):
        return {name: data for name, data in tree(self.unix).items()
                if name not in ("settings.ini", "password.txt") and not name.startswith("programs" + os.sep)}

    def assert_registered(self, package):
        entry = registration(package_property(package, "ProductCode"))
        self.assertIsNotNone(entry, "an entry among the installed programs")
        self.assertEqual(entry.get("InstallLocation"), self.programs + "\\")
        self.assertEqual(entry.get("DisplayName"), "Kavrel")
        self.assertEqual(entry.get("Publisher"), package_property(package, "Manufacturer"))
        self.assertEqual(entry.get("DisplayVersion"), package_property(package, "ProductVersion"))

    def failing_at_the_end(self):
        """The package with one more action at the end of the script, which fails once Kavrel is
        installed."""
        failing = os.path.join(self.runs, "failing-at-the-end.msi")
        shutil.copy(ARGS.package, failing)
        for query in ("INSERT INTO CustomAction (Action, Type, Source, Target) "
                      "VALUES ('FailAtTheEnd', 1058, 'TARGETDIR', 'cmd.exe /c exit 1')",
                      "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('FailAtTheEnd', '', 6595)"):
            subprocess.run(["msibuild", failing, "-q", query], check=True)
        return failing
