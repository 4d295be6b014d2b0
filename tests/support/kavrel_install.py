"""kavrel-install run as a user runs it, natively or a Windows build under Wine, and a scratch
installation to run it on."""

import os
import shutil
import subprocess
import tempfile

from support.expected_installation import PASSWORD, ini, installation_settings
from support.file_snapshot import write


class Host:
    """Runs one kavrel-install: natively, or a Windows build under Wine (paths as Z:\\...)."""

    def __init__(self, program, wine_run=None):
        self.program = program
        self.wine_run = wine_run

    def path(self, unix_path):
        return "Z:" + unix_path.replace("/", "\\") if self.wine_run else unix_path

    def run(self, *args, cwd=None, stdin=b""):
        """(exit status, standard output, standard error) of one run with args."""
        command = [self.wine_run, self.program] if self.wine_run else [self.program]
        done = subprocess.run(command + list(args), cwd=cwd, input=stdin, capture_output=True, timeout=120)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


class ScratchInstallation:
    """A native installation's inputs in a scratch folder: settings.ini with every setting, the
    installation below its folder site, and password.txt, for a test that runs kavrel-install on it
    (under another user, a umask, a limit), then fails a step or interrupts it and checks what the
    rollback left. The folder goes when the test ends, unless the test brought its own."""

    def __init__(self, test, host, product, prefix="kavrel-host-", folder=None, walkable=False):
        """walkable: the scratch folder open to other users' walks (mode 0755), for a run as another user."""
        self.host, self.product = host, product
        if folder is None:
            folder = tempfile.mkdtemp(prefix=prefix)
            test.addCleanup(shutil.rmtree, folder, True)
        if walkable:
            os.chmod(folder, 0o755)
        self.scratch = folder
        self.site = os.path.join(folder, "site")
        self.settings = installation_settings(self.site, os.path.join)
        self.settings_file = os.path.join(folder, "settings.ini")
        self.password_file = os.path.join(folder, "password.txt")
        self.write_inputs()

    def write_inputs(self, **change):
        """The settings (with change) and the password written again."""
        write(self.settings_file, ini({**self.settings, **change}))
        write(self.password_file, PASSWORD + "\n")

    def command(self, *extra):
        """The command line that installs from the settings and password files, then extra."""
        return [self.host, "--product", self.product, "--settings", self.settings_file,
                "--password-file", self.password_file, *extra]

    def run(self, *extra, **options):
        """(exit status, standard output, standard error) of command(*extra), run with the
        subprocess options given (a preexec_fn to act as another user, under a umask...)."""
        done = subprocess.run(self.command(*extra), input=b"", capture_output=True, timeout=120, **options)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
