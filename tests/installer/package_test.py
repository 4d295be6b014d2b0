"""KavrelSetup.exe under Wine, as an administrator runs it unattended: /S with a settings file
installs into a folder of the Wine prefix (every file checked against bytes worked out here,
independently of the library, and against kavrel-install's installation of the same settings);
bad settings and a failing export end it with its message, a non-zero exit status and nothing
left behind; the uninstaller removes the programs and the placed scripts and keeps the
configuration, its numbered backups and the password file."""

import argparse
import datetime
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
import host_cli_test as rules  # noqa: E402  the installation's expected bytes

ARGS = None
PASSWORD = "s3cret webmaster"


def wine(*args, timeout=120):
    done = subprocess.run([ARGS.wine_run, *args], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def uninstall_entry_exists():
    """The package's entry among the installed programs (a 32-bit installer's entry lives in the
    32-bit view of a 64-bit prefix, which Wine's reg.exe reaches only by the redirected name)."""
    key = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
    views = ["HKLM\\" + key, "HKLM\\" + key.replace("Software\\", "Software\\Wow6432Node\\")]
    return any(wine("reg", "query", view)[0] == 0 for view in views)


def prefix_drive():
    return os.path.join(os.environ.get("KAVREL_WINEPREFIX") or os.path.join(ARGS.build, "wineprefix"), "drive_c")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tree(root):
    """Every file below root by relative path, with its bytes."""
    return {name: data for name, data in rules.snapshot(root).items() if data is not None}


def expected_installation(settings, product, summary):
    """The files of an installation with settings (Windows paths), keyed by their path relative to
    the common root C:\\NAME, given the summary that was written (its date is the day's)."""
    config_path = settings["RootDirectory"] + "\\kavrel.cfg"
    header = ("# Installed by kavrel-install: the configuration of this installation.\n"
              f"$main::kavrel_config = '{rules.slashes(config_path)}';\n").encode()
    files = {}
    for name in sorted(os.listdir(os.path.join(product, "cgi-bin"))):
        files[os.path.join("www", "cgi-bin", name)] = header + read(os.path.join(product, "cgi-bin", name))
    main = settings["InstallationDirectory"] + "\\main.pl"
    files[os.path.join("www", "cgi-bin", "KavrelB.pl")] = f'do "{rules.drive_strip(rules.slashes(main))}"'.encode()
    files[os.path.join("kavrel", "kavrel.cfg")] = rules.expected_config(read(os.path.join(product, "kavrel.cfg.in")),
                                                                        settings)
    files[os.path.join("kavrel", "kavrel.pwd")] = PASSWORD.encode()
    files[os.path.join("kavrel", "install-summary.txt")] = summary
    return files


class Package(unittest.TestCase):
    """One folder C:\\NAME of the prefix per test: settings, password, programs and site in it."""

    def setUp(self):
        wine("cmd", "/c", "rem", timeout=300)  # makes the prefix on first use
        self.name = f"kavrel-package-{os.getpid()}-{self._testMethodName}"[:60]
        self.unix = os.path.join(prefix_drive(), self.name)
        shutil.rmtree(self.unix, ignore_errors=True)
        os.makedirs(self.unix)
        self.addCleanup(shutil.rmtree, self.unix, True)
        self.root = "C:\\" + self.name
        self.settings = rules.installation_settings(self.root, lambda *parts: "\\".join(parts))
        self.programs = self.root + "\\programs"
        rules.write(os.path.join(self.unix, "password.txt"), PASSWORD + "\r\n")

    def unix_path(self, windows_path):
        return os.path.join(prefix_drive(), *windows_path[3:].split("\\"))

    def install(self, settings=None, extra=()):
        settings = self.settings if settings is None else settings
        rules.write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + rules.ini(settings, "\r\n"))
        before = datetime.datetime.now(datetime.timezone.utc).date()
        status, out, err = wine(ARGS.setup, "/S", f"/INI={self.root}\\settings.ini",
                                f"/PASSWORDFILE={self.root}\\password.txt", *extra, f"/D={self.programs}")
        after = datetime.datetime.now(datetime.timezone.utc).date()
        self.assertNotIn(PASSWORD, out + err)
        return status, out, err, {before, after}

    def site(self):
        files = tree(self.unix)
        return {name: data for name, data in files.items()
                if name not in ("settings.ini", "password.txt") and not name.startswith("programs" + os.sep)}

    def assert_only_inputs_left(self):
        self.assertEqual(sorted(rules.snapshot(self.unix)), ["password.txt", "settings.ini"])

    def test_silent_installation_places_every_file(self):
        status, out, err, dates = self.install()
        self.assertEqual(status, 0, out + err)
        self.assertIn("Kavrel is installed:", out)
        site = self.site()
        summary = site.get(os.path.join("kavrel", "install-summary.txt"))
        self.assertIn(summary, [rules.expected_summary(self.settings, d) for d in dates])
        expected = expected_installation(self.settings, ARGS.product, summary)
        self.assertEqual(sorted(site), sorted(expected))
        for name in expected:
            self.assertEqual(site[name], expected[name], name)

        programs = tree(os.path.join(self.unix, "programs"))
        for program in ("kavrelrun.exe", "kavrelsetup.dll", "kavrel-install.exe"):
            self.assertEqual(programs[program], read(os.path.join(ARGS.bin, program)), program)
        for name, data in tree(ARGS.product).items():
            self.assertEqual(programs[os.path.join("product", name)], data, name)
        self.assertIn("uninstall.exe", programs)
        self.assertTrue(uninstall_entry_exists())
        self.assertIn("InstallationDirectory=" + self.settings["InstallationDirectory"],
                      programs["installed.ini"].decode())

        # The Windows command-line host, given the same settings and the package's own product,
        # installs the same bytes.
        host_site = os.path.join(self.unix, "by-host")
        host_settings = rules.installation_settings(self.root + "\\by-host", lambda *parts: "\\".join(parts))
        rules.write(os.path.join(host_site, "settings.ini"), "[Settings]\r\n" + rules.ini(host_settings, "\r\n"))
        status, out, err = wine(os.path.join(self.unix, "programs", "kavrel-install.exe"), "--product",
                                self.programs + "\\product", "--settings", self.root + "\\by-host\\settings.ini",
                                "--password-file", self.root + "\\password.txt")
        self.assertEqual(status, 0, out + err)
        by_host = {name: data.replace((self.root + "\\by-host").encode(), self.root.encode())
                   .replace(rules.slashes(self.root + "\\by-host").encode(), rules.slashes(self.root).encode())
                   .replace(rules.drive_strip(rules.slashes(self.root + "\\by-host")).encode(),
                            rules.drive_strip(rules.slashes(self.root)).encode())
                   for name, data in tree(host_site).items() if name != "settings.ini"}
        self.assertEqual(by_host, site)

    def test_refused_settings_leave_nothing(self):
        cases = [
            ("UserName is 100 bytes long; the field is 100 bytes wide and holds at most 99",
             {**self.settings, "UserName": "u" * 100}),
            ("ImageUrl (" + self.root + "\\settings.ini) is 150 bytes long; the field is 150 bytes wide",
             {**self.settings, "ImageUrl": "h" * 150}),
            ("RootDirectory is required", {k: v for k, v in self.settings.items() if k != "RootDirectory"}),
        ]
        for message, settings in cases:
            with self.subTest(message=message):
                status, out, err, _ = self.install(settings)
                self.assertEqual(status, 2, out + err)
                self.assertIn(message.replace("UserName is", "UserName (" + self.root + "\\settings.ini) is"), err)
                self.assert_only_inputs_left()

    def test_bad_command_lines(self):
        for args, message in (([], "no settings file: give /INI=FILE"),
                              ([f"/INI={self.root}\\settings.ini"], "no password: give /PASSWORDFILE=FILE"),
                              ([f"/INI={self.root}\\none.ini", "/PASSWORDFILE=x"], "cannot read the settings file")):
            with self.subTest(args=args):
                rules.write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + rules.ini(self.settings, "\r\n"))
                status, out, err = wine(ARGS.setup, "/S", *args, f"/D={self.programs}")
                self.assertEqual(status, 2, out + err)
                self.assertIn(message, err)
                self.assert_only_inputs_left()

    def test_a_failing_export_stops_it_with_its_message(self):
        # A folder where the configuration goes: the library cannot write it.
        os.makedirs(os.path.join(self.unix, "kavrel", "kavrel.cfg"))
        status, out, err, _ = self.install()
        self.assertEqual(status, 1, out + err)
        self.assertRegex(err, r"step failed: built the configuration .*kavrel\.cfg from .*: "
                              r"KaBuildConfigFile returned -?\d+")
        self.assertIn("placed the script main.pl", out, "the steps before it ran")
        # What this run placed is gone again, the programs too; the folder in the way stays.
        self.assertEqual(sorted(rules.snapshot(self.unix)),
                         ["kavrel", os.path.join("kavrel", "kavrel.cfg"), "password.txt", "settings.ini"])

    def uninstall(self):
        status, out, err = wine(os.path.join(self.unix, "programs", "uninstall.exe"), "/S")
        self.assertEqual(status, 0, out + err)
        # The uninstaller runs on from a copy of itself, which removes the original when done.
        deadline = time.time() + 60
        while os.path.exists(os.path.join(self.unix, "programs", "uninstall.exe")) and time.time() < deadline:
            time.sleep(0.2)
        time.sleep(1)

    def test_uninstaller_keeps_the_users_data(self):
        for _ in range(3):  # installing again keeps the configuration before as a numbered backup
            status, out, err, _ = self.install()
            self.assertEqual(status, 0, out + err)
        kept = {name: data for name, data in self.site().items()
                if name.startswith("kavrel" + os.sep) and not name.endswith("install-summary.txt")}
        self.assertGreaterEqual(len(kept), 4, sorted(kept))  # configuration, password, two backups
        self.uninstall()
        self.assertEqual(self.site(), kept)
        self.assertFalse(os.path.exists(os.path.join(self.unix, "programs")))
        self.assertFalse(os.path.exists(os.path.join(self.unix, "www", "cgi-bin")))
        self.assertFalse(uninstall_entry_exists(), "the uninstall entry is gone")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--product", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--build", required=True)
    ARGS, rest = parser.parse_known_args()
    # Programs named without a folder (reg) must run in the build tree's prefix too.
    os.environ.setdefault("KAVREL_WINEPREFIX", os.path.join(os.path.abspath(ARGS.build), "wineprefix"))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
