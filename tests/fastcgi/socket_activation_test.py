"""kavrelrun --fastcgi started by socket activation, as systemd starts a service for its socket
unit: LISTEN_PID names it, LISTEN_FDS=1, the listening socket is descriptor 3. It serves there,
leaves the socket's mode as it found it, and neither the variables nor the socket reach a
request; variables naming another process are not its own; anything else passed is refused with
exit status 2 and one line saying why. The socket is the test's own (socket.socket), put at
descriptor 3 by a small exec wrapper, so no service manager is needed."""

import os
import shutil
import socket
import sys
import tempfile
import unittest

import server_process
from support import fastcgi_client as client
from support.command_line import ARGS, main


WAIT = 60  # every wait on the server: generous, so that only a fault reaches it
# As root the mode serves only with a user to become: the test's folders are root's own.
RUN_AS = ("--user", "root") if os.geteuid() == 0 else ()

# What a service manager does between fork and exec: the socket to descriptor 3 (argv[1], or
# "-" for none there), LISTEN_PID ("self": this process, which exec keeps), LISTEN_FDS, then the
# program.
WRAPPER = r"""
import os, sys
fd, pid, count = sys.argv[1:4]
if fd == "-":
    try:
        os.close(3)
    except OSError:
        pass
elif int(fd) != 3:
    os.dup2(int(fd), 3)
    os.close(int(fd))
os.environ.update(LISTEN_PID=str(os.getpid()) if pid == "self" else pid, LISTEN_FDS=count,
                  LISTEN_FDNAMES="kavrel")
os.execv(sys.argv[4], sys.argv[4:])
"""

# What a request sees: any LISTEN_ variable in its environment or in the one its warm interpreter
# had when it loaded the preload list (a module there could take the socket for its own), and
# every descriptor it holds.
SCRIPT = r"""
print "Content-Type: text/plain\r\n\r\n";
print "env $_\n" for sort grep { /^LISTEN_/ } keys %ENV;
print "preload $_\n" for @KavrelActivationProbe::seen;
opendir(my $d, '/proc/self/fd') or die "kavrel-test: /proc/self/fd: $!\n";
my @fds = grep { /^\d+$/ } readdir $d;
closedir $d;
for (sort { $a <=> $b } @fds) {
    my $target = readlink "/proc/self/fd/$_";
    print "fd $_ $target\n" if defined $target;
}
"""
PROBE = """package KavrelActivationProbe;
our @seen = ('loaded', sort grep { /^LISTEN_/ } keys %ENV);
1;
"""


def setUpModule():
    global scratch, site
    scratch = tempfile.mkdtemp(prefix="kavrel-activation-test-")
    site = os.path.join(scratch, "site")
    os.mkdir(site)
    for name, text in (("KavrelB.pl", SCRIPT), ("kavrel-preload.txt", "KavrelActivationProbe\n"),
                       ("lib/KavrelActivationProbe.pm", PROBE)):
        os.makedirs(os.path.dirname(os.path.join(site, name)), exist_ok=True)
        with open(os.path.join(site, name), "w") as f:
            f.write(text)


def tearDownModule():
    shutil.rmtree(scratch, ignore_errors=True)


def listening_socket(path, mode=0o600):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    os.chmod(path, mode)
    sock.listen(16)
    return sock


def start(passed, pid="self", count="1", options=()):
    """kavrelrun --fastcgi with passed (a socket or file, or None) at descriptor 3, its standard
    error in a log; the caller's copy of passed is closed, so that a server that is gone shows as
    a closed connection rather than one that waits."""
    fd = "-" if passed is None else str(passed.fileno())
    command = [sys.executable, "-c", WRAPPER, fd, pid, count, os.path.join(ARGS.bin, "kavrelrun"), "--fastcgi",
               "--directory", site, "--pool", "1", *RUN_AS, *options]
    log = tempfile.NamedTemporaryFile(dir=scratch, prefix="kavrelrun-", suffix=".log", delete=False)
    with log:
        process = server_process.start(command, stderr=log, pass_fds=() if passed is None else (passed.fileno(),),
                                       env={**os.environ, "PERL5LIB": os.path.join(site, "lib")})
    if passed is not None:
        passed.close()
    return process, log.name


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


class Served(unittest.TestCase):
    def ask(self, path, process, log):
        answer = client.request(path, {"REQUEST_METHOD": "GET", "SCRIPT_NAME": "/kavrel.cgi"}, timeout=WAIT)
        self.assertEqual(answer.app_status, 0, f"exit status {process.poll()}; log:\n{read(log)}")
        return answer.stdout.decode(errors="replace")

    def test_the_passed_socket_is_served_as_it_is_and_reaches_no_request(self):
        path = os.path.join(scratch, "activated.socket")
        sock = listening_socket(path)
        inode = os.fstat(sock.fileno()).st_ino
        process, log = start(sock)
        self.addCleanup(server_process.stop, process)
        page = self.ask(path, process, log)
        self.assertIn("preload loaded\n", page)  # the probe ran, and so did the listing
        self.assertIn("fd 0 ", page)
        self.assertNotIn("LISTEN_", page)
        self.assertNotIn(f"socket:[{inode}]", page)
        # The socket unit owns the mode: a socket made 0600 stays so.
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o600)
        self.assertIsNone(process.poll())

    def test_variables_that_name_another_process_are_ignored_and_removed(self):
        passed = listening_socket(os.path.join(scratch, "not-ours.socket"))
        path = os.path.join(scratch, "own.socket")
        process, log = start(passed, pid="1", options=("--listen", "unix:" + path))
        self.addCleanup(server_process.stop, process)
        if not server_process.wait_for(process, path, WAIT):
            raise server_process.failure("kavrelrun --listen with another process's LISTEN_PID", log)
        page = self.ask(path, process, log)
        self.assertIn("preload loaded\n", page)
        self.assertNotIn("LISTEN_", page)


class Refused(unittest.TestCase):
    def test_what_it_cannot_serve_on_is_refused_with_one_line(self):
        def stream(listen):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            if listen:
                sock.bind(os.path.join(scratch, f"refused-{len(os.listdir(scratch))}.socket"))
                sock.listen(1)
            return sock

        unix_path = os.path.join(scratch, "refused-listen.socket")
        cases = [
            # (name, what descriptor 3 is, LISTEN_FDS, options, words of the one line)
            ("two sockets", lambda: stream(True), "2", (), "LISTEN_FDS=2"),
            ("no sockets", lambda: stream(True), "0", (), "LISTEN_FDS=0"),
            ("not a number", lambda: stream(True), "1x", (), "LISTEN_FDS=1x"),
            ("nothing there", lambda: None, "1", (), "not open"),
            ("a file", lambda: open(os.path.join(site, "KavrelB.pl")), "1", (), "not a socket"),
            ("a datagram socket", lambda: socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM), "1", (),
             "not a stream socket"),
            ("a socket that does not listen", lambda: stream(False), "1", (), "not listening"),
            ("--listen as well", lambda: stream(True), "1", ("--listen", "unix:" + unix_path), "--listen"),
        ]
        for name, passed, count, options, words in cases:
            with self.subTest(name):
                process, log = start(passed(), count=count, options=options)
                try:
                    status = process.wait(timeout=WAIT)
                finally:
                    server_process.stop(process)
                lines = read(log).splitlines()
                self.assertEqual(status, 2, lines)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn(words, lines[0])
                self.assertTrue(lines[0].startswith("kavrelrun: "), lines)
        self.assertFalse(os.path.exists(unix_path), "--listen was refused, yet its socket was made")


if __name__ == "__main__":
    main(required=("--bin",), absolute=("bin",))
