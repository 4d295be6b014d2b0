"""KavrelSetup.msi under Wine, as an administrator deploys it (msiexec /qn, properties or a
settings file, /l*v for the log): it installs the programs and, through its custom actions, the
same bytes that kavrel-install installs from the same settings; settings kavrel-install refuses
end it with 1603 before anything is written; a failing step leaves nothing behind; a newer package
upgrades an older one in place and keeps the configuration as a numbered backup; msiexec /x
removes the programs and the placed scripts and keeps the user's data. Every log holds the steps
and never the password. The prefix is the test's own: the installer registers one product per
prefix, which no other test may see or change."""

import os
import shutil
import subprocess
import unittest

from support.command_line import ARGS, main
from support.expected_installation import (PASSWORD, expected_config, expected_summary, ini, relocated)
from support.file_snapshot import files_below as tree, read, snapshot, write
from support.msi_package import (COMMIT, FAILED, IN_SCRIPT, INSTALLED, NO_IMPERSONATE, ROLLBACK, MsiPackage,
                                 package_property, properties_of, registration, table, wine)

# What a successful installation logs, a line a step (kavrel-install's own wording).
STEPS = ["made the folder {root}\\kavrel", "placed the script main.pl as {root}\\www\\cgi-bin\\main.pl",
         "wrote the bootstrap {root}\\www\\cgi-bin\\KavrelB.pl", "built the configuration {root}\\kavrel\\kavrel.cfg",
         "stored the webmaster password in {root}\\kavrel\\kavrel.pwd",
         "wrote the installation summary {root}\\kavrel\\install-summary.txt"]


