"""kavrel-install as a user runs it: refused input (message, exit status, nothing written) and a
complete installation checked file by file against bytes worked out here, independently of
the library. For a Windows build the host runs under Wine and installs into a folder of the
build tree's Wine prefix; where the native build exists too, the same settings are installed
natively and the two installations compared file by file."""

import datetime
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from support.command_line import ARGS, main
from support.expected_installation import (PASSWORD, drive_strip, expected_installation, expected_summary, ini,
                                           installation_settings, quoted, signed, slashes)
from support.file_snapshot import snapshot, write
from support.kavrel_install import Host, ScratchInstallation


def windows():
    return ARGS.host.endswith(".exe")


def host():
    return Host(ARGS.host, ARGS.wine_run if windows() else None)


class RefusedInput(unittest.TestCase):
    """Each case: the message, exit status 2, and the folder exactly as it was."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kavrel-host-cli-")
        self.host = host()
        self.product = os.path.join(self.dir, "product")
        shutil.copytree(ARGS.product, self.product)
        write(os.path.join(self.dir, "password.txt"), PASSWORD + "\n")
        self.settings = {"InstallationDirectory": self.host.path(os.path.join(self.dir, "site", "cgi-bin")),
                         "RootDirectory": self.host.path(os.path.join(self.dir, "site", "kavrel")),
                         "UserName": "Ann Smith"}

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def refused(self, message, extra=(), settings=None, stdin=b"", password=True, settings_text=None,
                settings_file=None):
        write(os.path.join(self.dir, "settings.ini"), settings_text or ini(settings or self.settings))
        before = snapshot(self.dir)
        args = ["--product", self.host.path(self.product), "--settings",
                settings_file or self.host.path(os.path.join(self.dir, "settings.ini"))]
        if password:
            args += ["--password-file", self.host.path(os.path.join(self.dir, "password.txt"))]
        status, out, err = self.host.run(*args, *extra, stdin=stdin)
        self.assertEqual(status, 2, out + err)
        self.assertIn(message, err)
        self.assertEqual(snapshot(self.dir), before, "nothing written")
        self.assertNotIn(PASSWORD, out + err)
        return err

    def test_a_value_longer_than_its_field(self):
        self.refused("UserName (" + self.host.path(os.path.join(self.dir, "settings.ini")) +
                     " line 3) is 100 bytes long; the field is 100 bytes wide and holds at most 99",
                     settings={**self.settings, "UserName": "u" * 100})

    def test_an_option_longer_than_its_field(self):
        self.refused("Phone (--Phone) is 60 bytes long; the field is 50 bytes wide and holds at most 49",
                     extra=["--Phone", "9" * 60])

    def test_an_unknown_key(self):
        self.refused('line 4: unknown setting "Colour"', settings={**self.settings, "Colour": "blue"})

    def test_a_line_that_is_no_setting(self):
        self.refused("line 2: expected Key = Value", settings_text="[Settings]\nUserName Ann\n")

    def test_an_unknown_option(self):
        self.refused("--colour", extra=["--colour", "blue"])

    def test_a_missing_main_script(self):
        os.remove(os.path.join(self.product, "cgi-bin", "main.pl"))
        self.refused("the product has no main script main.pl in its cgi-bin folder")

    def test_a_missing_template(self):
        os.remove(os.path.join(self.product, "kavrel.cfg.in"))
        self.refused("kavrel.cfg.in is missing")

    def test_a_target_below_a_file(self):
        write(os.path.join(self.dir, "site"), "a file where the site folder should be")
        self.refused("is a file, not a folder")

    def test_a_target_that_is_a_folder(self):
        os.makedirs(os.path.join(self.dir, "site", "kavrel", "kavrel.cfg"))
        self.refused("kavrel.cfg: something that is not a file has that name")

    def test_a_missing_mailer(self):
        self.refused("the mail utility", extra=["--mail-to", "admin@example.com",
                                                "--mailer", self.host.path(os.path.join(self.dir, "no", "blat.exe"))])

    def test_a_missing_password_file(self):
        self.refused("cannot read the password file", password=False,
                     extra=["--password-file", self.host.path(os.path.join(self.dir, "none.txt"))])

    def test_an_empty_password(self):
        self.refused("the password is empty", password=False, extra=["--password-stdin"], stdin=b"\n")

    def test_no_password_without_a_terminal(self):
        self.refused("no password given", password=False)

    def test_a_root_inside_the_folder_the_web_server_runs_scripts_from(self):
        inside = self.settings["InstallationDirectory"] + ("\\" if windows() else "/") + "kavrel"
        self.refused("is or lies inside InstallationDirectory", settings={**self.settings, "RootDirectory": inside})

    def test_folders_that_are_one_under_other_names(self):
        if windows():
            self.skipTest("POSIX links")
        site = os.path.join(self.dir, "site")
        os.makedirs(os.path.join(site, "other"))
        os.symlink(os.path.join(self.product, "cgi-bin"), os.path.join(site, "product-scripts"))
        os.symlink(os.path.join(site, "cgi-bin"), os.path.join(site, "other", "link"))
        os.makedirs(os.path.join(site, "cgi-bin"))
        cases = [
            ("the product's own script folder", {"InstallationDirectory": os.path.join(site, "product-scripts")}),
            ("the product's own script", {"InstallationDirectory": os.path.join(self.product, "cgi-bin") + "//"}),
            ("lies inside InstallationDirectory", {"RootDirectory": os.path.join(site, "other", "link", "kavrel")}),
        ]
        for message, change in cases:
            with self.subTest(message):
                self.refused(message, settings={**self.settings, **change})

    def test_folder_names_windows_would_not_keep_as_written(self):
        """A device, a data stream, a name Windows shortens or a path past its checks: refused
        before the first write (on drive C:, where the folders would be made). On POSIX these
        are ordinary names."""
        cases = [
            ("InstallationDirectory", "NUL", 'the name "NUL" is a Windows device name'),
            ("RootDirectory", "aux.txt", 'the name "aux.txt" is a Windows device name'),
            ("InstallationDirectory", "COM1", 'the name "COM1" is a Windows device name'),
            ("RootDirectory", "CON\\x", 'the name "CON" is a Windows device name'),
            ("InstallationDirectory", "cgi-bin ", 'the name "cgi-bin " ends in a blank'),
            ("RootDirectory", "a:b", 'the name "a:b" holds a colon'),
        ]
        if not windows():
            site = os.path.join(self.dir, "site")
            for key, name, _ in cases:
                with self.subTest(name):
                    write(os.path.join(self.dir, "settings.ini"),
                          ini({**self.settings, key: quoted(os.path.join(site, name.replace("\\", "/")))}))
                    status, out, err = self.host.run("--product", self.product, "--settings",
                                                     os.path.join(self.dir, "settings.ini"), "--check-settings")
                    self.assertEqual(status, 0, out + err)
                    self.assertIn("the installation could go ahead (nothing was written)", out)
            return
        here, there, join = site_folder(self.host, self.dir)
        os.makedirs(here)
        self.addCleanup(shutil.rmtree, here, True)
        drive_c = {"InstallationDirectory": join(there, "www"), "RootDirectory": join(there, "kavrel")}
        cases.append(("RootDirectory", None, "the path starts with \\\\?\\"))
        for key, name, message in cases:
            with self.subTest(name or "verbatim prefix"):
                value = join(there, name) if name else "\\\\?\\" + join(there, "k2")
                before = snapshot(here)
                self.refused(f"{key} ({self.host.path(os.path.join(self.dir, 'settings.ini'))} line "
                             f"{1 if key == 'InstallationDirectory' else 2}) is {value}: {message}",
                             settings={**self.settings, **drive_c, key: quoted(value)})
                self.assertEqual(snapshot(here), before, "nothing written on drive C:")

    def test_a_second_run_into_the_same_root_or_installation_folder_while_one_holds_it(self):
        if windows():
            self.skipTest("the POSIX lock is the flock of the folder's lock file")
        import fcntl
        for folder in (os.path.join(self.dir, "site", "kavrel"), os.path.join(self.dir, "site", "cgi-bin")):
            with self.subTest(folder):
                os.makedirs(folder, exist_ok=True)
                lock = os.open(os.path.join(folder, ".kavrel-install.lock"), os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    self.refused("another kavrel-install is installing into " + folder)
                finally:
                    os.close(lock)
                    os.remove(os.path.join(folder, ".kavrel-install.lock"))

    def test_mail_the_mailer_would_refuse_once_everything_is_written(self):
        for message, extra in (("is not exactly one mail address", ["--mail-to", "not an address"]),
                               ("holds a line break", ["--mail-to", "admin@example.com",
                                                       "--mail-subject", "Kavrel\nBcc: x@example.com"])):
            with self.subTest(message):
                self.refused(message, extra=extra)

    def test_settings_written_over_one_of_the_installations_files(self):
        password_file = self.settings["RootDirectory"] + ("\\" if windows() else "/") + "kavrel.pwd"
        self.refused("names the installation's own file", extra=["--write-settings", password_file])

    def test_check_settings_judges_a_password_file(self):
        for text, message in (("one\nline two\n", "the password holds a line break"), ("", "the password is empty")):
            with self.subTest(message):
                write(os.path.join(self.dir, "password.txt"), text)
                self.refused(message, extra=["--check-settings"])

    def test_a_password_or_settings_file_that_is_no_file(self):
        """A device or a pipe, read, waits for input that may never come (a serial port, the
        console, a pipe nobody writes) or never ends (/dev/zero): refused by its name or its kind
        before anything is read from it."""
        if windows():
            password = self.host.path(os.path.join(self.dir, "password.txt"))
            device = 'is a Windows device name, for which Windows opens the device'
            cases = [("\\\\.\\COM1", "the path starts with \\\\.\\, which names a device"),
                     ("COM1", f'the name "COM1" {device}'), ("NUL", f'the name "NUL" {device}'),
                     ("CON", f'the name "CON" {device}'), ("aux", f'the name "aux" {device}'),
                     ("LPT1", f'the name "LPT1" {device}'), ("\\\\?\\COM1", "the path starts with \\\\?\\"),
                     ("\\\\?\\" + password, "the path starts with \\\\?\\")]
        else:
            # Outside the folder that refused() reads whole before and after: it would wait on the pipe.
            pipes = tempfile.mkdtemp(prefix="kavrel-host-cli-pipe-")
            self.addCleanup(shutil.rmtree, pipes, True)
            os.mkfifo(os.path.join(pipes, "password"))
            kind = "it is not a regular file but a device, a pipe or a socket"
            cases = [(os.path.join(pipes, "password"), kind), ("/dev/tty", kind), ("/dev/zero", kind),
                     ("/dev/null", kind)]
        for n, (path, message) in enumerate(cases):
            for extra in [[]] + ([["--check-settings"]] if n == 0 else []):
                with self.subTest(path=path, extra=extra):
                    self.refused(f"cannot read the password file {path}: {message}", password=False,
                                 extra=["--password-file", path, *extra])
            # The settings file is read the same way, before anything else.
            with self.subTest(settings=path):
                self.refused(f"cannot read the settings file {path}: {message}", settings_file=path)

    def test_settings_and_password_files_in_encodings_other_than_utf8(self):
        """Notepad's "Unicode" (UTF-16 with its byte-order mark, either order) is read as the text it
        holds; UTF-16 without the mark, or UTF-32, is refused by name, never as a NUL byte."""
        settings_file = self.host.path(os.path.join(self.dir, "settings.ini"))
        password_file = self.host.path(os.path.join(self.dir, "password.txt"))
        text = ini(self.settings, "\r\n")
        for encoding in ("utf-16-le", "utf-16-be"):
            with self.subTest(encoding):
                write(os.path.join(self.dir, "settings.ini"), ("\ufeff" + text).encode(encoding))
                write(os.path.join(self.dir, "password.txt"), ("\ufeff" + PASSWORD + "\r\n").encode(encoding))
                status, out, err = self.host.run("--product", self.host.path(self.product), "--settings", settings_file,
                                                 "--password-file", password_file, "--check-settings")
                self.assertEqual(status, 0, out + err)
        write(os.path.join(self.dir, "password.txt"), PASSWORD + "\n")
        save_as = ": save it as UTF-8 or as Unicode"
        for settings_bytes, password_bytes, message in [
                (text.encode("utf-16-le"), None, f"{settings_file} is saved as UTF-16 without a byte-order mark{save_as}"),
                (text.encode("utf-16-be"), None, f"{settings_file} is saved as UTF-16 without a byte-order mark{save_as}"),
                (("\ufeff" + text).encode("utf-32-le"), None, f"{settings_file} is saved as UTF-32{save_as}"),
                (None, (PASSWORD + "\r\n").encode("utf-16-le"),
                 f"the password file {password_file} is saved as UTF-16 without a byte-order mark{save_as}")]:
            with self.subTest(message):
                if password_bytes:
                    write(os.path.join(self.dir, "password.txt"), password_bytes)
                self.refused(message, settings_text=settings_bytes, extra=["--check-settings"])

    def test_paths_longer_than_windows_opens(self):
        """On Windows each path a run writes stays below MAX_PATH (260 characters with the
        terminator): a file's new content is written beside it under a name of up to 32 characters,
        and the journal's longest copy in the root is 38. Folders that leave that room install;
        one character more is refused before the first write. POSIX has no such limit here."""
        here, there, join = site_folder(self.host, self.dir)

        def folder(letter, length):
            parts, left = [there], length - len(there)
            while left > 0:
                part = min(60, left - 1)
                parts.append(letter * part)
                left -= part + 1
            path = join(*parts)
            self.assertEqual(len(path), length)
            return path

        longest = {"InstallationDirectory": folder("i", 226), "RootDirectory": folder("r", 220)}
        over = {"InstallationDirectory": folder("i", 227), "RootDirectory": folder("r", 221)}
        limit = ("; Windows takes paths of at most 259 characters (MAX_PATH is 260, with the terminating NUL): "
                 "the folder ")
        if windows():
            os.makedirs(here)
            self.addCleanup(shutil.rmtree, here, True)
            installation, root = over["InstallationDirectory"], over["RootDirectory"]
            for extra in ([], ["--check-settings"]):
                with self.subTest(extra=extra):
                    err = self.refused(f"cannot write into {installation}: a file's new content is written there first "
                                       f"under a name of up to 32 characters (.kavrel-new-...), a path of 260 "
                                       f"characters{limit}{installation} may be at most 226 characters long, not 227",
                                       settings={**self.settings, **over}, extra=extra)
                    self.assertIn(f"cannot write {root}\\.kavrel-install.journal.keep-aside-499: the path is 260 "
                                  f"characters long{limit}{root} may be at most 220 characters long, not 221", err)
                    self.assertEqual(snapshot(here), {}, "nothing written on drive C:")
            status, out, err, _ = install(self.host, here, {**self.settings, **longest}, "\r\n")
            self.assertEqual(status, 0, out + err)
            scripts = os.path.join(here, *longest["InstallationDirectory"][len(there) + 1:].split("\\"))
            self.assertEqual(sorted(name for name in os.listdir(scripts) if not name.startswith(".")),
                             sorted(os.listdir(os.path.join(self.product, "cgi-bin")) + ["KavrelB.pl"]))
            return
        write(os.path.join(self.dir, "settings.ini"), ini({**self.settings, **over}))
        status, out, err = self.host.run("--product", self.product, "--settings", os.path.join(self.dir, "settings.ini"),
                                         "--password-file", os.path.join(self.dir, "password.txt"), "--check-settings")
        self.assertEqual(status, 0, out + err)

    def test_a_web_server_reader_the_system_does_not_know(self):
        option = "--web-user" if windows() else "--web-group"
        self.refused("no-such-reader-kavrel", extra=[option, "no-such-reader-kavrel"])

    def test_a_web_server_configuration_that_cannot_be_written_as_asked(self):
        server = "iis" if windows() else "apache"
        # A byte the server's syntax would read as its own: cmd's % (IIS), a wildcard (Apache).
        odd = {**self.settings,
               "InstallationDirectory": self.host.path(os.path.join(self.dir, "site", "100%" if windows() else "site*"))}
        cases = [
            (["--web-server", "httpd"], "--web-server httpd: this kavrel-install writes configurations for", None),
            (["--web-server", "apache" if windows() else "iis"], "this kavrel-install writes configurations for", None),
            (["--web-server", server, "--url-path", "/kavrel/"], "is not a URL path such as /kavrel", None),
            (["--web-server", server, "--url-path", "/a/../b"], "is not a URL path such as /kavrel", None),
            (["--url-path", "/kavrel"], "--url-path requires --web-server", None),
            (["--web-server", server], "which the web server's configuration cannot hold safely", odd),
            (["--web-server", server, "--web-config", self.host.path(os.path.join(self.dir, "no", "kavrel.conf"))],
             "does not exist", None),
        ]
        for extra, message, settings in cases:
            with self.subTest(extra=extra):
                self.refused(message, extra=extra, settings=settings)

class PasswordFileAccess(unittest.TestCase):
    """POSIX: kavrel.pwd is never readable by others, whatever the umask; the web server's group
    reads it (and, when named, the configuration and the scripts)."""

    def setUp(self):
        if windows():
            self.skipTest("POSIX file modes")
        self.installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-access-")
        self.dir, self.settings = self.installation.scratch, self.installation.settings

    def install(self, umask, extra=()):
        previous = os.umask(umask)
        try:
            status, out, err = self.installation.run(*extra)
        finally:
            os.umask(previous)
        self.assertEqual(status, 0, out + err)
        return out

    def web_group(self):
        import grp
        own = os.getegid()
        for group in grp.getgrall():
            if group.gr_gid != own and (os.geteuid() == 0 or os.getlogin() in group.gr_mem):
                return group
        self.skipTest("no second group this user may give files to")

    def mode_and_group(self, *parts):
        info = os.stat(os.path.join(self.settings["RootDirectory"] if parts[0] == "root" else
                                    self.settings["InstallationDirectory"], *parts[1:]))
        return info.st_mode & 0o7777, info.st_gid

    def test_the_password_is_private_to_owner_and_group_under_any_umask(self):
        for umask in (0o022, 0o077, 0o000):
            with self.subTest(umask=oct(umask)):
                shutil.rmtree(os.path.join(self.dir, "site"), ignore_errors=True)
                out = self.install(umask)
                mode, group = self.mode_and_group("root", "kavrel.pwd")
                self.assertEqual(mode & 0o077 & ~0o040, 0, oct(mode))
                self.assertEqual(mode & 0o600, 0o600, oct(mode))
                self.assertEqual(group, os.stat(self.settings["RootDirectory"]).st_gid)
                self.assertIn("kavrel.pwd  (readable by ", out)

    def test_a_web_group_reads_the_password_the_configuration_and_the_scripts(self):
        group = self.web_group()
        for umask in (0o022, 0o077):
            with self.subTest(umask=oct(umask)):
                shutil.rmtree(os.path.join(self.dir, "site"), ignore_errors=True)
                out = self.install(umask, ["--web-group", group.gr_name])
                self.assertEqual(self.mode_and_group("root", "kavrel.pwd"), (0o640, group.gr_gid))
                for parts in (("root", "kavrel.cfg"), ("run", "main.pl"), ("run", "KavrelB.pl"), ("run",)):
                    mode, gid = self.mode_and_group(*parts)
                    self.assertEqual(gid, group.gr_gid, parts)
                    self.assertTrue(mode & 0o040, (parts, oct(mode)))
                    self.assertFalse(mode & 0o002, (parts, oct(mode)))
                self.assertIn("readable by " + __import__("pwd").getpwuid(os.geteuid()).pw_name +
                              " and group " + group.gr_name, out)

    def test_a_web_server_without_a_web_group_gets_debians_www_data(self):
        import grp
        try:
            www_data = grp.getgrnam("www-data")
        except KeyError:
            self.skipTest("no group www-data here")
        if os.geteuid() != 0 and www_data.gr_gid not in os.getgroups():
            self.skipTest("this user may not give files to www-data")
        out = self.install(0o022, ["--web-server", "lighttpd", "--web-config",
                                   os.path.join(self.settings["RootDirectory"], "kavrel-lighttpd.conf")])
        self.assertIn("no --web-group given: the web server's group is taken to be www-data, the group Debian's "
                      "web servers run as", out)
        self.assertEqual(self.mode_and_group("root", "kavrel.pwd"), (0o640, www_data.gr_gid))

    def test_a_reinstall_never_leaves_the_old_password_readable_by_others(self):
        self.install(0o022)
        os.chmod(os.path.join(self.settings["RootDirectory"], "kavrel.pwd"), 0o666)
        self.install(0o022)
        mode, _ = self.mode_and_group("root", "kavrel.pwd")
        self.assertEqual(mode & 0o007, 0, oct(mode))


def install(host_, site_unix, settings, line_end, extra=()):
    """Installs with settings (paths as the host sees them); returns (status, out, err, dates)."""
    write(os.path.join(site_unix, "settings.ini"), "[Settings]" + line_end + ini(settings, line_end))
    write(os.path.join(site_unix, "password.txt"), PASSWORD + line_end)
    before = datetime.datetime.now(datetime.timezone.utc).date()
    status, out, err = host_.run("--product", host_.path(ARGS.product),
                                 "--settings", host_.path(os.path.join(site_unix, "settings.ini")),
                                 "--password-file", host_.path(os.path.join(site_unix, "password.txt")), *extra)
    after = datetime.datetime.now(datetime.timezone.utc).date()
    return status, out, err, {before, after}


def set_up_site(test, prefix):
    """Gives test this build's host, a scratch folder, the folder an installation goes to (site, which
    the host names root and whose paths it joins by join) and every setting below it; both folders
    go when the test ends."""
    test.host = host()
    test.scratch = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, test.scratch, True)
    test.site, test.root, test.join = site_folder(test.host, test.scratch)
    test.addCleanup(shutil.rmtree, test.site, True)
    test.settings = installation_settings(test.root, test.join)


def site_folder(host_, scratch):
    """Where an installation goes, for this build: (the folder here, the same as the host names it,
    the host's way of joining paths). A Windows build installs into the Wine prefix's drive C:."""
    if not windows():
        return scratch, scratch, os.path.join
    host_.run("--help")  # wine-run makes the prefix on first use
    prefix = os.environ.get("KAVREL_WINEPREFIX") or os.path.join(ARGS.build, "wineprefix")
    name = os.path.basename(scratch)
    return os.path.join(prefix, "drive_c", name), "C:\\" + name, lambda *parts: "\\".join(parts)


class Installation(unittest.TestCase):
    def setUp(self):
        set_up_site(self, "kavrel-host-install-")

    def installed_files(self, site):
        tree = snapshot(site)
        # The manifest of what the installations placed is --uninstall's, and uninstall_test.py's.
        return {name: data for name, data in tree.items() if data is not None and name not in
                ("settings.ini", "password.txt") and os.path.basename(name) != ".kavrel-manifest"}

    def test_installs_every_file_as_worked_out(self):
        status, out, err, dates = install(self.host, self.site, self.settings, "\r\n" if windows() else "\n")
        self.assertEqual(status, 0, out + err)
        self.assertNotIn(PASSWORD, out + err)
        files = self.installed_files(self.site)
        summary = files.get(os.path.join("kavrel", "install-summary.txt"))
        self.assertIn(summary, [expected_summary(self.settings, d) for d in dates])
        expected = expected_installation(self.settings, ARGS.product, summary, self.join)
        self.assertEqual(sorted(files), sorted(expected))
        for name in expected:
            self.assertEqual(files[name], expected[name], name)

        native = os.path.join(ARGS.build, "..", "native", "bin", "kavrel-install")
        if windows() and os.path.exists(native):
            self.compare_with_native(Host(native), files)

    def test_the_file_list_names_what_the_run_placed_and_the_folders_it_made(self):
        listed = os.path.join(self.scratch, "installed-files.txt")
        status, out, err, _ = install(self.host, self.site, self.settings, "\n",
                                      extra=["--write-file-list", self.host.path(listed)])
        self.assertEqual(status, 0, out + err)
        with open(listed) as f:
            lines = f.read().splitlines()
        files = [line[len("file "):] for line in lines if line.startswith("file ")]
        folders = [line[len("folder "):] for line in lines if line.startswith("folder ")]
        self.assertEqual(len(files) + len(folders), len(lines), lines)
        # Every file it wrote but the configuration and the password, which are the site's data.
        placed = sorted(os.path.join(self.site, name) for name in self.installed_files(self.site)
                        if not name.endswith(("kavrel.cfg", "kavrel.pwd", "installed-files.txt")))
        self.assertEqual(sorted(self.unix_of(path) for path in files), placed)
        # The folder the settings file is in was there; the others were made, and go innermost first.
        self.assertEqual(folders, [self.join(self.root, "kavrel"), self.join(self.root, "www", "cgi-bin"),
                                   self.join(self.root, "www")])

    def unix_of(self, path):
        """A path as the host names it, in this build's installation folder."""
        return os.path.join(self.site, *path[len(self.root) + 1:].split("\\" if windows() else "/"))

    def test_a_configuration_whose_backup_names_are_all_taken(self):
        """Refused before the first write, by --check-settings too; --keep-backups makes room first."""
        line_end = "\r\n" if windows() else "\n"
        status, out, err, _ = install(self.host, self.site, self.settings, line_end)
        self.assertEqual(status, 0, out + err)
        config = os.path.join(self.site, "kavrel", "kavrel.cfg")
        with open(config, "ab") as f:
            f.write(b"# the webmaster's own addition\r\n")
        with open(config, "rb") as f:
            previous = f.read()
        # Written in turn: 0 is the oldest.
        for n in range(500):
            write(f"{config}.{n}", f"an old backup {n}")
        before = self.installed_files(self.site)
        for extra in ([], ["--check-settings"]):
            with self.subTest(extra=extra):
                status, out, err, _ = install(self.host, self.site, {**self.settings, "UserName": "New Name"}, line_end,
                                              extra)
                self.assertEqual(status, 2, out + err)
                self.assertIn("kavrel.cfg.499, are taken, so the previous configuration could not be kept: run with "
                              "--keep-backups N to remove the oldest backups and keep the newest N", err)
                self.assertEqual(self.installed_files(self.site), before)
        status, out, err, _ = install(self.host, self.site, {**self.settings, "UserName": "New Name"}, line_end,
                                      ["--keep-backups", "3"])
        self.assertEqual(status, 0, out + err)
        host_config = self.join(self.root, "kavrel", "kavrel.cfg")
        self.assertIn(f"set the oldest configuration backup {host_config}.0 aside, to make room for a new one", out)
        self.assertIn(f"kept the previous configuration as {host_config}.0", out)
        self.assertIn(f"removed the old configuration backup {host_config}.497 (--keep-backups 3)", out)
        after = self.installed_files(self.site)
        self.assertEqual(sorted(name for name in after if ".cfg." in name),
                         [os.path.join("kavrel", f"kavrel.cfg.{n}") for n in (0, 498, 499)])
        self.assertEqual(after[os.path.join("kavrel", "kavrel.cfg.0")], previous)
        self.assertEqual(after[os.path.join("kavrel", "kavrel.cfg.499")], b"an old backup 499")
        self.assertIn(b"$your_name = 'New Name';", after[os.path.join("kavrel", "kavrel.cfg")])

    def test_the_report_says_who_can_read_the_password(self):
        option, reader, who = (("--web-user", "Users", "Administrators, SYSTEM and Users") if windows() else
                               ("--web-group", __import__("grp").getgrgid(os.getegid()).gr_name, " and group "))
        write(os.path.join(self.site, "settings.ini"), "[Settings]\n" + ini(self.settings))
        write(os.path.join(self.site, "password.txt"), PASSWORD + "\n")
        status, out, err = self.host.run("--product", self.host.path(ARGS.product),
                                         "--settings", self.host.path(os.path.join(self.site, "settings.ini")),
                                         "--password-file", self.host.path(os.path.join(self.site, "password.txt")),
                                         option, reader)
        self.assertEqual(status, 0, out + err)
        self.assertRegex(out, r"password +\S*kavrel\.pwd  \(readable by [^)]*" + who)

    def compare_with_native(self, native_host, windows_files):
        """The same settings installed natively give the same files, once the Windows paths are
        written as their native counterparts."""
        native_site = os.path.join(self.scratch, "native")
        native_settings = installation_settings(native_site, os.path.join)
        status, out, err, _ = install(native_host, native_site, native_settings, "\n")
        self.assertEqual(status, 0, out + err)
        native_files = self.installed_files(native_site)
        self.assertEqual(sorted(native_files), sorted(windows_files))
        pairs = []
        for key in ("BaseDirectory", "InstallationDirectory", "RootDirectory", "MailerDirectory"):
            for suffix_win, suffix_native in (("", ""), ("\\kavrel.cfg", "/kavrel.cfg"), ("\\main.pl", "/main.pl")):
                win = self.settings[key] + suffix_win
                nat = native_settings[key] + suffix_native
                pairs += [(win, nat), (slashes(win), nat), (drive_strip(slashes(win)), nat)]
        pairs.sort(key=lambda pair: -len(pair[0]))
        for name, data in windows_files.items():
            text = data
            for win, nat in pairs:
                text = text.replace(win.encode(), nat.encode())
            self.assertEqual(text, native_files[name], name)


class ConfigurationBackups(unittest.TestCase):
    """The backup a reinstall makes of the previous configuration: named in the report, and with
    --keep-backups only the newest kept, what a failed run removed coming back as it was."""

    # The backups of the fixture, by number, and how many seconds old each is: 3 is the oldest,
    # 1 and 4 are as old as each other, 0 is the newest.
    AGES = {0: 10, 1: 40, 2: 20, 3: 50, 4: 40}

    def setUp(self):
        set_up_site(self, "kavrel-host-backups-")
        self.config = os.path.join(self.site, "kavrel", "kavrel.cfg")
        self.host_config = self.join(self.root, "kavrel", "kavrel.cfg")

    def install(self, *extra):
        return install(self.host, self.site, self.settings, "\r\n" if windows() else "\n", extra)[:3]

    def backups(self):
        """{number: (bytes, modification time)} of the backups there."""
        found = {}
        for name in os.listdir(os.path.dirname(self.config)):
            number = name[len("kavrel.cfg."):]
            if name.startswith("kavrel.cfg.") and number.isdigit():
                path = os.path.join(os.path.dirname(self.config), name)
                with open(path, "rb") as f:
                    found[int(number)] = (f.read(), os.stat(path).st_mtime_ns)
        return found

    def make_backups(self):
        for number in self.backups():
            os.remove(f"{self.config}.{number}")
        now = int(datetime.datetime.now().timestamp())
        for number, age in self.AGES.items():
            write(f"{self.config}.{number}", f"backup {number}")
            os.utime(f"{self.config}.{number}", (now - age, now - age))
        return self.backups()

    def test_a_reinstall_names_the_backup_it_made_in_its_report(self):
        status, out, err = self.install()
        self.assertEqual(status, 0, out + err)
        self.assertNotIn("previous configuration", out)
        status, out, err = self.install()
        self.assertEqual(status, 0, out + err)
        self.assertIn(f"kept the previous configuration as {self.host_config}.0\n", out.replace("\r\n", "\n"))
        self.assertRegex(out, r"(?m)^  backup +" + re.escape(self.host_config + ".0") + r"  \(the previous configuration\)\r?$")

    def test_keep_backups_keeps_the_newest(self):
        status, out, err = self.install()
        self.assertEqual(status, 0, out + err)
        with open(self.config, "rb") as f:
            previous = f.read()
        for keep, kept, removed in (("4", (0, 2, 4, 5), (3, 1)), ("0", (), (3, 1, 4, 2, 0)), ("10", (0, 1, 2, 3, 4, 5), ())):
            with self.subTest(keep=keep):
                before = self.make_backups()
                status, out, err = self.install("--keep-backups", keep)
                self.assertEqual(status, 0, out + err)
                lines = out.replace("\r\n", "\n").splitlines()
                self.assertEqual([line for line in lines if line.startswith("removed the old configuration backup")],
                                 [f"removed the old configuration backup {self.host_config}.{n} (--keep-backups {keep})"
                                  for n in removed])
                after = self.backups()
                self.assertEqual(sorted(after), list(kept))
                for number in set(kept) & set(before):
                    self.assertEqual(after[number], before[number], "a backup kept is left as it was")
                if 5 in kept:
                    self.assertEqual(after[5][0], previous)
                else:
                    self.assertIn(f"removed this run's own configuration backup {self.host_config}.5", out)
                self.assertEqual(os.listdir(os.path.join(self.site, "kavrel")).count(".kavrel-install.journal"), 0)
                self.assertFalse([name for name in os.listdir(os.path.join(self.site, "kavrel")) if ".keep-" in name])

    def test_a_failed_run_puts_back_the_backups_it_removed(self):
        if windows():
            self.skipTest("a mailer that does not start, POSIX")
        status, out, err = self.install()
        self.assertEqual(status, 0, out + err)
        before = self.make_backups()
        mailer = os.path.join(self.scratch, "not-a-program")
        write(mailer, "no program")
        status, out, err = self.install("--keep-backups", "1", "--mail-to", "admin@example.com", "--mailer", mailer)
        self.assertEqual(status, 1, out + err)
        self.assertIn(f"removed the old configuration backup {self.host_config}.0 (--keep-backups 1)", out)
        self.assertIn(f"rolled back: put back the configuration backup {self.host_config}.0", err)
        self.assertEqual(self.backups(), before, "every backup back, with its bytes and its time, and no new one")


class BackupAccess(unittest.TestCase):
    """POSIX: a backup keeps the mode and group of the configuration it keeps, whoever installs
    and whatever the umask; a group the installing user may not give leaves it without group
    rights."""

    def setUp(self):
        if windows():
            self.skipTest("POSIX modes and groups")
        self.installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-backup-access-", walkable=True)
        self.scratch, self.settings = self.installation.scratch, self.installation.settings
        self.config = os.path.join(self.settings["RootDirectory"], "kavrel.cfg")
        os.chmod(self.installation.password_file, 0o644)

    def run_host(self, *extra, user=None, groups=()):
        def preexec():
            os.umask(0o077)
            if user is not None:
                os.setgroups(list(groups))
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
        status, out, err = self.installation.run(*extra, preexec_fn=preexec)
        self.assertEqual(status, 0, out + err)

    def group_and_user(self):
        """A group to give the configuration, and as root another user to install as."""
        import grp
        import pwd
        user = None
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            for path in (ARGS.host, ARGS.product):
                folder = os.path.dirname(os.path.abspath(path))
                while folder != os.path.dirname(folder):
                    if not os.stat(folder).st_mode & 0o001:
                        user = None
                    folder = os.path.dirname(folder)
        for group in grp.getgrall():
            if group.gr_gid not in (os.getegid(), user.pw_gid if user else -1) and \
                    (os.geteuid() == 0 or group.gr_gid in os.getgroups()):
                return group, user
        self.skipTest("no second group this user may give files to")

    def test_a_backup_keeps_the_configurations_mode_and_group(self):
        group, other = self.group_and_user()
        site = os.path.join(self.scratch, "site")
        # Who installs, in which groups; whether the configuration's group is one they may give.
        cases = [("this user", None, (), True)]
        if other is not None:
            cases += [("a user in the web group", other, (group.gr_gid,), True),
                      ("a user outside the configuration's group", other, (), False)]
        for who, user, groups, member in cases:
            with self.subTest(who):
                shutil.rmtree(site, ignore_errors=True)
                if user is not None:
                    os.makedirs(site)
                    os.chown(site, user.pw_uid, user.pw_gid)
                web_group = ["--web-group", group.gr_name] if member else []
                self.run_host(*web_group, user=user, groups=groups)
                if not member:
                    os.chown(self.config, -1, group.gr_gid)
                info = os.stat(self.config)
                self.assertEqual((info.st_mode & 0o7777, info.st_gid), (0o640, group.gr_gid))
                self.run_host(*web_group, user=user, groups=groups)
                backup = os.stat(self.config + ".0")
                if member:
                    self.assertEqual((backup.st_mode & 0o7777, backup.st_gid), (0o640, group.gr_gid))
                else:
                    self.assertEqual((backup.st_mode & 0o7777, backup.st_gid), (0o600, user.pw_gid))


class RollbackKeepsWhatWasThere(unittest.TestCase):
    """POSIX: a failed run puts back links as links and a file's mode and (as root) owner."""

    def test_an_admins_password_file_comes_back_as_it_was(self):
        if windows():
            self.skipTest("POSIX links and owners")
        installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-rollback-")
        root = installation.settings["RootDirectory"]
        os.makedirs(root)
        password = os.path.join(root, "kavrel.pwd")
        write(password, "old password")
        os.chmod(password, 0o600)
        owner = (os.getuid(), os.getgid())
        if os.geteuid() == 0:
            import pwd
            nobody = pwd.getpwnam("nobody")
            owner = (nobody.pw_uid, nobody.pw_gid)
            os.chown(password, *owner)
        # A mailer that is nowhere: the last step fails, after the configuration and the password.
        status, out, err = installation.run("--mail-to", "admin@example.com", "--mailer", "no-such-mailer-kavrel")
        self.assertEqual(status, 1, out + err)
        info = os.lstat(password)
        self.assertEqual((info.st_uid, info.st_gid, info.st_mode & 0o7777), (*owner, 0o600))
        with open(password) as f:
            self.assertEqual(f.read(), "old password")

    def test_the_web_servers_configuration_and_the_launcher_link_come_back_as_they_were(self):
        if windows():
            self.skipTest("POSIX links")
        installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-rollback-")
        settings = installation.settings
        config = os.path.join(settings["RootDirectory"], "kavrel-apache.conf")
        write(config, "# the administrator's own\n")
        link = os.path.join(settings["InstallationDirectory"], "kavrelrun")
        os.makedirs(settings["InstallationDirectory"])
        os.symlink("/opt/older/kavrelrun", link)
        # A mailer that is nowhere: the last step fails, after the web server's files were written.
        status, out, err = installation.run("--web-server", "apache", "--web-config", config,
                                            "--mail-to", "admin@example.com", "--mailer", "no-such-mailer-kavrel")
        self.assertEqual(status, 1, out + err)
        self.assertIn("wrote the Apache httpd configuration " + config, out)
        with open(config) as f:
            self.assertEqual(f.read(), "# the administrator's own\n")
        self.assertEqual(os.readlink(link), "/opt/older/kavrelrun")


class WhoMayWriteWhat(unittest.TestCase):
    """POSIX: nothing the installer did not write itself is trusted, and nothing it writes is
    anyone else's to change."""

    def setUp(self):
        if windows():
            self.skipTest("POSIX owners, modes and links")
        self.installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-hostile-", walkable=True)
        self.scratch, self.settings = self.installation.scratch, self.installation.settings
        self.root = self.settings["RootDirectory"]

    def run_host(self, *extra, umask=None, user=None):
        def preexec():
            if umask is not None:
                os.umask(umask)
            if user is not None:
                os.setgroups([])
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
        return self.installation.run(*extra, preexec_fn=preexec)

    def other_user(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to act as another user")
        import pwd
        return pwd.getpwnam("nobody")

    def test_a_web_group_or_a_server_folder_this_user_may_not_use_is_refused_before_anything_is_written(self):
        nobody = self.other_user()
        for path in (ARGS.host, ARGS.product):
            folder = os.path.dirname(os.path.abspath(path))
            while folder != os.path.dirname(folder):
                if not os.stat(folder).st_mode & 0o001:
                    self.skipTest(f"another user cannot reach {path} ({folder} is closed to others)")
                folder = os.path.dirname(folder)
        os.chmod(os.path.join(self.scratch, "password.txt"), 0o644)
        site = os.path.join(self.scratch, "site")
        os.makedirs(site)
        os.chown(site, nobody.pw_uid, nobody.pw_gid)
        cases = [(["--web-group", "root"],
                  "this user may not give files to the group root: run kavrel-install as root, or as a member of root"),
                 # A web server's own folder (in Debian's layout, root's), found out before the first write.
                 (["--web-group", "nogroup", "--web-server", "apache", "--web-config", os.path.join(self.scratch, "kavrel.conf")],
                  "this user may not write the web server configuration " + os.path.join(self.scratch, "kavrel.conf") +
                  " into " + self.scratch + ": run as root, or choose another file with --web-config")]
        for extra, message in cases:
            with self.subTest(extra=extra):
                status, out, err = self.run_host(*extra, user=nobody)
                self.assertEqual(status, 2, out + err)
                self.assertIn(message, err)
                self.assertEqual(os.listdir(site), [])

    def test_a_journal_another_user_wrote_is_refused_and_left_alone(self):
        nobody = self.other_user()
        victim = os.path.join(self.scratch, "etc-file")
        write(victim, "root's own")
        os.makedirs(self.root)
        copy = os.path.join(self.root, ".kavrel-install.journal.keep-0")
        write(copy, "the attacker's bytes")
        hexed = lambda path: path.encode().hex()
        journal = os.path.join(self.root, ".kavrel-install.journal")
        write(journal, signed(f"kavrel-install journal 2\nprocess 1\ninstallation {hexed(self.settings['InstallationDirectory'])}\n"
                                    f"root {hexed(self.root)}\nconfig {hexed(os.path.join(self.root, 'kavrel.cfg'))}\n"
                                    f"file {hexed(os.path.join(self.root, 'kavrel.cfg'))} {hexed(copy)} 4095 "
                                    f"{nobody.pw_uid} {nobody.pw_gid}\n"))
        for path in (journal, copy):
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        status, out, err = self.run_host("--recover")
        self.assertEqual(status, 2, out + err)
        self.assertIn(f"the journal {journal} is not one this user wrote (it belongs to nobody, not to root)", err)
        self.assertTrue(os.path.exists(journal))
        self.assertFalse(os.path.exists(os.path.join(self.root, "kavrel.cfg")))
        with open(victim) as f:
            self.assertEqual(f.read(), "root's own")

    def test_folders_others_may_write_or_own_are_refused_before_anything_is_written(self):
        nobody = self.other_user()
        site = os.path.join(self.scratch, "site")
        for case, change, message in (
                ("writable by all", lambda path: os.chmod(path, 0o777), "may be written by others (mode 0777)"),
                ("another user's", lambda path: os.chown(path, nobody.pw_uid, nobody.pw_gid), "belongs to nobody"),
                ("sticky, but the root itself", lambda path: os.chmod(path, 0o1777), "may be written by others (mode 1777)")):
            for folder in (self.root, os.path.dirname(self.root)):
                with self.subTest(case=case, folder=folder):
                    shutil.rmtree(site, ignore_errors=True)
                    os.makedirs(self.root)
                    if folder != self.root and case.startswith("sticky"):
                        continue
                    change(folder)
                    status, out, err = self.run_host()
                    self.assertEqual(status, 2, out + err)
                    self.assertIn("RootDirectory " + self.root if folder == self.root else f"(through {folder})", err)
                    self.assertIn(message, err)
                    self.assertEqual(os.listdir(self.root), [], "nothing written")

    def test_modes_are_fixed_whatever_the_umask(self):
        status, out, err = self.run_host("--web-server", "apache", "--web-config",
                                         os.path.join(self.root, "kavrel-apache.conf"), umask=0)
        self.assertEqual(status, 0, out + err)
        installation = self.settings["InstallationDirectory"]
        expected = {installation: 0o755, self.root: 0o755, os.path.join(installation, "KavrelB.pl"): 0o644,
                    os.path.join(installation, "main.pl"): 0o644, os.path.join(self.root, "kavrel.cfg"): 0o640,
                    os.path.join(self.root, "install-summary.txt"): 0o644,
                    os.path.join(self.root, "kavrel-apache.conf"): 0o644}
        for path, mode in expected.items():
            self.assertEqual(oct(os.stat(path).st_mode & 0o7777), oct(mode), path)
        self.assertEqual(os.stat(os.path.join(self.root, "kavrel.pwd")).st_mode & 0o077 & ~0o040, 0)

    def test_a_link_in_place_of_the_configuration_or_the_password_is_refused(self):
        secret = os.path.join(self.scratch, "shadow")
        write(secret, "root:$6$secret")
        os.chmod(secret, 0o666)
        for name in ("kavrel.cfg", "kavrel.pwd", "install-summary.txt"):
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.scratch, "site"), ignore_errors=True)
                os.makedirs(self.root)
                os.symlink(secret, os.path.join(self.root, name))
                status, out, err = self.run_host()
                self.assertEqual(status, 2, out + err)
                self.assertIn(os.path.join(self.root, name) + " is a symbolic link", err)
                self.assertEqual(os.listdir(self.root), [name], "no backup of what it names, nothing else")
                self.assertEqual(os.stat(secret).st_mode & 0o7777, 0o666)
                with open(secret) as f:
                    self.assertEqual(f.read(), "root:$6$secret")

    def test_another_user_holding_the_folder_does_not_hold_the_installation_up(self):
        nobody = self.other_user()
        os.makedirs(self.root)
        holder = subprocess.Popen(["flock", "-n", self.root, "sleep", "60"], user=nobody.pw_uid, group=nobody.pw_gid,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        status, out, err = self.run_host()
        self.assertEqual(status, 0, out + err)

    def test_a_mailer_that_says_nothing_is_not_reported_as_having_mailed(self):
        status, out, err = self.run_host("--mail-to", "admin@example.com", "--mailer", "/bin/false")
        self.assertEqual(status, 0, out + err)
        self.assertIn("handed to /bin/false", out)
        self.assertIn("whether it was sent is not known", out)
        self.assertNotIn("mailed to", out)


class FolderAccessLists(unittest.TestCase):
    """Windows, elevated as under Wine (which shows a folder's POSIX mode as its access list):
    folders others may write are refused."""

    def setUp(self):
        if not windows():
            self.skipTest("Windows access lists")
        set_up_site(self, "kavrel-host-acl-")

    def test_a_root_every_user_may_write_is_refused_with_the_icacls_line(self):
        kavrel = os.path.join(self.site, "kavrel")
        os.makedirs(kavrel)
        os.chmod(kavrel, 0o777)
        status, out, err, _ = install(self.host, self.site, self.settings, "\r\n")
        self.assertEqual(status, 2, out + err)
        root = self.settings["RootDirectory"]
        self.assertIn(f"RootDirectory {root} may be written by others (its access list)", err)
        self.assertIn(f'icacls "{root}" /inheritance:d', err)
        self.assertEqual(os.listdir(kavrel), [], "nothing written")


class FullDisk(unittest.TestCase):
    """POSIX, on a small tmpfs of its own: a disk too full for the backup never costs the old
    configuration, and a disk too full for a step puts everything back."""

    def setUp(self):
        if windows():
            self.skipTest("POSIX mounts")
        self.dir = tempfile.mkdtemp(prefix="kavrel-host-full-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.dir], capture_output=True)
        if done.returncode != 0:
            self.skipTest("cannot mount a tmpfs here: " + done.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", self.dir])
        self.installation = ScratchInstallation(self, ARGS.host, ARGS.product, folder=self.dir)

    def install(self, **change):
        self.installation.write_inputs(**change)
        return self.installation.run()

    def fill(self, leave):
        """Takes all the free space but leave bytes."""
        free = os.statvfs(self.dir).f_bavail * os.statvfs(self.dir).f_frsize
        with open(os.path.join(self.dir, "filler"), "ab") as f:
            f.write(b"x" * max(0, free - leave))

    def tree(self):
        return {k: v for k, v in snapshot(os.path.join(self.dir, "site")).items()}

    def test_a_reinstall_onto_a_nearly_full_disk_is_whole_or_not_at_all(self):
        status, out, err = self.install()
        self.assertEqual(status, 0, out + err)
        before = self.tree()
        outcomes = set()
        for leave in range(0, 96 * 1024, 8 * 1024):
            with self.subTest(free=leave):
                if os.path.exists(os.path.join(self.dir, "filler")):
                    os.remove(os.path.join(self.dir, "filler"))
                self.fill(leave)
                status, out, err = self.install(UserName="New Name")
                outcomes.add(status)
                if status == 0:
                    self.assertIn("$your_name = 'New Name';", self.tree()[os.path.join("kavrel", "kavrel.cfg")].decode())
                    return
                self.assertIn(status, (1, 2), out + err)
                self.assertEqual(self.tree(), before, err)
        self.fail("not even 96 KiB of room was enough: " + repr(outcomes))


class Recovery(unittest.TestCase):
    """What an interrupted run left is put back by --recover, or by the next run before it goes on."""

    def setUp(self):
        set_up_site(self, "kavrel-host-recover-")

    def run_host(self, *extra):
        write(os.path.join(self.site, "settings.ini"), "[Settings]\n" + ini(self.settings))
        write(os.path.join(self.site, "password.txt"), PASSWORD + "\n")
        return self.host.run("--product", self.host.path(ARGS.product),
                             "--settings", self.host.path(os.path.join(self.site, "settings.ini")),
                             "--password-file", self.host.path(os.path.join(self.site, "password.txt")), *extra)

    def interrupted_run(self):
        """The disk as a run killed after replacing the configuration leaves it: the journal, the
        copy of the old configuration, the new one in its place."""
        root = os.path.join(self.site, "kavrel")
        config = os.path.join(root, "kavrel.cfg")
        write(config, "the new, half-installed configuration")
        write(os.path.join(root, ".kavrel-install.journal.keep-0"), "the configuration before")
        hexed = lambda path: path.encode().hex()
        win_config = self.join(self.settings["RootDirectory"], "kavrel.cfg")
        win_copy = self.join(self.settings["RootDirectory"], ".kavrel-install.journal.keep-0")
        mode = oct(os.stat(config).st_mode & 0o7777)[2:] if not windows() else "0"
        owner = f"{os.getuid()} {os.getgid()}" if not windows() else "-1 -1"
        self.journal_lines = (f"kavrel-install journal 2\nprocess 1\n"
                              f"installation {hexed(self.settings['InstallationDirectory'])}\n"
                              f"root {hexed(self.settings['RootDirectory'])}\nconfig {hexed(win_config)}\n"
                              f"file {hexed(win_config)} {hexed(win_copy)} {int(mode, 8)} {owner}\n")
        write(os.path.join(root, ".kavrel-install.journal"), signed(self.journal_lines))
        return root

    def test_recover_puts_back_what_the_interrupted_run_did(self):
        root = self.interrupted_run()
        status, out, err = self.run_host("--recover")
        self.assertEqual(status, 0, out + err)
        self.assertIn("put back an interrupted installation", out)
        with open(os.path.join(root, "kavrel.cfg")) as f:
            self.assertEqual(f.read(), "the configuration before")
        self.assertEqual(sorted(os.listdir(root)), ["kavrel.cfg"])

    def test_the_next_run_puts_it_back_first_and_then_installs(self):
        self.interrupted_run()
        status, out, err = self.run_host()
        self.assertEqual(status, 0, out + err)
        self.assertIn("put back an interrupted installation", out)
        self.assertIn("Kavrel is installed", out)
        self.assertFalse(os.path.exists(os.path.join(self.site, "kavrel", ".kavrel-install.journal")))

    def test_recover_with_nothing_to_put_back(self):
        status, out, err = self.run_host("--recover")
        self.assertEqual(status, 0, out + err)
        self.assertIn("nothing to put back", out)

    def recover_only(self):
        """--recover with the settings alone: no product."""
        write(os.path.join(self.site, "settings.ini"), "[Settings]\n" + ini(self.settings))
        return self.host.run("--recover", "--settings", self.host.path(os.path.join(self.site, "settings.ini")))

    def test_a_journal_cut_short_edited_or_naming_what_the_installation_never_writes_is_refused(self):
        hexed = lambda path: path.encode().hex()
        outside = os.path.join(self.scratch, "victim.txt")
        write(outside, "not the installation's")
        win_outside = self.host.path(outside)
        for case, journal, message in (
                ("cut short", lambda lines: signed(lines)[:-20], "is not one this program wrote, or not whole"),
                ("edited", lambda lines: signed(lines).replace("process 1", "process 2"),
                 "is not one this program wrote, or not whole"),
                ("a file outside", lambda lines: signed(lines + f"new {hexed(win_outside)}\n"),
                 "names " + win_outside + ", which its installation does not write"),
                ("a copy that is none of its own", lambda lines: signed(
                    lines + f"file {hexed(self.join(self.settings['RootDirectory'], 'kavrel.pwd'))} "
                            f"{hexed(win_outside)} 420 0 0\n"),
                 "names " + win_outside + " as a copy, which is none of its own")):
            with self.subTest(case):
                root = self.interrupted_run()
                path = os.path.join(root, ".kavrel-install.journal")
                write(path, journal(self.journal_lines))
                with open(path, "rb") as f:
                    planted = f.read()
                status, out, err = self.recover_only()
                self.assertEqual(status, 2, out + err)
                self.assertIn(message, err)
                self.assertIn("it is left as it is", err)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), planted, "the journal stays for the administrator")
                with open(os.path.join(root, "kavrel.cfg")) as f:
                    self.assertEqual(f.read(), "the new, half-installed configuration", "nothing put back")
                with open(outside) as f:
                    self.assertEqual(f.read(), "not the installation's")

    def test_a_journal_others_may_write_is_refused_and_left_alone(self):
        root = self.interrupted_run()
        journal = os.path.join(root, ".kavrel-install.journal")
        os.chmod(journal, 0o666)  # under Wine: an access list that lets Everyone write
        status, out, err = self.recover_only()
        self.assertEqual(status, 2, out + err)
        self.assertIn("is not one this user wrote (others may write it", err)
        self.assertTrue(os.path.exists(journal))
        with open(os.path.join(root, "kavrel.cfg")) as f:
            self.assertEqual(f.read(), "the new, half-installed configuration", "nothing put back")

    def test_recover_removes_what_a_run_killed_before_its_journal_was_whole_left(self):
        root = os.path.join(self.site, "kavrel")
        left = [".kavrel-install.journal.keep-0", ".kavrel-install.journal.keep-1"]
        for name in left:
            write(os.path.join(root, name), "an old password")
        write(os.path.join(root, "kavrel.cfg"), "the configuration")
        status, out, err = self.recover_only()
        self.assertEqual(status, 0, out + err)
        self.assertIn(f"removed 2 files that an installation into {self.settings['RootDirectory']} killed before "
                      "its journal was whole left there", out)
        self.assertEqual(sorted(os.listdir(root)), ["kavrel.cfg"])


class ReinstallAsRoot(unittest.TestCase):
    """POSIX, as root: a reinstall keeps the owner and group an administrator gave the password."""

    def test_the_password_file_keeps_its_owner_and_group(self):
        if windows() or os.geteuid() != 0:
            self.skipTest("POSIX, as root")
        import grp
        import pwd
        installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-owner-")
        status, out, err = installation.run()
        self.assertEqual(status, 0, out + err)
        password = os.path.join(installation.settings["RootDirectory"], "kavrel.pwd")
        nobody, nogroup = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid
        os.chown(password, nobody, nogroup)
        os.chmod(password, 0o600)
        status, out, err = installation.run()
        self.assertEqual(status, 0, out + err)
        info = os.stat(password)
        self.assertEqual((info.st_uid, info.st_gid), (nobody, nogroup))
        self.assertEqual(info.st_mode & 0o777, 0o640)
        self.assertIn("readable by nobody and group nogroup", out)


class Signals(unittest.TestCase):
    """POSIX: a closed output is no failure; SIGTERM puts everything back and says so."""

    def setUp(self):
        if windows():
            self.skipTest("POSIX signals")
        self.installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-signals-")
        self.site = self.installation.site
        self.command = [ARGS.host, "--product", ARGS.product, "--settings", self.installation.settings_file,
                        "--password-stdin"]

    def start(self, stdout):
        return subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE)

    @staticmethod
    def catches(pid, signal_number):
        """Whether the process has a handler of its own for the signal (its guard is up)."""
        with open(f"/proc/{pid}/status") as status:
            caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
        return bool(caught & (1 << (signal_number - 1)))

    def test_a_closed_output_does_not_end_a_complete_installation(self):
        reader, writer = os.pipe()
        os.close(reader)
        process = self.start(writer)
        os.close(writer)
        _, err = process.communicate(PASSWORD.encode(), timeout=120)
        self.assertEqual(process.returncode, 0, err)
        with open(os.path.join(self.site, "kavrel", "kavrel.pwd"), "rb") as f:
            self.assertEqual(f.read(), PASSWORD.encode())

    def test_a_file_size_limit_is_a_write_error_that_is_put_back(self):
        import resource

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        done = subprocess.run(self.command, input=PASSWORD.encode(), capture_output=True, preexec_fn=limited,
                              timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(b"every file is as it was before", done.stderr)
        self.assertFalse(os.path.exists(self.site))

    def test_sigterm_puts_everything_back_and_exits_1(self):
        import signal
        import time
        process = self.start(subprocess.PIPE)
        deadline = time.monotonic() + 60
        while not self.catches(process.pid, signal.SIGTERM):
            self.assertLess(time.monotonic(), deadline, "the guard never came up")
            time.sleep(0.01)
        # Asked to stop before the first step: the run stops after it and undoes it.
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(PASSWORD.encode(), timeout=120)
        self.assertEqual(process.returncode, 1, out + err)
        self.assertIn(b"stopped by SIGTERM after: ", err)
        self.assertIn(b"every file is as it was before", err)
        self.assertFalse(os.path.exists(self.site), "the folders the run made are gone")


@unittest.skipIf(sys.platform != "linux", "needs a pseudo-terminal")
class PasswordPrompt(unittest.TestCase):
    """Without a password option the host asks twice on the terminal, echo off."""

    def setUp(self):
        if windows():
            self.skipTest("Wine programs get no POSIX terminal")
        self.installation = ScratchInstallation(self, ARGS.host, ARGS.product, "kavrel-host-prompt-")

    def start_on_a_terminal(self):
        """kavrel-install with no password option, on a pseudo-terminal: (its pid, the terminal)."""
        import pty
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(ARGS.host, [ARGS.host, "--product", ARGS.product, "--settings", self.installation.settings_file])
        return pid, fd

    @staticmethod
    def to_the_end(pid, fd, shown):
        """(exit status, everything the terminal showed) once the program on it has ended."""
        try:
            while chunk := os.read(fd, 4096):
                shown += chunk
        except OSError:
            pass
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status), shown

    def prompt(self, first, second):
        pid, fd = self.start_on_a_terminal()
        shown = b""
        for answer in (first, second):
            while b"password" not in shown.lower().split(b"\n")[-1]:
                shown += os.read(fd, 1024)
            os.write(fd, answer.encode() + b"\n")
            shown += os.read(fd, 1024)
        status, shown = self.to_the_end(pid, fd, shown)
        return status, shown.decode(errors="replace"), self.installation.site

    def test_the_same_password_twice_is_stored_and_never_shown(self):
        status, shown, site = self.prompt(PASSWORD, PASSWORD)
        self.assertEqual(status, 0, shown)
        self.assertNotIn(PASSWORD, shown)
        with open(os.path.join(site, "kavrel", "kavrel.pwd"), "rb") as f:
            self.assertEqual(f.read(), PASSWORD.encode())

    def test_ctrl_c_at_the_prompt_gives_the_terminal_its_echo_back(self):
        import termios
        pid, fd = self.start_on_a_terminal()
        shown = b""
        while b"password" not in shown.lower():
            shown += os.read(fd, 1024)
        self.assertFalse(termios.tcgetattr(fd)[3] & termios.ECHO, "echo is off at the prompt")
        os.write(fd, b"\x03")
        status, shown = self.to_the_end(pid, fd, shown)
        self.assertEqual(status, 2, shown)
        self.assertTrue(termios.tcgetattr(fd)[3] & termios.ECHO, "the terminal echoes again")
        self.assertFalse(os.path.exists(self.installation.site))

    def test_two_different_passwords_are_refused(self):
        status, shown, site = self.prompt(PASSWORD, PASSWORD + "x")
        self.assertEqual(status, 2, shown)
        self.assertIn("the two passwords differ", shown)
        self.assertFalse(os.path.exists(site))


class Answers(unittest.TestCase):
    """--version and --help answer on standard output with exit status 0, installing nothing."""

    def test_version_and_help(self):
        for option, expected in (("--version", r"^kavrel-install \(Kavrel\) \d+\.\d+\.\d+\r?\n$"),
                                 ("--help", r"(?m)^Usage: kavrel-install \[OPTIONS\]")):
            with self.subTest(option=option):
                status, out, err = host().run(option)
                self.assertEqual((status, err), (0, ""))
                self.assertRegex(out, expected)


if __name__ == "__main__":
    main(required=("--host", "--product", "--build"), optional=("--wine-run",))
