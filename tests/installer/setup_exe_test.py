"""KavrelSetup.exe under Wine, as an administrator runs it unattended: /S with a settings file
installs into a folder of the Wine prefix (every file checked against bytes worked out here,
independently of the library, and against kavrel-install's installation of the same settings
file, relative folders included); settings and password files that kavrel-install refuses are
refused with its own messages before anything is written; a password of any length is stored
whole; a step that fails takes back exactly what the run wrote (an upgrade's old files come back,
a folder that was there keeps everything in it); the uninstaller removes what the installations
recorded and keeps the configuration, its numbered backups, the password file and whatever else
the folders held."""

import contextlib
import os
import re
import shutil
import subprocess
import time
import unittest

from support.command_line import ARGS, main
from support.expected_installation import (PASSWORD, expected_installation, expected_summary, ini,
                                           installation_settings, relocated, windows_join)
from support.file_snapshot import files_below as tree, read, snapshot, write
from support.setup_exe_package import SetupExePackage, prefix_drive, uninstall_entry, uninstall_entry_exists, wine


class Package(SetupExePackage, unittest.TestCase):
    """KavrelSetup.exe, each test in a folder C:\\NAME of its own."""

    def assert_only_inputs_left(self):
        self.assertEqual(sorted(snapshot(self.unix)), ["password.txt", "settings.ini"])

    @contextlib.contextmanager
    def held_open(self, windows_path):
        """windows_path (made when missing) held open by another program, which lets others only read it."""
        mark_name = self.name + "-held"
        mark = os.path.join(prefix_drive(), mark_name)
        holder = subprocess.Popen([ARGS.wine_run, ARGS.holder, windows_path, "C:\\" + mark_name],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 120
            while not os.path.exists(mark):  # renamed into place once the file is open
                self.assertIsNone(holder.poll(), "the file holder ended before it held " + windows_path)
                self.assertLess(time.time(), deadline, "the file holder did not start")
                time.sleep(0.1)
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=120)
            if os.path.exists(mark):
                os.remove(mark)

    def user_files(self, folder):
        """A folder of the user's (below the test's folder) with files of their own, one of them
        with the name of a program the package writes."""
        files = {os.path.join("product", "mydocs", "thesis.txt"): b"three years of work\r\n",
                 "notes.txt": b"my notes\r\n", "kavrelsetup.dll": b"the user's own file of that name"}
        for name, data in files.items():
            write(os.path.join(self.unix, folder, name), data)
        return files

    def test_silent_installation_places_every_file(self):
        status, out, err, dates = self.install()
        self.assertEqual(status, 0, out + err)
        self.assertIn("Kavrel is installed:", out)
        site = self.site()
        summary = site.get(os.path.join("kavrel", "install-summary.txt"))
        self.assertIn(summary, [expected_summary(self.settings, d) for d in dates])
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
        self.assertIn("InstallationDirectory = " + self.settings["InstallationDirectory"],
                      programs["installed.ini"].decode())

        # The Windows command-line host, given the same settings and the package's own product,
        # installs the same bytes.
        host_site = os.path.join(self.unix, "by-host")
        host_settings = installation_settings(self.root + "\\by-host", windows_join)
        write(os.path.join(host_site, "settings.ini"), "[Settings]\r\n" + ini(host_settings, "\r\n"))
        status, out, err = wine(os.path.join(self.unix, "programs", "kavrel-install.exe"), "--product",
                                self.programs + "\\product", "--settings", self.root + "\\by-host\\settings.ini",
                                "--password-file", self.root + "\\password.txt")
        self.assertEqual(status, 0, out + err)
        by_host = relocated({name: data for name, data in tree(host_site).items() if name != "settings.ini"},
                                  self.root + "\\by-host", self.root)
        self.assertEqual(by_host, site)

    def test_the_settings_file_is_taken_as_kavrel_install_takes_it(self):
        # Folders spelled as kavrel-install keeps them (made absolute by text alone, from where it
        # was started, "." and slashes kept); a value in double quotes (its blanks kept), one in
        # single quotes (kept), one with "="; blanks and tabs around keys and values, comments, a
        # byte order mark, LF alone and no [Settings] header. A
        # package that normalised the folders, took them from a current directory of its own or
        # read the file by other rules would write other bytes than kavrel-install started where
        # the package was.
        settings = {**self.settings, "BaseDirectory": "www", "InstallationDirectory": "www/cgi-bin",
                    "RootDirectory": ".\\kavrel", "MailerDirectory": "\\" + self.name + "\\blat",
                    "Company": '" Example Ltd "', "UserName": "'Ann Smith'",
                    "ImageUrl": "http://www.example.com/images?size=large"}
        lines = [f"{key}\t= {value}  " if n % 2 else f"  {key} =\t{value}"
                 for n, (key, value) in enumerate(settings.items())]
        text = ("\ufeff" + lines[0] + "\r\n; the settings of this site\r\n\r\n# with no [Settings] header\n"
                + "\r\n".join(lines[1:5]) + "\n" + "\n".join(lines[5:]) + "\r\n")
        for folder in ("by-package", "by-host"):
            os.makedirs(os.path.join(self.unix, folder))
        status, out, err, _ = self.install(settings_text=text, cwd=os.path.join(self.unix, "by-package"))
        self.assertEqual(status, 0, out + err)
        self.assertIn(f"placed the script main.pl as {self.root}\\by-package\\www/cgi-bin\\main.pl", out)
        by_package = tree(os.path.join(self.unix, "by-package"))
        self.assertEqual(sorted(by_package), sorted(os.path.join(*name.split("/")) for name in (
            "www/cgi-bin/admin.pl", "www/cgi-bin/kavrel.cgi", "www/cgi-bin/main.pl", "www/cgi-bin/KavrelB.pl",
            "kavrel/kavrel.cfg", "kavrel/kavrel.pwd", "kavrel/install-summary.txt")))
        summary = by_package[os.path.join("kavrel", "install-summary.txt")]
        for row in ("Company                  :  Example Ltd \r\n", "User Name                : 'Ann Smith'\r\n",
                    "Image URL                : http://www.example.com/images?size=large\r\n"):
            self.assertIn(row.encode(), summary)

        # The settings it keeps are a settings file for the next installation, with the same values.
        status, out, err = wine(ARGS.setup, "/S", f"/INI={self.programs}\\installed.ini",
                                f"/PASSWORDFILE={self.root}\\password.txt", f"/D={self.programs}",
                                cwd=os.path.join(self.unix, "by-package"))
        self.assertEqual(status, 0, out + err)
        again = tree(os.path.join(self.unix, "by-package"))
        self.assertIn(os.path.join("kavrel", "kavrel.cfg.0"), again, "the configuration before is kept")
        del again[os.path.join("kavrel", "kavrel.cfg.0")]
        self.assertEqual(again, by_package)

        status, out, err = wine(os.path.join(self.unix, "programs", "kavrel-install.exe"), "--product",
                                self.programs + "\\product", "--settings", self.root + "\\settings.ini",
                                "--password-file", self.root + "\\password.txt",
                                cwd=os.path.join(self.unix, "by-host"))
        self.assertEqual(status, 0, out + err)
        self.assertEqual(relocated(tree(os.path.join(self.unix, "by-host")), self.root + "\\by-host",
                                         self.root + "\\by-package"), by_package)

    def test_settings_that_kavrel_install_refuses_are_refused_before_anything_is_written(self):
        settings = self.settings
        text = "[Settings]\r\n" + ini(settings, "\r\n")
        after_the_last = len(settings) + 2  # the line after [Settings] and every setting

        def origin(key):
            return f"{self.root}\\settings.ini line {list(settings).index(key) + 2}"

        def a_file(*parts):
            return lambda: write(os.path.join(self.unix, *parts), "in the way\r\n")

        def a_folder(*parts):
            return lambda: os.makedirs(os.path.join(self.unix, *parts))

        def a_password(text):
            return lambda: write(os.path.join(self.unix, "password.txt"), text)

        too_far = "b" * 250
        # (what, settings or settings file text, what the test's folder holds besides, the message)
        cases = [
            ("an unknown key", text + "Compnay = X\r\n", None,
             f'{self.root}\\settings.ini line {after_the_last}: unknown setting "Compnay"'),
            ("a repeated key", text + "Company = Other Ltd\r\n", None,
             f"{self.root}\\settings.ini line {after_the_last}: Company is already set at {origin('Company')}"),
            ("a value too long", {**settings, "UserName": "u" * 100}, None,
             f"UserName ({origin('UserName')}) is 100 bytes long; the field is 100 bytes wide and holds at most 99"),
            ("another value too long", {**settings, "ImageUrl": "h" * 150}, None,
             f"ImageUrl ({origin('ImageUrl')}) is 150 bytes long; the field is 150 bytes wide and holds at most 149"),
            ("a relative folder too long once taken from the start directory",
             {**settings, "BaseDirectory": too_far}, None,
             f"BaseDirectory ({origin('BaseDirectory')}) is {len(self.root) + 1 + len(too_far)} bytes long as the "
             f"absolute path {self.root}\\{too_far}; the field is 255 bytes wide"),
            ("a control character", {**settings, "Company": "Example\tLtd"}, None,
             f"Company ({origin('Company')}) holds a control character"),
            ("a quote in RootDirectory", {**settings, "RootDirectory": self.root + "\\Ann's kavrel"}, None,
             f"RootDirectory ({origin('RootDirectory')}) holds a single quote, which the scripts cannot load"),
            ("a Windows device name", {**settings, "InstallationDirectory": self.root + "\\www\\NUL"}, None,
             f"InstallationDirectory ({origin('InstallationDirectory')}) is {self.root}\\www\\NUL: the name \"NUL\" "
             "is a Windows device name"),
            ("a RootDirectory that would end the scripts' header and run a command",
             {**settings, "RootDirectory": "C:\\n3\\r';system('echo PWNED');'"}, None,
             f"RootDirectory ({origin('RootDirectory')}) holds a single quote, which the scripts cannot load"),
            ("a key repeated in quotes", text + 'UserName = "Other Name"\r\n', None,
             f"{self.root}\\settings.ini line {after_the_last}: UserName is already set at {origin('UserName')}"),
            ("another section", text + "[Other]\r\nCompany = X\r\n", None,
             f"{self.root}\\settings.ini line {after_the_last}: unknown section [Other] (only [Settings] is known)"),
            ("a password of two lines", settings, a_password(PASSWORD + "\r\nsecond line\r\n"),
             "the password holds a line break"),
            ("a password file with a bare CR inside", settings, a_password(PASSWORD + "\rx"),
             "the password holds a line break"),
            ("an empty password file", settings, a_password(""), "the password is empty"),
            ("a missing password file", settings, lambda: os.remove(os.path.join(self.unix, "password.txt")),
             f"cannot read the password file {self.root}\\password.txt"),
            ("a missing RootDirectory", {k: v for k, v in settings.items() if k != "RootDirectory"}, None,
             "RootDirectory is required"),
            ("a folder whose parent is a file", {**settings, "RootDirectory": self.root + "\\afile\\kavrel"},
             a_file("afile"),
             f"cannot make the folder {self.root}\\afile\\kavrel: {self.root}\\afile is a file, not a folder"),
            ("a relative folder whose parent is a file", {**settings, "RootDirectory": "afile\\kavrel"},
             a_file("afile"),
             f"cannot make the folder {self.root}\\afile\\kavrel: {self.root}\\afile is a file, not a folder"),
            ("a folder where a file goes", settings, a_folder("kavrel", "kavrel.cfg"),
             f"cannot write {self.root}\\kavrel\\kavrel.cfg: something that is not a file has that name"),
        ]
        for what, given, obstacle, message in cases:
            with self.subTest(what):
                self.empty_folder()
                if obstacle:
                    obstacle()
                given_text = given if isinstance(given, str) else "[Settings]\r\n" + ini(given, "\r\n")
                write(os.path.join(self.unix, "settings.ini"), given_text)
                before = snapshot(self.unix)
                status, out, err, _ = self.install(settings_text=given_text)
                self.assertEqual(status, 2, out + err)
                lines = err.splitlines()
                self.assertTrue(any(line.startswith("kavrel-install: " + message) for line in lines), err)
                self.assertIn("kavrel-install: nothing was written", lines)
                self.assertIn("KavrelSetup: refused; nothing was written", lines)
                self.assertNotIn("installed the programs", out)
                # Neither the programs (/D=) nor any folder of the settings, nor anything else.
                self.assertFalse(os.path.exists(os.path.join(self.unix, "programs")))
                self.assertEqual(snapshot(self.unix), before)

    def test_the_usage_and_refused_options(self):
        status, out, err = wine(ARGS.setup, "/?", cwd=self.unix)
        self.assertEqual(status, 0, out + err)
        self.assertIn("Usage: KavrelSetup.exe [/S /INI=FILE /PASSWORDFILE=FILE] [/LOG=FILE] [/D=FOLDER]", out)
        self.assertIn("Exit status: 0 installed;", out)
        write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + ini(self.settings, "\r\n"))
        given = [f"/INI={self.root}\\settings.ini", f"/PASSWORDFILE={self.root}\\password.txt"]
        for args, message in (
                (["/S", *given, "/FORCE", f"/D={self.programs}"], "unknown option /FORCE"),
                (["/S", *given, "/ini"], "unknown option /ini"),
                (["/S", *given, "/D=programs"], "the program folder /D=programs is not an absolute path"),
                (["/S", *given, "/D=C:programs"], "the program folder /D=C:programs is not an absolute path"),
                (["/S", *given, f"/LOG={self.root}\\nofolder\\setup.log", f"/D={self.programs}"],
                 f"cannot write the log file {self.root}\\nofolder\\setup.log")):
            with self.subTest(args=args):
                status, out, err = wine(ARGS.setup, *args, cwd=self.unix)
                self.assertEqual(status, 2, out + err)
                self.assertIn("KavrelSetup: " + message, err)
                self.assert_only_inputs_left()

    def test_the_log_holds_what_the_installation_said(self):
        status, out, err, _ = self.install(extra=[f"/LOG={self.root}\\setup.log"])
        self.assertEqual(status, 0, out + err)
        with open(os.path.join(self.unix, "setup.log"), "rb") as f:
            log = f.read().decode()
        self.assertEqual(sorted(log.splitlines()), sorted((out + err).splitlines()))
        self.assertIn("Kavrel is installed:", log)
        self.assertNotIn(PASSWORD, log)
        # A refusal is logged too, relative to where it was started.
        write(os.path.join(self.unix, "password.txt"), "")
        status, out, err, _ = self.install(extra=["/LOG=refused.log"])
        self.assertEqual(status, 2, out + err)
        with open(os.path.join(self.unix, "refused.log"), "rb") as f:
            self.assertIn("kavrel-install: the password is empty", f.read().decode())

    def test_the_uninstall_entry_describes_the_installation(self):
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        entry = uninstall_entry()
        self.assertEqual(entry.get("DisplayVersion"), ARGS.version)
        self.assertEqual(entry.get("Publisher"), "Kavrel")
        self.assertEqual(entry.get("InstallLocation"), self.programs)
        self.assertEqual(entry.get("DisplayIcon"), self.programs + "\\uninstall.exe,0")
        # What the installations wrote, in KiB, rounded up.
        listed = sum(os.path.getsize(self.unix_path(line[5:])) for line in
                     read(os.path.join(self.unix, "programs", "installed-files.txt")).decode().splitlines()
                     if line.startswith("file ") and os.path.exists(self.unix_path(line[5:])))
        size = int(entry.get("EstimatedSize", "0"), 0)
        self.assertEqual(size, (listed + 1023) // 1024)
        # The programs are among those files: a list that missed them (or a size of nothing) is short.
        programs = sum(os.path.getsize(os.path.join(self.unix, "programs", name))
                       for name in ("kavrelrun.exe", "kavrelsetup.dll", "kavrel-install.exe", "uninstall.exe"))
        self.assertGreaterEqual(size * 1024, programs)

    def test_one_installation_upgraded_in_its_folder_and_never_a_second(self):
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        before = snapshot(self.unix)
        other = self.root + "\\other"
        status, out, err, _ = self.install(programs=other)
        self.assertEqual(status, 2, out + err)
        self.assertIn(f"KavrelSetup: Kavrel is already installed in {self.programs}: install into that folder to "
                      f"upgrade it (/D={self.programs}), or uninstall it first; nothing was written", err)
        self.assertEqual(snapshot(self.unix), before)
        self.assertEqual(uninstall_entry().get("InstallLocation"), self.programs)
        # The same folder, in another spelling, is the installation's upgrade.
        status, out, err, _ = self.install({**self.settings, "UserName": "New Name"}, programs=self.programs.upper(),
                                           extra=[f"/LOG={self.root}\\upgrade.log"])
        self.assertEqual(status, 0, out + err)
        self.assertIn(b"New Name", read(os.path.join(self.unix, "kavrel", "install-summary.txt")))
        self.assertIn(os.path.join("kavrel", "kavrel.cfg.0"), snapshot(self.unix))
        # The administrator learns where the configuration before went, on the console and in the log.
        kept = f"kept the previous configuration as {self.root}\\kavrel\\kavrel.cfg.0"
        self.assertIn(kept, out)
        self.assertIn(kept, read(os.path.join(self.unix, "upgrade.log")).decode())
        self.assertNotIn("kept the file", out, "the programs an upgrade replaces were the installation's own")
        self.uninstall()
        self.assertFalse(os.path.exists(os.path.join(self.unix, "programs")))

    def test_bad_command_lines(self):
        for args, message in (([], "no settings file: give /INI=FILE"),
                              ([f"/INI={self.root}\\settings.ini"], "no password: give /PASSWORDFILE=FILE"),
                              ([f"/INI={self.root}\\none.ini", "/PASSWORDFILE=x"], "cannot read the settings file")):
            with self.subTest(args=args):
                write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + ini(self.settings, "\r\n"))
                status, out, err = wine(ARGS.setup, "/S", *args, f"/D={self.programs}")
                self.assertEqual(status, 2, out + err)
                self.assertIn(message, err)
                self.assert_only_inputs_left()

    def test_a_password_of_any_length_is_stored_whole(self):
        # A string of the package holds 1023 bytes; kavrel-install reads the file itself.
        for length in (1023, 1024, 2001, 70000):
            with self.subTest(length=length):
                self.empty_folder()
                password = "".join(chr(ord("a") + n % 26) for n in range(length - 1)) + "!"
                write(os.path.join(self.unix, "password.txt"), password + "\r\n")
                status, out, err, _ = self.install()
                self.assertEqual(status, 0, out + err)
                self.assertEqual(read(os.path.join(self.unix, "kavrel", "kavrel.pwd")), password.encode())
                self.assertNotIn(password[:40], out + err)

    def test_a_failed_run_takes_back_exactly_what_it_wrote(self):
        # (what, the program folder /D=, the user's folder to fill first or None, what holds the
        # summary open or None, the exit status, a line of its standard error). Each time the
        # test's folder must be exactly as it was: the programs' files and folders go, a file the
        # user had where a program goes gets its bytes back, everything else stays.
        summary = self.root + "\\kavrel\\install-summary.txt"
        cases = [
            ("a step that fails once the programs are written", self.programs, None, summary, 1,
             "kavrel-install: step failed: wrote the installation summary " + summary),
            ("the same into a folder of the user's", self.root + "\\userdir", "userdir", summary, 1,
             "kavrel-install: nothing was installed; every file is as it was before"),
            ("a program folder where the configuration goes, which only the run can see",
             self.root + "\\kavrel\\kavrel.cfg", None, None, 2,
             f"kavrel-install: cannot write {self.root}\\kavrel\\kavrel.cfg: something that is not a file has "
             "that name"),
        ]
        for what, programs, user_folder, held, expected_status, message in cases:
            with self.subTest(what):
                self.empty_folder()
                write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + ini(self.settings, "\r\n"))
                if user_folder:
                    self.user_files(user_folder.replace("\\", os.sep))
                if held:
                    os.makedirs(os.path.dirname(self.unix_path(held)), exist_ok=True)
                with self.held_open(held) if held else contextlib.nullcontext():
                    before = snapshot(self.unix)
                    status, out, err, _ = self.install(programs=programs)
                    self.assertEqual(snapshot(self.unix), before)
                self.assertEqual(status, expected_status, out + err)
                self.assertIn("installed the programs into " + programs, out, "the programs were written")
                self.assertIn(message, err)
                self.assertFalse(uninstall_entry_exists())

    def test_a_failed_upgrade_puts_back_the_installation_before_it(self):
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        before = snapshot(self.unix)
        summary = self.root + "\\kavrel\\install-summary.txt"
        # Everything that goes into the files changes: settings, password.
        write(os.path.join(self.unix, "password.txt"), "another secret\r\n")
        with self.held_open(summary):
            status, out, err, _ = self.install({**self.settings, "UserName": "New Name", "Company": "New Ltd"})
        after = snapshot(self.unix)
        for changed in ("settings.ini", "password.txt"):
            del before[changed], after[changed]
        self.assertEqual(after[os.path.join("kavrel", "kavrel.pwd")], PASSWORD.encode())
        self.assertEqual(after, before)
        self.assertEqual(status, 1, out + err)
        self.assertIn("kavrel-install: step failed: wrote the installation summary " + summary, err)
        self.assertIn("kavrel-install: nothing was installed; every file is as it was before", err.splitlines())
        self.assertIn("stored the webmaster password in " + self.root + "\\kavrel\\kavrel.pwd", out)
        self.assertTrue(uninstall_entry_exists(), "the installation before is still registered")

    def test_a_package_ended_while_kavrel_install_runs_takes_it_along_and_is_put_back(self):
        # The package is ended (TerminateProcess) while the kavrel-install it started runs, held
        # so that it cannot finish first; the program folder is the user's, with a file of theirs
        # where the package writes its library. kavrel-install must end with the package, and
        # the next run of the package (one that is then refused) must put back the programs it
        # wrote, the user's file too, and kavrel-install --recover the site.
        self.user_files("userdir")
        programs = self.root + "\\userdir"
        write(os.path.join(self.unix, "settings.ini"), "[Settings]\r\n" + ini(self.settings, "\r\n"))
        shutil.copy(ARGS.setup, os.path.join(self.unix, "KavrelSetup.exe"))
        before = snapshot(self.unix)
        package = (f"{self.root}\\KavrelSetup.exe /S /INI={self.root}\\settings.ini "
                   f"/PASSWORDFILE={self.root}\\password.txt /D={programs}")
        status, out, err = wine(ARGS.killer, programs + "\\kavrel-install.exe", package, cwd=self.unix, timeout=300)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out.splitlines()[-1], "the child ended", "the killer's verdict comes after the package's lines")
        self.assertIn("installed the programs into " + programs, out, "ended once its programs were written")

        status, out, err = wine(self.root + "\\KavrelSetup.exe", "/S", f"/INI={self.root}\\settings.ini",
                                f"/D={programs}", cwd=self.unix)
        self.assertEqual(status, 2, out + err)
        self.assertIn("put back what an interrupted run of the package had written", out)
        self.assertIn("no password: give /PASSWORDFILE=FILE", err)
        status, out, err = wine(os.path.join(ARGS.bin, "kavrel-install.exe"), "--recover", "--settings",
                                self.root + "\\settings.ini", cwd=self.unix)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(snapshot(self.unix), before)
        self.assertFalse(uninstall_entry_exists())

    def msiexec(self, action, properties):
        """msiexec ACTION KavrelSetup.msi /qn PROPERTIES from a batch file that says the real exit
        status (Wine hands Unix only its low byte): (status, the log's text)."""
        runs = self.unix + "-runs"
        os.makedirs(runs, exist_ok=True)
        self.addCleanup(shutil.rmtree, runs, True)
        log = f"C:\\{self.name}-runs\\msi.log"
        values = " ".join(f'{name}="{value}"' for name, value in properties.items())
        package = "Z:" + os.path.abspath(ARGS.msi).replace("/", "\\")
        write(os.path.join(runs, "run.bat"), f'@echo off\r\nmsiexec {action} "{package}" /qn {values} '
                    f'/l*v "{log}"\r\necho msiexec-exit=%ERRORLEVEL%\r\n')
        _, out, err = wine("cmd", "/c", f"C:\\{self.name}-runs\\run.bat", timeout=600)
        found = re.search(r"msiexec-exit=(\d+)", out)
        self.assertIsNotNone(found, out + err)
        data = read(os.path.join(runs, "msi.log"))
        return int(found.group(1)), data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode(errors="replace")

    def test_one_kavrel_per_machine_whichever_package_came_first(self):
        if not ARGS.msi:
            self.skipTest("this build makes no KavrelSetup.msi")
        msi_properties = {"PROGRAMFOLDER": self.root + "\\msi-programs\\", "PASSWORDFILE": self.root + "\\password.txt",
                          **{key.upper(): value for key, value in self.settings.items()}}
        status, log = self.msiexec("/i", msi_properties)
        self.addCleanup(self.msiexec, "/x", {})
        self.assertEqual(status, 0, log)
        before = snapshot(self.unix)
        status, out, err, _ = self.install()
        self.assertEqual(status, 2, out + err)
        self.assertIn(f"KavrelSetup: Kavrel is already installed by KavrelSetup.msi in {self.root}\\msi-programs\\: "
                      "remove it first", err)
        self.assertEqual(snapshot(self.unix), {**before, "settings.ini": snapshot(self.unix)["settings.ini"]})
        self.assertFalse(uninstall_entry_exists())

        status, log = self.msiexec("/x", {})
        self.assertEqual(status, 0, log)
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        before = snapshot(self.unix)
        status, log = self.msiexec("/i", msi_properties)
        # (Wine's msiexec does not log a launch condition's message; msi_test checks its text.)
        self.assertEqual(status, 1603, log)
        self.assertEqual(snapshot(self.unix), before)
        self.assertEqual(uninstall_entry().get("InstallLocation"), self.programs)
        self.uninstall()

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

    def test_the_uninstaller_removes_only_files_it_placed_and_as_placed(self):
        # Whoever may write the program folder (here a folder outside Program Files) can add lines
        # to its file list: a file outside every installation and the site's own configuration.
        # A placed script the user has changed since is theirs now. All three stay, and the log
        # says why the changed one did; the rest of the installation goes as before.
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        write(os.path.join(self.unix, "elsewhere.txt"), "not Kavrel's\r\n")
        with open(os.path.join(self.unix, "programs", "installed-files.txt"), "ab") as f:
            f.write(f"file {self.root}\\elsewhere.txt\r\nfile {self.root}\\kavrel\\kavrel.cfg\r\n"
                    f"folder {self.root}\r\n".encode())
        main = os.path.join(self.unix, "www", "cgi-bin", "main.pl")
        changed = read(main) + b"# the user's own line\n"
        write(main, changed)
        config = read(os.path.join(self.unix, "kavrel", "kavrel.cfg"))
        self.uninstall(extra=[f"/LOG={self.root}\\uninstall.log"])
        self.assertEqual(read(os.path.join(self.unix, "elsewhere.txt")), b"not Kavrel's\r\n")
        self.assertEqual(read(os.path.join(self.unix, "kavrel", "kavrel.cfg")), config)
        self.assertEqual(read(main), changed)
        log = read(os.path.join(self.unix, "uninstall.log")).decode()
        self.assertIn(f"left {self.root}\\www\\cgi-bin\\main.pl: it has changed since it was installed", log)
        self.assertNotIn("elsewhere", log, "the program folder's list is not what the uninstaller reads")
        self.assertEqual(sorted(os.listdir(os.path.join(self.unix, "www", "cgi-bin"))), ["main.pl"])
        self.assertFalse(os.path.exists(os.path.join(self.unix, "programs")))

    def test_uninstalling_leaves_what_the_folders_held_before(self):
        # The program folder and the scripts' folder were the user's, with files of their own.
        self.user_files("userdir")
        write(os.path.join(self.unix, "www", "cgi-bin", "mine.pl"), "print 1;\n")
        write(os.path.join(self.unix, "www", "cgi-bin", "main.pl"), "print 'my own main';\n")
        before = snapshot(self.unix)
        status, out, err, _ = self.install(programs=self.root + "\\userdir")
        self.assertEqual(status, 0, out + err)
        # The user's files where the package writes its library and kavrel-install a script are
        # kept beside them, and said so.
        dll = self.root + "\\userdir\\kavrelsetup.dll"
        self.assertIn(f"kept the file that was at {dll} before as {dll}.kavrel-1", out)
        self.assertEqual(read(os.path.join(self.unix, "userdir", "kavrelsetup.dll.kavrel-1")),
                         before[os.path.join("userdir", "kavrelsetup.dll")])
        main = self.settings["InstallationDirectory"] + "\\main.pl"
        self.assertIn(f"kept the file that was at {main} before as {main}.kavrel-1", out)
        self.assertEqual(read(os.path.join(self.unix, "www", "cgi-bin", "main.pl.kavrel-1")), b"print 'my own main';\n")
        self.uninstall("userdir")
        after = snapshot(self.unix)
        del after["settings.ini"]
        kept = {name: data for name, data in after.items() if name.startswith("kavrel")}
        self.assertEqual(sorted(kept), ["kavrel", os.path.join("kavrel", "kavrel.cfg"),
                                        os.path.join("kavrel", "kavrel.pwd")])
        for name in kept:
            del after[name]
        # The user's dll and main.pl are back under their own names; everything else is as it was.
        self.assertEqual(after, before)


def use_the_build_trees_prefix():
    # Programs named without a folder (reg) must run in the build tree's prefix too.
    os.environ.setdefault("KAVREL_WINEPREFIX", os.path.join(os.path.abspath(ARGS.build), "wineprefix"))


if __name__ == "__main__":
    # --msi: KavrelSetup.msi of the same build, which must not install beside it.
    main(required=("--setup", "--wine-run", "--product", "--bin", "--build", "--holder", "--killer", "--version"),
         optional=("--msi",), before=use_the_build_trees_prefix)