class Package(MsiPackage, unittest.TestCase):
    """KavrelSetup.msi and an older build of it, each test in a folder C:\\NAME of its own."""

    def packages(self):
        return [ARGS.package, ARGS.older]

    def installed_by_kavrel_install(self, settings_text, extra=(), cwd_folder=None):
        """What the package's own kavrel-install.exe installs from the settings in a folder of the
        test's, with its paths spelled as below C:\\NAME."""
        folder = os.path.join(self.unix, "by-host")
        write(os.path.join(folder, "settings.ini"), settings_text.replace(self.root, self.root + "\\by-host"))
        status, out, err = wine(os.path.join(self.unix, "programs", "kavrel-install.exe"), "--product",
                                self.programs + "\\product", "--settings", self.root + "\\by-host\\settings.ini",
                                "--password-file", self.root + "\\password.txt", *extra,
                                cwd=os.path.join(self.unix, cwd_folder or "by-host"))
        self.assertEqual(status, 0, out + err)
        files = tree(folder)
        del files["settings.ini"]
        shutil.rmtree(folder)
        return relocated(files, self.root + "\\by-host", self.root)

    def assert_nothing_installed(self, before):
        self.assertEqual(snapshot(self.unix), before)
        self.assertIsNone(registration(package_property(ARGS.package, "ProductCode")))

    def test_properties_install_what_kavrel_install_installs(self):
        status, log, dates = self.install()
        self.assertEqual(status, INSTALLED, log)
        for step in STEPS:
            self.assertIn(step.format(root=self.root), log)
        site = self.site()
        summary = site.get(os.path.join("kavrel", "install-summary.txt"))
        self.assertIn(summary, [expected_summary(self.settings, d) for d in dates])
        self.assertEqual(site[os.path.join("kavrel", "kavrel.cfg")],
                         expected_config(read(os.path.join(ARGS.product, "kavrel.cfg.in")), self.settings))
        self.assertEqual(site[os.path.join("kavrel", "kavrel.pwd")], PASSWORD.encode())

        programs = tree(os.path.join(self.unix, "programs"))
        for program in ("kavrelrun.exe", "kavrelsetup.dll", "kavrel-install.exe"):
            self.assertEqual(programs[program], read(os.path.join(ARGS.bin, program)), program)
        for name, data in tree(ARGS.product).items():
            self.assertEqual(programs[os.path.join("product", name)], data, name)
        self.assertIn(f"InstallationDirectory = {self.settings['InstallationDirectory']}",
                      programs["installed.ini"].decode())
        self.assert_registered(ARGS.package)

        by_host = self.installed_by_kavrel_install("[Settings]\r\n" + ini(self.settings, "\r\n"))
        self.assertEqual(sorted(by_host), sorted(site))
        for name in site:
            self.assertEqual(site[name], by_host[name], name)

    def test_a_settings_file_with_properties_over_it(self):
        # Relative folders are taken from the settings file's folder; a property overrides the
        # file, as an option overrides it for kavrel-install started in that folder.
        settings = {**self.settings, "BaseDirectory": "www", "InstallationDirectory": "www\\cgi-bin",
                    "RootDirectory": "kavrel", "Company": '" Example Ltd "'}
        text = "[Settings]\r\n" + ini(settings, "\r\n")
        write(os.path.join(self.unix, "settings.ini"), text)
        status, log, _ = self.install({"SETTINGSFILE": self.root + "\\settings.ini", "USERNAME": "Bob Jones"})
        self.assertEqual(status, INSTALLED, log)
        self.assertIn("made the folder " + self.root + "\\kavrel", log)
        site = self.site()
        self.assertIn(b"User Name                : Bob Jones\r\n", site[os.path.join("kavrel", "install-summary.txt")])
        self.assertIn(b"Company                  :  Example Ltd \r\n", site[os.path.join("kavrel", "install-summary.txt")])
        self.assertEqual(self.installed_by_kavrel_install(text, extra=("--UserName", "Bob Jones")), site)

    def test_refused_settings_end_it_before_anything_is_written(self):
        settings = properties_of(self.settings)
        text = "[Settings]\r\n" + ini(self.settings, "\r\n")
        # (what, properties, what the test's folder holds besides, a line of the log)
        cases = [
            ("a value too long", {**settings, "USERNAME": "u" * 100}, None,
             "kavrel-install: UserName (the property USERNAME) is 100 bytes long; the field is 100 bytes wide"),
            ("an unknown key in the settings file", {"SETTINGSFILE": self.root + "\\settings.ini"},
             text + "Compnay = X\r\n",
             f'kavrel-install: {self.root}\\settings.ini line {len(self.settings) + 2}: unknown setting "Compnay"'),
            ("a quote in RootDirectory", {**settings, "ROOTDIRECTORY": self.root + "\\Ann's kavrel"}, None,
             "kavrel-install: RootDirectory (the property ROOTDIRECTORY) holds a single quote"),
            ("a missing RootDirectory", {**settings, "ROOTDIRECTORY": None}, None,
             "kavrel-install: ROOTDIRECTORY is required (the property, or RootDirectory in the settings file SETTINGSFILE names)"),
            ("a folder where kavrel.cfg goes", settings, lambda: os.makedirs(os.path.join(self.unix, "kavrel", "kavrel.cfg")),
             f"kavrel-install: cannot write {self.root}\\kavrel\\kavrel.cfg: something that is not a file has that name"),
            ("no password file", {**settings, "PASSWORDFILE": self.root + "\\none.txt"}, None,
             f"kavrel-install: cannot read the password file {self.root}\\none.txt"),
            ("an unreadable settings file", {"SETTINGSFILE": self.root + "\\none.ini"}, None,
             f"kavrel-install: cannot read the settings file {self.root}\\none.ini"),
        ]
        for what, properties, obstacle, message in cases:
            with self.subTest(what):
                self.empty_folder()
                if isinstance(obstacle, str):
                    write(os.path.join(self.unix, "settings.ini"), obstacle)
                elif obstacle:
                    obstacle()
                before = snapshot(self.unix)
                status, log, _ = self.install(properties)
                self.assertEqual(status, FAILED, log)
                self.assertIn(message, log)
                self.assertIn("kavrel-install: nothing was written", log)
                self.assert_nothing_installed(before)

    def test_a_failure_after_the_programs_are_copied_leaves_nothing_behind(self):
        # (what, the program folder, what the test's folder holds besides, a line of the log)
        cases = [
            # The settings' first checks cannot know of the package's own files; once they are
            # copied, the installation's own checks meet a folder where the configuration goes.
            # (The folder kavrel is there before: Wine's rollback leaves the outer folders it made.)
            ("the program folder where the configuration goes", self.root + "\\kavrel\\kavrel.cfg",
             lambda: os.makedirs(os.path.join(self.unix, "kavrel")),
             f"kavrel-install: cannot write {self.root}\\kavrel\\kavrel.cfg: something that is not a file has that name"),
            # The installation itself refuses once the programs are copied: the configuration
            # cannot be kept as a backup, so the copied programs go back as well.
            ("no backup name left for the configuration", None, self.every_backup_name_taken,
             "are taken, so the previous configuration could not be kept"),
        ]
        for what, programs, obstacle, message in cases:
            with self.subTest(what):
                self.empty_folder()
                if obstacle:
                    obstacle()
                before = snapshot(self.unix)
                status, log, _ = self.install(programs=programs)
                self.assertEqual(status, FAILED, log)
                self.assertIn(message, log)
                self.assert_nothing_installed(before)

    def every_backup_name_taken(self):
        for name in ["kavrel.cfg"] + [f"kavrel.cfg.{n}" for n in range(500)]:
            write(os.path.join(self.unix, "kavrel", name), f"# {name} before\r\n")

    def test_a_failure_after_the_installation_puts_it_back_through_its_journal(self):
        # The rollback action puts back the placed files, the configuration that was there and
        # its new backup, and the installer its programs.
        failing = self.failing_at_the_end()
        write(os.path.join(self.unix, "kavrel", "kavrel.cfg"), "# the configuration before\r\n")
        before = snapshot(self.unix)
        status, log, _ = self.install(package=failing)
        # Wine ends a failed program action with 1627 (ERROR_FUNCTION_FAILED), Windows with 1603.
        self.assertIn(status, (FAILED, 1627), log)
        self.assertIn("wrote the installation summary", log, "installed before the failure")
        self.assertIn(f"put back an interrupted installation into {self.root}\\kavrel", log)
        self.assert_nothing_installed(before)

    def users_data(self):
        """What removal keeps: the configuration, its backups and the password."""
        return {name: data for name, data in snapshot(os.path.join(self.unix, "kavrel")).items()
                if name != "install-summary.txt"}

    def test_a_failed_upgrade_keeps_the_users_data_and_registers_nothing_new(self):
        # The older installation's removal is part of the upgrade's transaction, so that Windows
        # Installer rolls it back with the rest when a later step fails: the older programs and
        # their registration come back (the package's tables pin that placement). Wine's
        # installer cannot show it: it removes the older product in a separate "msiexec /qn /i
        # {code} REMOVE=ALL" at once, with no rollback entry (nor UPGRADINGPRODUCTCODE, so the
        # older package's own uninstall action runs too). What it does hold to is checked: the
        # failure ends the upgrade, the newer product is not registered, and the configuration,
        # its backups and the password are as they were.
        # (what fails, the newer package, what is done to the site before, a line of the log)
        cases = [("the installation itself", ARGS.package, self.every_backup_name_taken,
                  "are taken, so the previous configuration could not be kept"),
                 ("an action after the installation", self.failing_at_the_end(), None,
                  "wrote the installation summary")]
        for what, package, obstacle, message in cases:
            with self.subTest(what):
                self.empty_folder()
                status, log, _ = self.install(package=ARGS.older)
                self.assertEqual(status, INSTALLED, log)
                with open(os.path.join(self.unix, "kavrel", "kavrel.cfg"), "ab") as f:
                    f.write(b"# the webmaster's own line\r\n")
                if obstacle:
                    obstacle()
                before = self.users_data()

                status, log, _ = self.install(package=package)
                # Wine ends a failed program action with 1627 (ERROR_FUNCTION_FAILED), Windows with 1603.
                self.assertIn(status, (FAILED, 1627), log)
                self.assertIn(message, log)
                self.assertIsNone(registration(package_property(ARGS.package, "ProductCode")))
                self.assertEqual(self.users_data(), before)
                self.remove_every_registration()

    def test_an_upgrade_keeps_the_configuration_and_uninstalling_keeps_the_users_data(self):
        status, log, _ = self.install(package=ARGS.older)
        self.assertEqual(status, INSTALLED, log)
        self.assert_registered(ARGS.older)
        config = os.path.join(self.unix, "kavrel", "kavrel.cfg")
        with open(config, "ab") as f:
            f.write(b"# the webmaster's own line\r\n")
        edited = read(config)

        status, log, _ = self.install()
        self.assertEqual(status, INSTALLED, log)
        self.assert_registered(ARGS.package)
        self.assertIsNone(registration(package_property(ARGS.older, "ProductCode")), "the older one is replaced")
        site = self.site()
        self.assertEqual(site[os.path.join("kavrel", "kavrel.cfg.0")], edited)
        self.assertIn(f"kept the previous configuration as {self.root}\\kavrel\\kavrel.cfg.0", log)
        self.assertEqual(site[os.path.join("kavrel", "kavrel.cfg")],
                         expected_config(read(os.path.join(ARGS.product, "kavrel.cfg.in")), self.settings))
        programs = tree(os.path.join(self.unix, "programs"))
        self.assertEqual(programs["kavrelsetup.dll"], read(os.path.join(ARGS.bin, "kavrelsetup.dll")))

        kept = {name: data for name, data in site.items()
                if name.startswith("kavrel" + os.sep) and not name.endswith("install-summary.txt")}
        self.assertEqual(sorted(kept), [os.path.join("kavrel", name) for name in ("kavrel.cfg", "kavrel.cfg.0", "kavrel.pwd")])
        status, log = self.msiexec("/x", ARGS.package, {})
        self.assertEqual(status, INSTALLED, log)
        self.assertEqual(self.site(), kept)
        self.assertFalse(os.path.exists(os.path.join(self.unix, "www", "cgi-bin")))
        self.assertFalse(os.path.exists(os.path.join(self.unix, "programs")))
        self.assertIsNone(registration(package_property(ARGS.package, "ProductCode")))


