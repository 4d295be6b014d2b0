"""The packages under Wine once Kavrel is installed, as an administrator maintains it: the same
package run again with other settings installs again with them (the previous configuration kept
as a numbered backup, the log saying so), and without settings is refused with what to pass;
KavrelSetup.msi's repair (msiexec /fa) puts back deleted scripts and the bootstrap from the
settings the installation kept and leaves the password file and the configuration as they are;
WEBSERVER=iis writes IIS's web.config and a file of its appcmd lines beside the summary, which
removal takes again; a file of the user's where the package places one is kept beside it as
NAME.kavrel-N and gets its name back on removal. The fixtures are the package tests' own
(support.msi_package, support.setup_exe_package); the prefix is this test's, since the installer
registers one product per prefix."""

import os
import re
import unittest

from support import setup_exe_package
from support.command_line import ARGS, main
from support.expected_installation import expected_config
from support.file_snapshot import files_below as tree, read, snapshot, write
from support.msi_package import (FAILED, IN_SCRIPT, INSTALLED, NO_IMPERSONATE, ROLLBACK, MsiPackage, package_property,
                                 properties_of, registration, table, wine)
from support.setup_exe_package import SetupExePackage


class MsiMaintenance(MsiPackage, unittest.TestCase):
    """KavrelSetup.msi installed once in C:\\NAME, then run again."""

    def installed(self, properties=None):
        status, log, _ = self.install(properties)
        self.assertEqual(status, INSTALLED, log)
        return log

    def path(self, *parts):
        return os.path.join(self.unix, *parts)

    def test_the_same_package_again_installs_the_new_settings_through_the_journal(self):
        self.installed()
        config = self.path("kavrel", "kavrel.cfg")
        with open(config, "ab") as f:
            f.write(b"# the webmaster's own line\r\n")
        edited = read(config)
        settings = {**self.settings, "UserName": "New Name", "Company": "New Ltd"}
        write(self.path("password.txt"), "another secret\r\n")

        status, log, _ = self.install(properties_of(settings))
        self.assertEqual(status, INSTALLED, log)
        self.assertIn(f"kept the previous configuration as {self.root}\\kavrel\\kavrel.cfg.0", log)
        self.assertEqual(read(self.path("kavrel", "kavrel.cfg.0")), edited)
        self.assertEqual(read(config), expected_config(read(os.path.join(ARGS.product, "kavrel.cfg.in")), settings))
        summary = read(self.path("kavrel", "install-summary.txt"))
        self.assertIn(b"User Name                : New Name\r\n", summary)
        self.assertEqual(read(self.path("kavrel", "kavrel.pwd")), b"another secret")
        # The kept settings are the new ones: removal and repair work from them.
        self.assertIn("UserName = New Name", read(self.path("programs", "installed.ini")).decode())
        self.assertFalse(os.path.exists(self.path("kavrel", ".kavrel-journal")), "the installation is final")
        self.assert_registered(ARGS.package)

    def test_the_same_package_again_without_settings_is_refused_and_says_what_to_pass(self):
        self.installed()
        before = snapshot(self.unix)
        # (what, the properties besides the program folder)
        cases = [("nothing", {}), ("a password file alone", {"PASSWORDFILE": self.root + "\\password.txt"})]
        for what, properties in cases:
            with self.subTest(what):
                status, log = self.msiexec("/i", ARGS.package, {"PROGRAMFOLDER": self.programs + "\\", **properties})
                self.assertEqual(status, FAILED, log)
                self.assertIn(f"this version of Kavrel is already installed in {self.programs}\\, and no settings "
                              "were given: to install it again with other settings, give SETTINGSFILE=FILE", log)
                self.assertIn("repair it (msiexec /fa KavrelSetup.msi)", log)
                self.assertEqual(snapshot(self.unix), before)
                self.assert_registered(ARGS.package)

    def test_repair_places_the_scripts_and_the_bootstrap_again_and_keeps_the_password(self):
        self.installed()
        placed = tree(self.path("www", "cgi-bin"))
        # The password file is never written by a repair: one the webmaster changed stays.
        write(self.path("kavrel", "kavrel.pwd"), "changed since")
        with open(self.path("kavrel", "kavrel.cfg"), "ab") as f:
            f.write(b"# the webmaster's own line\r\n")
        kept = snapshot(self.path("kavrel"))
        for name in ("main.pl", "KavrelB.pl"):
            os.remove(self.path("www", "cgi-bin", name))
        os.remove(self.path("programs", "kavrelrun.exe"))

        # What msiexec /fa does (Wine's msiexec cannot /f a package: it ends with 1 and no log).
        status, log = self.msiexec("/i", ARGS.package, {"REINSTALL": "ALL", "REINSTALLMODE": "amus"})
        self.assertEqual(status, INSTALLED, log)
        self.assertEqual(tree(self.path("www", "cgi-bin")), placed)
        self.assertIn(f"placed the script main.pl again as {self.root}\\www\\cgi-bin\\main.pl", log)
        self.assertEqual(read(self.path("programs", "kavrelrun.exe")), read(os.path.join(ARGS.bin, "kavrelrun.exe")))
        self.assertEqual(snapshot(self.path("kavrel")), kept, "no configuration, backup or password written")
        self.assert_registered(ARGS.package)

        # REINSTALL=ALL alone (the missing files only) does the same.
        os.remove(self.path("www", "cgi-bin", "main.pl"))
        status, log = self.msiexec("/i", ARGS.package, {"REINSTALL": "ALL"})
        self.assertEqual(status, INSTALLED, log)
        self.assertEqual(tree(self.path("www", "cgi-bin")), placed)

    def test_webserver_iis_writes_web_config_and_the_appcmd_lines_beside_the_summary(self):
        log = self.installed({**properties_of(self.settings), "WEBSERVER": "iis"})
        web_config = read(self.path("www", "cgi-bin", "web.config")).decode()
        launcher = self.programs + "\\kavrelrun.exe"
        self.assertIn(f'scriptProcessor="&quot;{launcher}&quot;"', web_config)
        commands = read(self.path("kavrel", "iis-setup.cmd")).decode()
        self.assertIn(f"wrote IIS's appcmd lines for this installation into {self.root}\\kavrel\\iis-setup.cmd", log)
        for line in ("%windir%\\system32\\inetsrv\\appcmd.exe unlock config /section:system.webServer/handlers\r\n",
                     f"/+\"[path='\\\"{launcher}\\\"',description='Kavrel',allowed='True']\"\r\n",
                     f'/path:/kavrel /physicalPath:"{self.root}\\www\\cgi-bin"\r\n'):
            self.assertIn(line, commands)
        self.assertTrue(commands.startswith("@rem "), "a batch file an administrator runs as it is")

        # Removal takes them with the rest of what was placed.
        status, log = self.msiexec("/x", ARGS.package, {})
        self.assertEqual(status, INSTALLED, log)
        self.assertFalse(os.path.exists(self.path("www", "cgi-bin")))
        self.assertEqual(sorted(os.listdir(self.path("kavrel"))), ["kavrel.cfg", "kavrel.pwd"])

    def test_a_users_file_where_the_package_places_one_is_kept_beside_it_and_given_back(self):
        mine = b"print 'my own main';\n"
        write(self.path("www", "cgi-bin", "main.pl"), mine)
        write(self.path("www", "cgi-bin", "mine.pl"), b"print 1;\n")
        before = snapshot(self.unix)
        main = self.settings["InstallationDirectory"] + "\\main.pl"

        # A failure after the installation puts the file back, and the copy goes.
        status, log, _ = self.install(package=self.failing_at_the_end())
        self.assertIn(status, (FAILED, 1627), log)
        self.assertIn(f"kept the file that was at {main} before as {main}.kavrel-1", log)
        self.assertEqual(snapshot(self.unix), before)

        log = self.installed()
        self.assertIn(f"kept the file that was at {main} before as {main}.kavrel-1", log)
        self.assertEqual(read(self.path("www", "cgi-bin", "main.pl.kavrel-1")), mine)
        self.assertNotEqual(read(self.path("www", "cgi-bin", "main.pl")), mine)
        # Run again, the package's own main.pl is simply replaced.
        log = self.installed()
        self.assertNotIn("kept the file that was at", log)
        self.assertNotIn("main.pl.kavrel-2", os.listdir(self.path("www", "cgi-bin")))

        # A line added to the list moves nothing the installation did not place.
        write(self.path("elsewhere.txt.kavrel-1"), "someone's\r\n")
        with open(self.path("programs", "installed-kept.txt"), "ab") as f:
            f.write(f"{self.root}\\elsewhere.txt\t{self.root}\\elsewhere.txt.kavrel-1\r\n".encode())
        before["elsewhere.txt.kavrel-1"] = read(self.path("elsewhere.txt.kavrel-1"))

        status, log = self.msiexec("/x", ARGS.package, {})
        self.assertEqual(status, INSTALLED, log)
        self.assertIn(f"gave {main} back the file kept as {main}.kavrel-1", log)
        after = snapshot(self.unix)
        self.assertEqual(sorted(name for name in after if name not in before),
                         ["kavrel", os.path.join("kavrel", "kavrel.cfg"), os.path.join("kavrel", "kavrel.cfg.0"),
                          os.path.join("kavrel", "kavrel.pwd")])
        self.assertEqual({name: data for name, data in after.items() if name in before}, before)

    def point_installed_ini_at(self, folder):
        """installed.ini, which anyone who can write the program folder may edit, naming another
        InstallationDirectory."""
        ini = self.path("programs", "installed.ini")
        text = read(ini).decode()
        edited = re.sub(r"(?m)^InstallationDirectory *=.*$", lambda _: f"InstallationDirectory = {folder}", text)
        self.assertNotEqual(edited, text)
        write(ini, edited.encode())

    def test_removal_takes_only_what_the_record_in_hklm_holds_as_placed(self):
        others = b"print 'someone else\\'s';\n"
        changed = b"# the webmaster's own line\n"

        def elsewhere():
            write(self.path("elsewhere", "main.pl"), others)
            self.point_installed_ini_at(self.root + "\\elsewhere")

        def script_changed():
            with open(self.path("www", "cgi-bin", "KavrelB.pl"), "ab") as f:
                f.write(changed)

        def added_to_the_product():
            write(self.path("programs", "product", "cgi-bin", "added.pl"), b"print 'added';\n")
            write(self.path("www", "cgi-bin", "added.pl"), others)

        # (what, what is done once installed, the files that stay besides the site's data, a line of the log)
        cases = [("installed.ini pointing at another folder", elsewhere, [os.path.join("elsewhere", "main.pl")],
                  "installed.ini is not the installation's settings as recorded"),
                 ("a placed script changed since", script_changed, [os.path.join("www", "cgi-bin", "KavrelB.pl")],
                  f"left {self.root}\\www\\cgi-bin\\KavrelB.pl: it has changed since it was installed"),
                 ("a script added to the program folder's product", added_to_the_product,
                  [os.path.join("www", "cgi-bin", "added.pl")], None)]
        for what, tamper, staying, line in cases:
            with self.subTest(what):
                self.empty_folder()
                self.installed()
                tamper()
                kept = {name: read(self.path(name)) for name in staying}
                status, log = self.msiexec("/x", ARGS.package, {})
                self.assertEqual(status, INSTALLED, log)
                site = self.site()
                self.assertEqual(sorted(site), sorted(staying + [os.path.join("kavrel", "kavrel.cfg"),
                                                                 os.path.join("kavrel", "kavrel.pwd")]))
                self.assertEqual({name: site[name] for name in staying}, kept)
                if line:
                    self.assertIn(line, log)
                for view in ("/reg:64", "/reg:32"):
                    status, out, _ = wine("reg", "query", "HKLM\\SOFTWARE\\Kavrel\\Msi", view)
                    self.assertNotEqual(status, 0, out)

    def test_repair_writes_only_what_was_placed_where_the_record_in_hklm_says(self):
        self.installed()
        placed = tree(self.path("www", "cgi-bin"))
        others = b"print 'someone else\\'s';\n"
        write(self.path("elsewhere", "main.pl"), others)
        self.point_installed_ini_at(self.root + "\\elsewhere")
        write(self.path("programs", "product", "cgi-bin", "added.pl"), b"print 'added';\n")
        os.remove(self.path("www", "cgi-bin", "main.pl"))

        status, log = self.msiexec("/i", ARGS.package, {"REINSTALL": "ALL"})
        self.assertEqual(status, INSTALLED, log)
        self.assertEqual(tree(self.path("www", "cgi-bin")), placed)
        self.assertEqual(tree(self.path("elsewhere")), {"main.pl": others})
        self.assertIn("installed.ini is not the installation's settings as recorded", log)

    def test_another_web_server_is_refused_before_anything_is_written(self):
        before = snapshot(self.unix)
        status, log, _ = self.install({**properties_of(self.settings), "WEBSERVER": "apache"})
        self.assertEqual(status, FAILED, log)
        self.assertIn("kavrel-install: WEBSERVER=apache: this package writes the configuration of IIS alone", log)
        self.assertEqual(snapshot(self.unix), before)
        self.assertIsNone(registration(package_property(ARGS.package, "ProductCode")))


