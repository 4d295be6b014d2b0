"""kavrel-install --uninstall on POSIX, from the manifest that every installation into a
RootDirectory adds to: what the runs placed goes, the site's data stays unless purged, what is no
longer as placed stays and is said, a manifest that is not the program's own is refused, and a
removal that fails half-way puts everything back. Then the package's prerm, which names the sites
that remain from the registry of sites the installations noted."""

import fcntl
import os
import pwd
import shlex
import shutil
import stat
import subprocess
import tempfile
import unittest

from support.command_line import ARGS, main
from support.expected_installation import PASSWORD, fnv1a as fnv, signed
from support.file_snapshot import read, write

MANIFEST = ".kavrel-manifest"


def tree(top):
    """Every entry below top as it is: a link's target, a file's mode and bytes, a folder's mode."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[path] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[path] = ("folder", stat.S_IMODE(info.st_mode))
            else:
                found[path] = ("file", stat.S_IMODE(info.st_mode), read(path))
    return found


class Site:
    """A scratch folder with a product's settings; installs and uninstalls with kavrel-install,
    noting sites in a registry of its own."""

    def __init__(self, test, name="site"):
        self.scratch = tempfile.mkdtemp(prefix="kavrel-uninstall-")
        os.chmod(self.scratch, 0o755)
        test.addCleanup(shutil.rmtree, self.scratch, True)
        test.addCleanup(self.unfreeze)
        self.site = os.path.join(self.scratch, name)
        self.installation = os.path.join(self.site, "www", "cgi-bin")
        self.root = os.path.join(self.site, "kavrel")
        self.conf = os.path.join(self.scratch, "conf")  # the web servers' files, outside the site
        os.makedirs(self.conf)
        self.registry = os.path.join(self.scratch, "sites")
        self.frozen = []
        write(os.path.join(self.scratch, "password.txt"), PASSWORD + "\n")
        write(os.path.join(self.scratch, "settings.ini"),
              f"InstallationDirectory = {self.installation}\nRootDirectory = {self.root}\nUserName = Ann Smith\n")

    def run(self, *args):
        environment = dict(os.environ, KAVREL_SITES_REGISTRY=self.registry)
        done = subprocess.run([ARGS.host, *args], capture_output=True, timeout=120, env=environment,
                              stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")

    def install(self, *extra):
        return self.run("--product", ARGS.product, "--settings", os.path.join(self.scratch, "settings.ini"),
                        "--password-file", os.path.join(self.scratch, "password.txt"), *extra)

    def install_with(self, server, *extra):
        return self.install("--web-server", server, "--web-config", self.web_config(server), *extra)

    def web_config(self, server):
        # A folder each, so that one can be made read-only alone.
        os.makedirs(os.path.join(self.conf, server), exist_ok=True)
        return os.path.join(self.conf, server, f"kavrel-{server}.conf")

    def uninstall(self, *extra):
        return self.run("--uninstall", "--RootDirectory", self.root, *extra)

    def scripts(self):
        return [os.path.join(self.installation, name) for name in os.listdir(os.path.join(ARGS.product, "cgi-bin"))]

    def placed(self):
        """What the runs place: the scripts, the bootstrap, the summary, the launcher's link."""
        return self.scripts() + [os.path.join(self.installation, "KavrelB.pl"),
                                 os.path.join(self.root, "install-summary.txt"),
                                 os.path.join(self.installation, "kavrelrun")]

    def data(self):
        return [os.path.join(self.root, name) for name in ("kavrel.cfg", "kavrel.cfg.0", "kavrel.pwd")]

    def manifest_lines(self):
        """The manifest's lines before its checksum."""
        text = read(os.path.join(self.root, MANIFEST)).decode()
        return text[:text.rindex("sum ")]

    def plant(self, lines):
        path = os.path.join(self.root, MANIFEST)
        write(path, lines)
        os.chmod(path, 0o600)

    def freeze(self, path):
        """Makes path impossible to remove: immutable for root, its folder read-only for a user."""
        if os.geteuid() == 0:
            if shutil.which("chattr") is None or subprocess.run(["chattr", "+i", path]).returncode != 0:
                raise unittest.SkipTest("no chattr +i here, which a removal by root cannot get past")
        else:
            os.chmod(os.path.dirname(path), 0o555)
        self.frozen.append(path)

    def unfreeze(self):
        for path in self.frozen:
            if os.geteuid() == 0:
                subprocess.run(["chattr", "-i", path])
            else:
                os.chmod(os.path.dirname(path), 0o755)
        self.frozen = []


