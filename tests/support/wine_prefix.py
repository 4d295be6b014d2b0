"""The Wine prefix a Windows package is tested in: programs run in it through scripts/wine-run,
its drive C:, and the package's entry among its installed programs."""

import os
import subprocess

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
# A 32-bit installer's entry lives in the 32-bit view of a 64-bit prefix, which Wine's reg.exe
# reaches only by the redirected name.
UNINSTALL_VIEWS = ["HKLM\\" + UNINSTALL_KEY, "HKLM\\" + UNINSTALL_KEY.replace("Software\\", "Software\\Wow6432Node\\")]


def run(wine_run, *args, timeout=120, cwd=None, env=None):
    """(exit status, standard output, standard error) of a program run in the prefix."""
    done = subprocess.run([wine_run, *args], capture_output=True, timeout=timeout, cwd=cwd, env=env)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def drive_c(build):
    """The prefix's drive C:, in the test's own prefix (KAVREL_WINEPREFIX) or the build tree's."""
    return os.path.join(os.environ.get("KAVREL_WINEPREFIX") or os.path.join(build, "wineprefix"), "drive_c")


def uninstall_entry(wine_run):
    """The values of the package's entry among the installed programs, by name (empty when there is none)."""
    for view in UNINSTALL_VIEWS:
        status, out, _ = run(wine_run, "reg", "query", view)
        if status == 0:
            values = {}
            for line in out.splitlines():
                parts = line.strip().split(None, 2)
                if len(parts) == 3 and parts[1].startswith("REG_"):
                    values[parts[0]] = parts[2]
            return values
    return {}


def uninstall_entry_exists(wine_run):
    """Whether the package has an entry among the installed programs, in either view."""
    return any(run(wine_run, "reg", "query", view)[0] == 0 for view in UNINSTALL_VIEWS)