class MsiMaintenanceTables(unittest.TestCase):
    """What Wine's installer does not hold the package to (as msi_test's Tables): the repair runs
    in the script as the system, once the programs are copied again, and the actions a run over
    the installation shares with the first installation are not skipped for it."""

    def test_repair_and_the_run_again_in_the_tables(self):
        types = {row["Action"]: int(row["Type"]) for row in table(ARGS.package, "CustomAction")}
        sequence = {row["Action"]: (int(row["Sequence"]), row["Condition"])
                    for row in table(ARGS.package, "InstallExecuteSequence")}
        self.assertEqual(types["KavrelRepair"] & (IN_SCRIPT | NO_IMPERSONATE | ROLLBACK),
                         IN_SCRIPT | NO_IMPERSONATE)
        self.assertGreater(sequence["KavrelRepair"][0], sequence["InstallFiles"][0])
        self.assertLess(sequence["KavrelRepair"][0], sequence["InstallFinalize"][0])
        self.assertLess(sequence["KavrelRepairFolder"][0], sequence["KavrelRepair"][0])
        for action in ("KavrelCheckSettings", "KavrelRollback", "KavrelInstall", "KavrelCommit"):
            self.assertNotIn("Installed", sequence[action][1], action)
            self.assertIn("NOT REINSTALL", sequence[action][1], action)
        self.assertNotIn("ARPNOREPAIR", [row["Property"] for row in table(ARGS.package, "Property")])