class Tables(unittest.TestCase):
    """What Wine's installer does not hold a package to, read from its tables: Windows refuses a
    deferred action outside InstallInitialize..InstallFinalize (Wine runs it after), runs a
    rollback action only for what follows it, runs a deferred action as the system only with
    the no-impersonation flag, and rolls an older product's removal back only when it is inside
    the transaction (Wine never does)."""

    # (action, the flags it must have, the flags it must not have)
    ACTIONS = [("KavrelCheckSettings", 0, IN_SCRIPT | ROLLBACK | COMMIT),
               ("KavrelInstall", IN_SCRIPT | NO_IMPERSONATE, ROLLBACK | COMMIT),
               ("KavrelRollback", IN_SCRIPT | ROLLBACK | NO_IMPERSONATE, COMMIT),
               ("KavrelCommit", IN_SCRIPT | COMMIT | NO_IMPERSONATE, ROLLBACK),
               ("KavrelUninstall", IN_SCRIPT | NO_IMPERSONATE, ROLLBACK | COMMIT)]

    def test_actions_and_their_places(self):
        for package in (ARGS.package, ARGS.older):
            with self.subTest(package=os.path.basename(package)):
                types = {row["Action"]: int(row["Type"]) for row in table(package, "CustomAction")}
                sequence = {row["Action"]: (int(row["Sequence"]), row["Condition"])
                            for row in table(package, "InstallExecuteSequence")}
                for action, flags, not_flags in self.ACTIONS:
                    self.assertEqual(types[action] & 0x3F, 1, f"{action}: a function of a DLL in the Binary table")
                    self.assertEqual(types[action] & flags, flags, action)
                    self.assertEqual(types[action] & not_flags, 0, action)
                    self.assertIn(action, sequence, "scheduled at an explicit number")
                for action, kind in types.items():
                    if kind & IN_SCRIPT:
                        self.assertGreater(sequence[action][0], sequence["InstallInitialize"][0], action)
                        self.assertLess(sequence[action][0], sequence["InstallFinalize"][0], action)
                # Judged before anything is written, an older installation's removal included.
                self.assertLess(sequence["KavrelCheckSettings"][0], sequence["RemoveExistingProducts"][0])
                # That removal is the transaction's first action, so that a failure of any later
                # step rolls it back too (before InstallInitialize it is done for good, and after
                # an action that writes the script it is not allowed).
                first = min((n, a) for a, (n, _) in sequence.items() if n > sequence["InstallInitialize"][0])
                self.assertEqual(first[1], "RemoveExistingProducts", sequence)
                self.assertLess(sequence["KavrelCheckSettings"][0], sequence["InstallValidate"][0])
                # The rollback comes just before what it undoes and the commit just after, the
                # installation after the programs are copied and registered, the removal of placed
                # files before the programs go.
                self.assertEqual(sequence["KavrelRollback"][0] + 1, sequence["KavrelInstall"][0])
                self.assertEqual(sequence["KavrelInstall"][0] + 1, sequence["KavrelCommit"][0])
                later = sorted(a for a, (n, _) in sequence.items() if n > sequence["KavrelInstall"][0])
                self.assertEqual(later, ["InstallFinalize", "KavrelCommit"])
                self.assertLess(sequence["KavrelUninstall"][0], sequence["RemoveFiles"][0])
                self.assertIn("NOT UPGRADINGPRODUCTCODE", sequence["KavrelUninstall"][1],
                              "an upgrade's removal of the older package keeps the placed files")
                self.assertIn("PASSWORDFILE", package_property(package, "MsiHiddenProperties"))

    def test_it_refuses_to_install_beside_another_kavrel(self):
        # (the search, its view of HKLM as the locator type's 64-bit flag says, what the
        # refusal names): KavrelSetup.exe's entry, which the 32-bit package writes in the 32-bit
        # view, and the other architecture's record of its program folder, in that one's view.
        x64 = "Template: x64;" in subprocess.run(["msiinfo", "suminfo", ARGS.package], capture_output=True,
                                                 check=True).stdout.decode()
        locators = {row["Signature_"]: row for row in table(ARGS.package, "RegLocator")}
        searches = {row["Property"]: row["Signature_"] for row in table(ARGS.package, "AppSearch")}
        conditions = {row["Condition"]: row["Description"] for row in table(ARGS.package, "LaunchCondition")}
        for prop, key, name, bits, message in (
                ("KAVRELSETUPEXE", r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel", "InstallLocation",
                 0, "Kavrel is already installed by KavrelSetup.exe in [KAVRELSETUPEXE]. Remove it first"),
                ("KAVRELOTHERARCH", r"Software\Kavrel", "ProgramFolder", 0 if x64 else 16,
                 f"Kavrel is already installed by the {'x86' if x64 else 'x64'} KavrelSetup.msi in [KAVRELOTHERARCH]. "
                 "Remove it first")):
            with self.subTest(prop):
                locator = locators[searches[prop]]
                self.assertEqual((locator["Root"], locator["Key"], locator["Name"]), ("2", key, name))
                self.assertEqual(int(locator["Type"]) & 16, bits)
                self.assertIn(f"Installed OR NOT {prop}", conditions)
                self.assertTrue(conditions[f"Installed OR NOT {prop}"].startswith(message))

    def test_an_upgrade_is_a_new_product_of_the_same_family(self):
        self.assertNotEqual(package_property(ARGS.package, "ProductCode"), package_property(ARGS.older, "ProductCode"))
        self.assertEqual(package_property(ARGS.package, "UpgradeCode"), package_property(ARGS.older, "UpgradeCode"))
        upgrade = table(ARGS.package, "Upgrade")
        self.assertTrue(any(row["VersionMax"] == package_property(ARGS.package, "ProductVersion") and
                            row["ActionProperty"] for row in upgrade), upgrade)


def use_a_prefix_of_its_own():
    ARGS.wine_run = os.path.abspath(ARGS.wine_run)
    # A prefix of its own, for msiexec and for the programs named without a folder (reg, cmd).
    os.environ["KAVREL_WINEPREFIX"] = os.path.join(os.path.abspath(ARGS.build), "msi-wineprefix")


if __name__ == "__main__":
    # --older: an older build of the same package.
    main(required=("--package", "--older", "--wine-run", "--product", "--bin", "--build"),
         before=use_a_prefix_of_its_own)