class Uninstall(unittest.TestCase):
    def installed_twice(self, site):
        """apache, then nginx under a new name: a configuration backup, two servers' files, one link."""
        status, out, err = site.install_with("apache")
        self.assertEqual(status, 0, out + err)
        write(os.path.join(site.scratch, "settings.ini"),
              read(os.path.join(site.scratch, "settings.ini")).decode().replace("Ann Smith", "Bob Jones"))
        status, out, err = site.install_with("nginx", "--write-file-list", os.path.join(site.scratch, "list.txt"))
        self.assertEqual(status, 0, out + err)
        for path in site.placed() + site.data() + [site.web_config("apache"), site.web_config("nginx")]:
            self.assertTrue(os.path.lexists(path), path)

    def test_two_installations_with_different_web_servers_go_the_data_only_when_purged(self):
        for purge in (False, True):
            with self.subTest(purge=purge):
                site = Site(self)
                self.installed_twice(site)
                status, out, err = site.uninstall(*(["--purge"] if purge else []))
                self.assertEqual(status, 0, out + err)
                gone = site.placed() + [site.web_config("apache"), site.web_config("nginx"),
                                        os.path.join(site.root, MANIFEST)]
                for path in gone:
                    self.assertFalse(os.path.lexists(path), path)
                    self.assertIn("removed " + path + "\n", out)
                # The folders the first run made go once empty; the root only with its data.
                self.assertFalse(os.path.exists(os.path.join(site.site, "www")))
                self.assertIn("removed the folder " + site.installation + "\n", out)
                for path in site.data():
                    self.assertEqual(os.path.lexists(path), not purge, path)
                if purge:
                    self.assertEqual(sorted(os.listdir(site.scratch)),
                                     ["conf", "list.txt", "password.txt", "settings.ini", "sites"])
                    self.assertEqual([name for _, _, names in os.walk(site.conf) for name in names], [])
                else:
                    self.assertEqual(sorted(os.listdir(site.root)), ["kavrel.cfg", "kavrel.cfg.0", "kavrel.pwd"])
                    self.assertIn(f"kept {site.root}/kavrel.pwd: the webmaster password (--purge removes it too)", out)
                    self.assertIn(f"kept the folder {site.root}: Directory not empty", out)
                self.assertIn("Kavrel is removed from " + site.root, out)
                # Nothing is recorded any more: a second uninstallation has nothing to remove.
                status, out, err = site.uninstall()
                self.assertEqual(status, 2, out + err)
                self.assertIn(f"there is no installation in {site.root}: the folder is missing" if purge else
                              "nothing is recorded as installed in " + site.root, err)

    def test_the_file_list_names_what_every_installation_into_the_root_placed(self):
        site = Site(self)
        self.installed_twice(site)
        lines = read(os.path.join(site.scratch, "list.txt")).decode().splitlines()
        files = [line[len("file "):] for line in lines if line.startswith("file ")]
        folders = [line[len("folder "):] for line in lines if line.startswith("folder ")]
        self.assertEqual(len(files) + len(folders), len(lines), lines)
        # The second run made no folder and wrote no apache file, yet both are listed.
        self.assertEqual(sorted(files), sorted(site.placed() + [site.web_config("apache"), site.web_config("nginx")]))
        self.assertEqual(folders, [site.root, site.installation, os.path.join(site.site, "www"), site.site])

    def test_what_is_no_longer_as_placed_stays_and_is_said(self):
        site = Site(self)
        status, out, err = site.install_with("apache")
        self.assertEqual(status, 0, out + err)
        link = os.path.join(site.installation, "kavrelrun")
        main = os.path.join(site.installation, "main.pl")
        changes = [
            (link, lambda: (os.remove(link), os.symlink("/opt/elsewhere/kavrelrun", link)),
             f"it names /opt/elsewhere/kavrelrun now, not {os.path.dirname(ARGS.host)}/kavrelrun"),
            (site.web_config("apache"), lambda: write(site.web_config("apache"), "# the administrator's own\n"),
             "its content has changed since it was installed"),
            (main, lambda: (os.remove(main), os.mkdir(main)), "it is no file now"),
        ]
        for _, change, _ in changes:
            change()
        before = {path: entry for path, entry in tree(site.scratch).items()
                  if any(path == kept or path.startswith(kept + "/") for kept, _, _ in changes)}
        status, out, err = site.uninstall()
        self.assertEqual(status, 0, out + err)
        for path, _, why in changes:
            self.assertIn(f"kept {path}: {why}, so it is not what the installation placed\n", out)
        after = tree(site.scratch)
        for path, entry in before.items():
            self.assertEqual(after.get(path), entry, path)
        self.assertIn(f"kept the folder {site.installation}: Directory not empty", out)
        self.assertFalse(os.path.exists(os.path.join(site.installation, "KavrelB.pl")))

    def test_a_manifest_that_is_not_the_programs_own_is_refused(self):
        victim = None

        def planted_file(site):
            site.plant(signed(site.manifest_lines() + f"file {victim.encode().hex()} {fnv(read(victim))}\n"))

        def unsigned_line(site):
            site.plant(site.manifest_lines() + f"file {victim.encode().hex()} {fnv(read(victim))}\n" + "sum 0\nend\n")

        def writable_by_others(site):
            os.chmod(os.path.join(site.root, MANIFEST), 0o666)

        def a_link(site):
            path = os.path.join(site.root, MANIFEST)
            os.rename(path, path + ".real")
            os.symlink(path + ".real", path)

        def another_users(site):
            nobody = pwd.getpwnam("nobody")
            os.chown(os.path.join(site.root, MANIFEST), nobody.pw_uid, nobody.pw_gid)

        cases = [
            ("a file outside the installation, signed", planted_file,
             "names " + "{victim} as file, which no installation into {root} places there"),
            ("a line added by hand", unsigned_line, "its checksum does not match its lines"),
            ("writable by others", writable_by_others, "others may write it (mode 0666)"),
            ("a link", a_link, "it is a symbolic link"),
        ]
        if os.geteuid() == 0:
            cases.append(("another user's", another_users, "it belongs to nobody"))
        for what, plant, message in cases:
            with self.subTest(what):
                site = Site(self)
                victim = os.path.join(site.scratch, "victim.txt")
                write(victim, "the administrator's own file\n")
                status, out, err = site.install_with("apache")
                self.assertEqual(status, 0, out + err)
                plant(site)
                before = tree(site.scratch)
                status, out, err = site.uninstall()
                self.assertEqual(status, 2, out + err)
                self.assertIn(message.format(victim=victim, root=site.root), err)
                self.assertIn("nothing was removed", err)
                self.assertEqual(tree(site.scratch), before)
                # An installation adds to no such manifest either.
                status, out, err = site.install_with("apache")
                self.assertEqual(status, 2, out + err)
                self.assertEqual(tree(site.scratch), before)

    def test_a_web_server_file_planted_with_the_wrong_content_stays(self):
        site = Site(self)
        status, out, err = site.install_with("apache")
        self.assertEqual(status, 0, out + err)
        victim = os.path.join(site.scratch, "victim.conf")
        write(victim, "# the administrator's own\n")
        site.plant(signed(site.manifest_lines() + f"web-config {victim.encode().hex()} {fnv(b'other bytes')}\n"))
        status, out, err = site.uninstall()
        self.assertEqual(status, 0, out + err)
        self.assertIn(f"kept {victim}: its content has changed since it was installed", out)
        self.assertEqual(read(victim), b"# the administrator's own\n")

    def test_a_removal_that_fails_half_way_puts_everything_back(self):
        site = Site(self)
        self.installed_twice(site)
        before = tree(site.scratch)
        # The scripts, the bootstrap and the summary go before the web servers' files.
        site.freeze(site.web_config("nginx"))
        status, out, err = site.uninstall("--purge")
        self.assertEqual(status, 1, out + err)
        self.assertIn(f"kavrel-install: step failed: remove {site.web_config('nginx')}: ", err)
        self.assertIn(f"kavrel-install: rolled back: restored {site.scripts()[0]}", err)
        self.assertIn("nothing was removed; every file is as it was before", err)
        site.unfreeze()
        self.assertEqual(tree(site.scratch), before)
        status, out, err = site.uninstall("--purge")
        self.assertEqual(status, 0, out + err)
        self.assertFalse(os.path.exists(site.site))

    def test_check_settings_says_what_would_go_and_removes_nothing(self):
        site = Site(self)
        status, out, err = site.install_with("apache")
        self.assertEqual(status, 0, out + err)
        before = tree(site.scratch)
        status, out, err = site.uninstall("--check-settings")
        self.assertEqual(status, 0, out + err)
        self.assertIn("would remove " + site.web_config("apache") + "\n", out)
        self.assertIn(f"the installation in {site.root} could be removed (nothing was removed)", out)
        self.assertEqual(tree(site.scratch), before)

    def test_refused_before_anything_is_removed(self):
        site = Site(self)
        status, out, err = site.uninstall()
        self.assertEqual(status, 2, out + err)
        self.assertIn(f"there is no installation in {site.root}: the folder is missing", err)
        status, out, err = site.install_with("apache")
        self.assertEqual(status, 0, out + err)
        before = tree(site.scratch)
        lock_file = os.path.join(site.root, ".kavrel-install.lock")
        lock = os.open(lock_file, os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            cases = [
                ((), "another kavrel-install is installing into " + site.root),
                (("--product", ARGS.product), "--product excludes --uninstall"),
            ]
            for extra, message in cases:
                with self.subTest(extra):
                    status, out, err = site.uninstall(*extra)
                    self.assertEqual(status, 2, out + err)
                    self.assertIn(message, err + out)
        finally:
            os.close(lock)
            os.remove(lock_file)
        self.assertEqual(tree(site.scratch), before)
        # A folder others may change between a look at a file and its removal.
        for folder in (site.installation, os.path.join(site.conf, "apache")):
            with self.subTest(folder):
                os.chmod(folder, 0o777)
                try:
                    status, out, err = site.uninstall()
                    self.assertEqual(status, 2, out + err)
                    self.assertIn(f"the folder {folder} may be written by others (mode 0777)", err)
                finally:
                    os.chmod(folder, 0o755)
                self.assertEqual(tree(site.scratch), before)
        status, out, err = site.run("--purge", "--RootDirectory", site.root)
        self.assertEqual(status, 2, out + err)
        self.assertIn("--purge requires --uninstall", out + err)


class PackageRemoval(unittest.TestCase):
    """The package's prerm names each noted site that still has a manifest, with its command."""

    def prerm(self, registry, *args):
        environment = dict(os.environ, KAVREL_SITES_REGISTRY=registry)
        done = subprocess.run(["sh", ARGS.prerm, *args], capture_output=True, text=True, timeout=60, env=environment)
        return done.returncode, done.stdout, done.stderr

    def test_prerm_names_the_sites_that_remain_and_the_command_for_each(self):
        kept = Site(self, name="my site")
        removed = Site(self)
        removed.registry = kept.registry
        for site in (kept, removed):
            status, out, err = site.install_with("apache")
            self.assertEqual(status, 0, out + err)
            self.assertIn(f"noted the site {site.root} in {kept.registry}", out)
        # Noted once, however often installed.
        status, out, err = kept.install()
        self.assertEqual(status, 0, out + err)
        self.assertEqual(read(kept.registry).decode(), f"{kept.root}\n{removed.root}\n")
        status, out, err = removed.uninstall()
        self.assertEqual(status, 0, out + err)

        for action in ("remove", "purge"):
            with self.subTest(action):
                status, out, err = self.prerm(kept.registry, action)
                self.assertEqual((status, err), (0, ""))
                self.assertIn("\n  " + kept.root + "\n", out)
                self.assertNotIn(removed.root, out)
                commands = [shlex.split(line) for line in out.splitlines() if line.startswith("  kavrel-install ")]
                self.assertEqual(commands, [["kavrel-install", "--uninstall", "--RootDirectory", kept.root]])
        scratch = tempfile.mkdtemp(prefix="kavrel-prerm-")
        self.addCleanup(shutil.rmtree, scratch, True)
        # Nothing to say on an upgrade, and nothing ever fails the removal.
        for registry, action in ((kept.registry, "upgrade"), (os.path.join(scratch, "none"), "remove"),
                                 (scratch, "remove")):
            with self.subTest(registry=registry, action=action):
                self.assertEqual(self.prerm(registry, action), (0, "", ""))


if __name__ == "__main__":
    main(required=("--host", "--product", "--prerm"))