class SetupExeMaintenance(SetupExePackage, unittest.TestCase):
    """KavrelSetup.exe installed once in C:\\NAME, then run again."""

    def setUp(self):
        if not ARGS.setup:
            self.skipTest("this build makes no KavrelSetup.exe")
        super().setUp()

    def tearDown(self):
        if setup_exe_package.uninstall_entry_exists():
            self.uninstall()

    def test_the_same_package_again_installs_the_new_settings(self):
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        config = os.path.join(self.unix, "kavrel", "kavrel.cfg")
        edited = read(config) + b"# the webmaster's own line\r\n"
        write(config, edited)
        settings = {**self.settings, "UserName": "New Name"}
        status, out, err, _ = self.install(settings)
        self.assertEqual(status, 0, out + err)
        self.assertIn(f"kept the previous configuration as {self.root}\\kavrel\\kavrel.cfg.0", out)
        self.assertEqual(read(config + ".0"), edited)
        self.assertIn(b"User Name                : New Name\r\n",
                      read(os.path.join(self.unix, "kavrel", "install-summary.txt")))
        self.assertIn("UserName = New Name", read(os.path.join(self.unix, "programs", "installed.ini")).decode())

    def test_the_same_package_again_without_settings_is_refused_and_says_what_to_pass(self):
        status, out, err, _ = self.install()
        self.assertEqual(status, 0, out + err)
        before = snapshot(self.unix)
        status, out, err = setup_exe_package.wine(ARGS.setup, "/S", f"/D={self.programs}", cwd=self.unix)
        self.assertEqual(status, 2, out + err)
        self.assertIn(f"KavrelSetup: Kavrel is installed in {self.programs}; to install it again give "
                      f"/INI=FILE and /PASSWORDFILE=FILE (its own settings: /INI={self.programs}\\installed.ini)", err)
        self.assertEqual(snapshot(self.unix), before)


def use_a_prefix_of_its_own():
    # By hand, without CTest's prefix of the test's own: one beside the build tree's.
    os.environ.setdefault("KAVREL_WINEPREFIX", os.path.join(ARGS.build, "maintenance-wineprefix"))


if __name__ == "__main__":
    # --setup: KavrelSetup.exe, when this build makes it.
    main(required=("--package", "--wine-run", "--product", "--bin", "--build"), optional=("--setup",),
         absolute=("package", "setup", "wine_run", "product", "bin", "build"), before=use_a_prefix_of_its_own)
