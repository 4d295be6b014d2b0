"""kavrel-install's order of flushes, read from the system calls of whole runs (strace): after a
power cut at any moment, the disk holds the state from before the run, or a journal that puts it
back (with every copy it names), or the complete installation. A power cut keeps a file's bytes
only once they are flushed, and a name that a rename, link, removal or new folder gave or took
only once its folder is flushed; so, in every run:

- a file's new content is flushed before it is renamed into place;
- the copies' names are flushed before the journal's rename, and the journal's name (and those
  of the folders the run made) before the first change to anything else;
- every change made while the journal is there is flushed, file content and folder, before the
  journal's removal;
- the journal's removal is flushed before its copies go.

POSIX only; skipped (77) without strace."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support.command_line import ARGS, main, skip_run

JOURNAL = ".kavrel-install.journal"
SYSCALLS = ("openat,open,creat,rename,renameat,renameat2,unlink,unlinkat,symlink,symlinkat,mkdir,mkdirat,"
            "fsync,fdatasync,copy_file_range,sendfile")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def own(path):
    """The run's own bookkeeping: journal, copies, locks, probes and unfinished new content."""
    name = os.path.basename(path)
    return name.startswith(".kavrel-install") or name.startswith(".kavrel-new-")


class Trace:
    """The successful calls of one run as events: (kind, path, other), in order."""

    CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)(?:<(.*)>)?")
    STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
    FD_PATH = re.compile(r"\d+<([^>]*)>")

    def __init__(self, text):
        self.events = []
        for line in text.splitlines():
            call = self.CALL.match(line)
            if not call or int(call.group(3)) < 0:
                continue
            name, args, fd_path = call.group(1), call.group(2), call.group(4)
            strings = self.STRING.findall(args)
            fds = self.FD_PATH.findall(args)
            if name in ("openat", "open", "creat"):
                if name == "creat" or "O_CREAT" in args:
                    self.events.append(("create", fd_path, None))
            elif name in ("rename", "renameat", "renameat2"):
                self.events.append(("rename", strings[1], strings[0]))
            elif name in ("unlink", "unlinkat"):
                if "AT_REMOVEDIR" not in args:
                    self.events.append(("unlink", strings[0], None))
            elif name in ("symlink", "symlinkat"):
                self.events.append(("link", strings[1], None))
            elif name in ("mkdir", "mkdirat"):
                self.events.append(("mkdir", strings[0], None))
            elif name in ("fsync", "fdatasync"):
                self.events.append(("flush", fds[0], None))
            elif name in ("copy_file_range", "sendfile"):
                out = fds[1] if name == "copy_file_range" else fds[0]
                self.events.append(("content", out, None))

    def index(self, kind, path):
        found = [i for i, (k, p, _) in enumerate(self.events) if k == kind and p == path]
        return found

    def flushed_between(self, path, start, end):
        return any(k == "flush" and p == path for k, p, _ in self.events[start:end])


class PowerCut(unittest.TestCase):
    def setUp(self):
        if shutil.which("strace") is None:
            raise unittest.SkipTest("strace is not installed")
        self.work = tempfile.mkdtemp(prefix="kavrel-power-cut-")
        self.addCleanup(shutil.rmtree, self.work, True)
        site = os.path.join(self.work, "site")
        self.root = os.path.join(site, "kavrel")
        self.journal = os.path.join(self.root, JOURNAL)
        settings = os.path.join(self.work, "settings.ini")
        write(settings, f"BaseDirectory = {site}/www\nInstallationDirectory = {site}/www/cgi-bin\n"
                        f"RootDirectory = {self.root}\nUserName = Ann Smith\n")
        password = os.path.join(self.work, "password.txt")
        write(password, "s3cret webmaster\n")
        self.install = [ARGS.host, "--product", ARGS.product, "--settings", settings, "--password-file", password,
                        "--web-server", "apache", "--web-config", os.path.join(self.root, "kavrel-apache.conf")]

    @staticmethod
    def untraced_leaks():
        # The sanitizers' leak check cannot run under a tracer (a build with them says so and fails).
        options = os.environ.get("ASAN_OPTIONS", "")
        return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")

    def traced(self, extra=(), status=0):
        log = os.path.join(self.work, "trace.txt")
        ran = subprocess.run(["strace", "-f", "-qq", "-y", "-s", "4096", "-e", "signal=none", "-e",
                              "trace=" + SYSCALLS, "-o", log] + self.install + list(extra),
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300, env=self.untraced_leaks())
        self.assertEqual(ran.returncode, status, ran.stdout + ran.stderr)
        with open(log) as f:
            return Trace(f.read())

    def check_order(self, trace):
        events = trace.events
        journal_made = trace.index("rename", self.journal)
        journal_gone = trace.index("unlink", self.journal)
        self.assertEqual(len(journal_made), 1, "one journal a run")
        made, gone = journal_made[0], journal_gone[-1] if journal_gone else len(events)
        # Folders are made before the journal (it lies in one), and go again with a rollback.
        changes = [i for i, (kind, path, _) in enumerate(events)
                   if kind not in ("flush", "mkdir") and not own(path)]
        first = changes[0] if changes else gone
        self.assertGreater(first, made, f"{events[first]} waits for the journal")
        self.assertTrue(trace.flushed_between(self.root, made, first),
                        "the journal's name is on the disk before the first change")

        for i, (kind, path, source) in enumerate(events):
            if kind == "rename":
                self.assertTrue(any(k == "flush" and p == source for k, p, _ in events[:i]),
                                f"{source} is flushed before it is renamed to {path}")
            if kind == "rename" and path.startswith(self.journal + ".keep-"):
                self.assertTrue(trace.flushed_between(self.root, i, made),
                                f"the copy {path} is named on the disk before the journal that names it")
            if kind == "mkdir":
                self.assertTrue(trace.flushed_between(os.path.dirname(path), i, first),
                                f"the new folder {path} is on the disk before the first change")
            if i not in changes or i >= gone:
                continue
            self.assertTrue(trace.flushed_between(os.path.dirname(path), i, gone),
                            f"the folder of {path} ({kind}) is flushed before the journal goes")
            later = events[i + 1:gone]
            if kind in ("create", "content") and not any(
                    (k == "rename" and s == path) or (k == "unlink" and p == path) for k, p, s in later):
                # Written in place and kept (a backup): its bytes, not only its name, before the journal goes.
                self.assertTrue(trace.flushed_between(path, i, gone), f"{path} is flushed before the journal goes")
        if journal_gone:
            copies_gone = [i for i, (k, p, _) in enumerate(events)
                           if k == "unlink" and p.startswith(self.journal + ".keep-")]
            if copies_gone:
                self.assertTrue(trace.flushed_between(self.root, gone, min(copies_gone)),
                                "the journal's removal is on the disk before its copies go")

    def test_runs(self):
        def reinstall():
            subprocess.run(self.install, check=True, capture_output=True, stdin=subprocess.DEVNULL, timeout=300)

        cases = [
            # name, earlier state, extra arguments, exit status
            ("fresh installation", lambda: None, [], 0),
            ("reinstall over an earlier one", reinstall, [], 0),
            ("reinstall rolled back at its last step", reinstall,
             ["--mail-to", "a@example.com", "--mailer", "no-such-mailer-kavrel"], 1),
        ]
        for name, earlier, extra, status in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.work, "site"), ignore_errors=True)
                earlier()
                self.check_order(self.traced(extra, status))


def skip_without_strace():
    if shutil.which("strace") is None:
        skip_run("strace is not installed")


if __name__ == "__main__":
    main(required=("--host", "--product"), before=skip_without_strace)
