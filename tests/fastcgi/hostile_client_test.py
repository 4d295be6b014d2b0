"""kavrelrun's FastCGI mode against clients that do not play by the rules, straight to its Unix
socket: connections that stall or vanish before their params are complete hold no pool slot and
are closed after --read-timeout; an idle kept connection is closed after --idle-timeout; params
past --max-params or with lengths that run past their record end the connection with nothing
run and one line in the log; a client that reads nothing is not read either; the socket is open
to its owner and group only; a request ends as under CGI (its process exited and its output
closed by every holder) and the time limit, an abort or a disconnect end every process of it.
After each case the server still serves with all its slots."""

import concurrent.futures
import contextlib
import grp
import itertools
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import server_process
from support import fastcgi_client as client
from support.command_line import ARGS, main


# A client of the tests must complete its params within this even on a busy two-core machine
# (a params flood took longer than 2 s there); the test of the time-out itself gives its own.
READ_TIMEOUT = 30
IDLE_TIMEOUT = 2
TIME_LIMIT = 5
# For servers whose requests must not meet the time limit on a busy machine.
LONG_TIME_LIMIT = 120
MAX_PARAMS = 256 * 1024
# Every wait on the server or a script: generous, so that only a fault reaches it.
WAIT = 60
IS_ROOT = os.geteuid() == 0
# As root the server refuses to serve without a user to drop to.
RUN_AS = ("--user", "nobody") if IS_ROOT else ()

SCRIPT = r"""# The test's script: each path is one behaviour that a case needs. Every run leaves a mark first
# thing, with the path it was asked for, so that a run with no environment at all shows too.
use strict;
use warnings;
use POSIX ();

$| = 1;
my $marks = '@MARKS@';
my $path = defined $ENV{PATH_INFO} ? $ENV{PATH_INFO} : '';
my %query = map { my ($k, $v) = split /=/, $_, 2; ($k, defined $v ? $v : '') } split /&/, ($ENV{QUERY_STRING} || '');

# Written aside and renamed into place, so that a mark seen is a mark whole.
sub mark {
    my ($name, $text) = @_;
    open(my $f, '>', "$marks/$name.part") or die "kavrel-test: cannot write $name: $!\n";
    print $f $text;
    close($f) or die "kavrel-test: cannot write $name: $!\n";
    rename("$marks/$name.part", "$marks/$name") or die "kavrel-test: cannot rename $name: $!\n";
}

sub wait_until {
    my ($done) = @_;
    for (1 .. 600) {
        return 1 if $done->();
        select(undef, undef, undef, 0.05);
    }
    return 0;
}

mark("run-$$", $path);
print "Content-Type: text/plain\r\n\r\n";

if ($path eq '/hello') {
    print "hello uid $< $> gid $( / $)\n";
} elsif ($path eq '/params') {
    my $good = grep { defined $ENV{"KAVREL_P$_"} && $ENV{"KAVREL_P$_"} eq "v$_" } 1 .. $query{n};
    print "params $good of $query{n}\n";
} elsif ($path eq '/together') {
    # Each request of a round waits for the others: all say "together" only if all ran at once.
    my $round = "$marks/$query{round}";
    mark("$query{round}/$$", '');
    my $met = wait_until(sub {
        opendir(my $d, $round) or return 0;
        return grep({ /\A\d+\z/ } readdir $d) >= $query{n};
    });
    print $met ? "together\n" : "alone\n";
} elsif ($path eq '/leave-sleeper') {
    my $pid = fork;
    die "kavrel-test: cannot fork: $!\n" unless defined $pid;
    if ($pid == 0) {
        $0 = 'kavrel-test sleeper';
        close STDIN;
        close STDOUT;
        close STDERR;
        mark("pid-$$", '');
        sleep 300;
        POSIX::_exit(0);
    }
    print "sleeper $pid\n";
} elsif ($path eq '/escape') {
    # A child in a session of its own that holds the request's output, and the script running on.
    my $pid = fork;
    die "kavrel-test: cannot fork: $!\n" unless defined $pid;
    if ($pid == 0) {
        POSIX::setsid() or POSIX::_exit(1);
        $0 = 'kavrel-test escaped child';
        mark("pid-$$", '');
        mark('escaped', $$);
        sleep 300;
        POSIX::_exit(0);
    }
    wait_until(sub { -e "$marks/escaped" }) or die "kavrel-test: the child did not start\n";
    mark('escape', "$$ $pid");
    sleep 300;
} elsif ($path eq '/fds') {
    mark('fds', $$);
    wait_until(sub { -e "$marks/fds-go" }) or die "kavrel-test: no go\n";
    print "done\n";
} elsif ($path eq '/read-body') {
    mark('reader', $$);
    my $body = '';
    my $length = $ENV{CONTENT_LENGTH} || 0;
    while (length($body) < $length) {
        read(STDIN, $body, $length - length($body), length($body)) or last;
    }
    print length($body), "\n";
} elsif ($path eq '/ignore-body') {
    mark('ignorer', $$);
    sleep 300;
}
"""


def setUpModule():
    global scratch, rounds
    scratch = tempfile.mkdtemp(prefix="kavrel-hostile-test-")
    # The scripts run as nobody when the test runs as root: they must reach their folders.
    os.chmod(scratch, 0o755)
    rounds = itertools.count()


def tearDownModule():
    shutil.rmtree(scratch, ignore_errors=True)


def begin(request_id=1, keep=False):
    return client.record(client.BEGIN_REQUEST, request_id, struct.pack(">HB5x", 1, 1 if keep else 0))


def process_state(pid):
    """The state letter of pid, None once it is gone. A process that ended but was not reaped
    (an orphan on a machine whose first process does not reap) counts as gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return None
    return None if state in ("Z", "X") else state


def wait_gone(pids, seconds=WAIT):
    """The pids still alive after waiting up to seconds for all of them to end."""
    end = time.monotonic() + seconds
    while True:
        alive = [pid for pid in pids if process_state(pid)]
        if not alive or time.monotonic() > end:
            return alive
        time.sleep(0.05)


def is_open(sock):
    """Whether the peer has not closed sock (nothing is expected to arrive on it)."""
    try:
        return sock.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except ConnectionError:
        return False


def read_until_closed(sock, seconds=WAIT):
    """The records the server sent until it closed the connection; raises socket.timeout if it
    did not within seconds."""
    sock.settimeout(seconds)
    records = []
    with contextlib.suppress(ConnectionResetError):
        for kind, request_id, content in client.read_records(sock):
            records.append((kind, request_id, content))
    return records


def read_end(sock, request_id=1, seconds=WAIT):
    """The END_REQUEST content of request_id, or None if the connection closed first."""
    sock.settimeout(seconds)
    for kind, rid, content in client.read_records(sock):
        if kind == client.END_REQUEST and rid == request_id:
            return content
    return None


def params(path, query="", body=b""):
    """What a web server sends for a request of the script's path."""
    return {"REQUEST_METHOD": "POST" if body else "GET", "SCRIPT_NAME": "/kavrel.cgi", "PATH_INFO": path,
            "QUERY_STRING": query, "CONTENT_LENGTH": str(len(body)), "PATH": "/usr/local/bin:/usr/bin:/bin"}


class Server:
    """One kavrelrun --fastcgi on a Unix socket in a folder of its own, with the test's script and
    a marks folder for it, its log (its standard error) in a file, stopped when the test ends
    together with whatever its scripts left running."""

    def __init__(self, test, pool=2, time_limit=LONG_TIME_LIMIT, read_timeout=READ_TIMEOUT, options=(),
                 umask=None, folder_group=None):
        self.pool = pool
        self.work = tempfile.mkdtemp(dir=scratch, prefix="server-")
        os.chmod(self.work, 0o755)
        if folder_group is not None:
            os.chown(self.work, -1, folder_group)
        self.marks = os.path.join(self.work, "marks")
        os.mkdir(self.marks)
        os.chmod(self.marks, 0o777)
        site = os.path.join(self.work, "site")
        os.mkdir(site)
        with open(os.path.join(site, "KavrelB.pl"), "w") as f:
            f.write(SCRIPT.replace("@MARKS@", self.marks))
        self.socket = os.path.join(self.work, "kavrelrun.sock")
        self.log_path = os.path.join(self.work, "kavrelrun.log")
        self.command = [os.path.join(ARGS.bin, "kavrelrun"), "--fastcgi", "--listen", "unix:" + self.socket,
                        "--pool", str(pool), "--directory", site, "--time-limit", str(time_limit),
                        "--read-timeout", str(read_timeout), "--idle-timeout", str(IDLE_TIMEOUT),
                        "--max-params", str(MAX_PARAMS), *RUN_AS, *options]
        extra = {} if umask is None else {"umask": umask}
        with open(self.log_path, "ab") as log:
            self.process = server_process.start(self.command, stderr=log, **extra)
        test.addCleanup(self.stop)
        if not server_process.wait_for(self.process, self.socket):
            raise server_process.failure(" ".join(self.command), self.log_path)

    def stop(self):
        server_process.stop(self.process)
        # What the scripts left (in groups and sessions of their own): only processes still
        # showing the script's name, so that a pid used again since is left alone.
        for name in os.listdir(self.marks):
            kind, _, pid = name.partition("-")
            if kind in ("run", "pid") and pid.isdigit():
                with contextlib.suppress(OSError):
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        command = f.read()
                    if b"KavrelB.pl" in command or b"kavrel-test" in command:
                        os.kill(int(pid), signal.SIGKILL)

    def log(self, since=0):
        with open(self.log_path, errors="replace") as f:
            f.seek(since)
            return f.read()

    def log_size(self):
        return os.path.getsize(self.log_path)

    def wait_for_log_lines(self, since, count, seconds=WAIT):
        # The server writes a refusal as it closes the connection: the line is waited for, bounded.
        end = time.monotonic() + seconds
        while True:
            lines = self.log(since).splitlines()
            if len(lines) >= count or time.monotonic() > end:
                return lines
            time.sleep(0.05)

    def request(self, path, query="", body=b"", extra=None, **options):
        return client.request(self.socket, {**params(path, query, body), **(extra or {})}, body,
                              timeout=WAIT, **options)

    def wait_for_mark(self, name, seconds=WAIT):
        path = os.path.join(self.marks, name)
        end = time.monotonic() + seconds
        while not os.path.exists(path):
            if time.monotonic() > end:
                raise AssertionError(f"waited {seconds} s for the script's mark {name}; server log:\n{self.log()}")
            time.sleep(0.05)
        with open(path) as f:
            return f.read()

    def runs(self):
        """The script's runs so far: the path each was asked for."""
        found = []
        for name in sorted(os.listdir(self.marks)):
            if name.startswith("run-") and not name.endswith(".part"):
                with open(os.path.join(self.marks, name)) as f:
                    found.append(f.read())
        return found


def page(answer):
    return answer.stdout.split(b"\r\n\r\n", 1)[-1]


class HostileCase(unittest.TestCase):
    def assertServesEverySlot(self, server):
        """As many requests at once as the pool has slots all run together: nothing that came
        before holds a slot or the server."""
        round_ = f"round-{next(rounds)}"
        os.mkdir(os.path.join(server.marks, round_))
        os.chmod(os.path.join(server.marks, round_), 0o777)

        def one(_):
            try:
                return server.request("/together", f"round={round_}&n={server.pool}")
            except OSError as error:
                return error

        with concurrent.futures.ThreadPoolExecutor(max_workers=server.pool) as pool:
            answers = list(pool.map(one, range(server.pool)))
        for answer in answers:
            if isinstance(answer, OSError):
                self.fail(f"a normal request got no answer ({answer!r}); server log:\n{server.log()}")
            self.assertEqual((answer.app_status, answer.protocol_status, page(answer)), (0, 0, b"together\n"),
                             f"{server.pool} requests at once; server log:\n{server.log()}")


# How a client may stop before its request's params are complete.
OPENINGS = [
    ("nothing sent", b""),
    ("BEGIN_REQUEST only", begin()),
    ("part of the params", begin() + client.record(client.PARAMS, 1, client.pairs({"PATH_INFO": "/hello"}))),
]


class UnfinishedParams(HostileCase):
    def test_clients_that_vanish_before_their_params_are_complete_leave_every_slot_free(self):
        server = Server(self, pool=2)
        for name, opening in OPENINGS:
            with self.subTest(name):
                for _ in range(server.pool):
                    with contextlib.closing(client.connect(server.socket)) as sock:
                        sock.sendall(opening)
                self.assertServesEverySlot(server)
        self.assertEqual(set(server.runs()), {"/together"})

    def test_clients_that_stall_before_their_params_are_complete_hold_no_slot_and_are_closed(self):
        # Long enough that the normal requests are answered while the stalled ones are still open.
        read_timeout = 10
        server = Server(self, pool=4, read_timeout=read_timeout)
        for name, opening in OPENINGS:
            with self.subTest(name):
                since = server.log_size()
                opened = time.monotonic()
                stalled = [client.connect(server.socket) for _ in range(server.pool)]
                try:
                    for sock in stalled:
                        sock.sendall(opening)
                    self.assertServesEverySlot(server)
                    # Whether they were still open tells something only while their time has not
                    # run out: a busy machine may take longer than that to serve every slot.
                    if time.monotonic() - opened < read_timeout - 1:
                        self.assertTrue(all(is_open(sock) for sock in stalled),
                                        f"the stalled connections were closed before {read_timeout} s "
                                        f"(--read-timeout); log:\n{server.log(since)}")
                    for sock in stalled:
                        try:
                            self.assertEqual(read_until_closed(sock), [])
                        except socket.timeout:
                            self.fail(f"a stalled connection was still open after {WAIT} s")
                finally:
                    for sock in stalled:
                        sock.close()
                lines = server.wait_for_log_lines(since, server.pool)
                self.assertEqual(len(lines), server.pool, lines)
                for line in lines:
                    self.assertIn("--read-timeout", line)
                self.assertServesEverySlot(server)

    def test_an_idle_kept_connection_is_closed_quietly(self):
        server = Server(self)
        since = server.log_size()
        with contextlib.closing(client.connect(server.socket)) as sock:
            answer = server.request("/hello", sock=sock, keep=True)
            self.assertEqual((answer.app_status, answer.protocol_status), (0, 0))
            try:
                self.assertEqual(read_until_closed(sock), [])
            except socket.timeout:
                self.fail(f"a kept connection idle for {WAIT} s was not closed (--idle-timeout {IDLE_TIMEOUT})")
        self.assertServesEverySlot(server)
        # Web servers keep idle connections on purpose: closing one is not worth a line.
        self.assertEqual(server.log(since), "")


class Params(HostileCase):
    def test_ten_thousand_params_in_whole_pairs_over_several_records_all_arrive(self):
        server = Server(self)
        many = {f"KAVREL_P{n}": f"v{n}" for n in range(1, 10001)}
        answer = server.request("/params", "n=10000", extra=many)
        self.assertEqual((answer.app_status, page(answer)), (0, b"params 10000 of 10000\n"), server.log())

    def test_params_past_the_limit_close_the_connection_with_one_log_line(self):
        server = Server(self)
        since = server.log_size()
        # A gibibyte of whole pairs and never the record that ends the params.
        fill = client.record(client.PARAMS, 1, client.pair(b"KAVREL_FILL", b"x" * 65000)) * 16
        sent, refused = 0, None
        with contextlib.closing(client.connect(server.socket)) as sock:
            sock.settimeout(WAIT)
            sock.sendall(begin() + client.params_stream(1, params("/hello"))[:-8])
            try:
                while sent < 1 << 30:
                    sock.sendall(fill)
                    sent += len(fill)
            except socket.timeout:
                self.fail(f"the server stopped reading after {sent} bytes of params but did not close the connection")
            except (BrokenPipeError, ConnectionResetError) as error:
                refused = error
        self.assertIsNotNone(refused, "the server took a gibibyte of params")
        # What the kernel and one read hold besides the limit, with room to spare.
        self.assertLess(sent, MAX_PARAMS + (16 << 20), "the server read far past --max-params before closing")
        lines = server.wait_for_log_lines(since, 1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("--max-params", lines[0])
        self.assertEqual(server.runs(), [])
        self.assertServesEverySlot(server)

    def test_malformed_params_end_the_connection_with_nothing_run(self):
        server = Server(self)
        whole = client.pairs(params("/malformed"))
        cases = [
            ("a name length past its record", whole + bytes([100, 1]) + b"AB" + b"v"),
            ("a name length of 2^31 - 1", whole + b"\xff\xff\xff\xff\x01AB" + b"v"),
            ("a value length of 2^31 - 1", whole + b"\x04\xff\xff\xff\xffNAME" + b"v"),
            ("a four-byte length cut by the record's end", whole + b"\x04\x80\x00"),
            ("a pair split over two records", whole + b"\x04\x0aNAMEval", b"ue-rest"),
        ]
        for name, *contents in cases:
            with self.subTest(name):
                since = server.log_size()
                with contextlib.closing(client.connect(server.socket)) as sock:
                    sock.sendall(begin() + b"".join(client.record(client.PARAMS, 1, c) for c in contents)
                                 + client.record(client.PARAMS, 1) + client.stream(client.STDIN, 1, b""))
                    try:
                        records = read_until_closed(sock)
                    except socket.timeout:
                        self.fail(f"the connection was still open after {WAIT} s")
                self.assertEqual([r for r in records if r[0] in (client.STDOUT, client.END_REQUEST)], [])
                lines = server.wait_for_log_lines(since, 1)
                self.assertEqual(len(lines), 1, lines)
                self.assertNotIn("--read-timeout", lines[0], "refused only when the time ran out")
                self.assertEqual(server.runs(), [], "the script ran")
        self.assertServesEverySlot(server)
        self.assertNotIn("", server.runs(), "the script ran with no environment")
        self.assertNotIn("/malformed", server.runs())


class ClientsThatDoNotRead(HostileCase):
    def test_the_server_stops_reading_a_client_that_reads_nothing(self):
        # Far past what the server may hold for one connection: reaching it means it held it all.
        cap = 256 << 20
        # One name a record: each answer is larger than its question, whatever repeats are merged.
        asked = client.record(client.GET_VALUES, 0, client.pair(b"FCGI_MAX_CONNS", b"")) * 2730
        body = client.record(client.STDIN, 1, b"b" * 65528) * 16
        cases = [
            ("GET_VALUES whose answers are never read", b"", asked, None),
            ("a body the script never reads", begin() + client.params_stream(
                1, {**params("/ignore-body"), "CONTENT_LENGTH": str(cap)}), body, "ignorer"),
        ]
        # A connection that never begins a request must not be closed by --read-timeout meanwhile.
        server = Server(self, read_timeout=WAIT)
        for name, opening, chunk, mark in cases:
            with self.subTest(name):
                with contextlib.closing(client.connect(server.socket)) as sock:
                    sock.sendall(opening)
                    if mark:
                        pid = int(server.wait_for_mark(mark))
                    # The server holds back once it holds enough: the send blocks, bounded by a time-out.
                    sock.settimeout(10)
                    sent, blocked, view = 0, False, memoryview(chunk)
                    try:
                        while sent < cap:
                            sent += sock.send(view[sent % len(chunk):])
                    except socket.timeout:
                        blocked = True
                    self.assertTrue(blocked, f"the server read all {sent} bytes that its client sent")
                if mark:
                    self.assertEqual(wait_gone([pid]), [],
                                     f"the script outlived its client; server log:\n{server.log()}")
                self.assertServesEverySlot(server)


class RequestEnds(HostileCase):
    def test_a_request_ends_once_its_process_exited_and_its_output_is_closed(self):
        # A short time limit, so that an answer held until it is a failure, not a hang.
        server = Server(self, time_limit=TIME_LIMIT)
        answer = server.request("/leave-sleeper")
        self.assertEqual((answer.app_status, answer.protocol_status), (0, 0), server.log())
        words = page(answer).split()
        self.assertEqual(words[0], b"sleeper")
        self.assertTrue(process_state(int(words[1])), "the child that closed its streams was ended")
        self.assertServesEverySlot(server)

    def test_the_time_limit_an_abort_and_a_disconnect_end_every_process_of_the_request(self):
        triggers = [
            ("the time limit", TIME_LIMIT, lambda sock: None),
            ("ABORT_REQUEST", LONG_TIME_LIMIT, lambda sock: sock.sendall(client.record(client.ABORT_REQUEST, 1))),
            ("the client disconnecting", LONG_TIME_LIMIT, lambda sock: sock.shutdown(socket.SHUT_RDWR)),
        ]
        for name, time_limit, trigger in triggers:
            with self.subTest(name):
                server = Server(self, time_limit=time_limit)
                with contextlib.closing(client.connect(server.socket)) as sock:
                    sock.sendall(begin() + client.params_stream(1, params("/escape"))
                                 + client.stream(client.STDIN, 1, b""))
                    pids = [int(pid) for pid in server.wait_for_mark("escape").split()]
                    trigger(sock)
                    if name != "the client disconnecting":
                        try:
                            self.assertIsNotNone(read_end(sock), "closed with no END_REQUEST")
                        except socket.timeout:
                            self.fail(f"no END_REQUEST within {WAIT} s; server log:\n{server.log()}")
                alive = wait_gone(pids)
                self.assertEqual(alive, [], f"still running after {name}: the script {pids[0]}, "
                                            f"its child in a session of its own {pids[1]}; server log:\n{server.log()}")
                self.assertServesEverySlot(server)

    def test_a_request_process_holds_its_standard_streams_only(self):
        server = Server(self)
        with contextlib.closing(client.connect(server.socket)) as sock:
            sock.sendall(begin() + client.params_stream(1, params("/fds")) + client.stream(client.STDIN, 1, b""))
            pid = int(server.wait_for_mark("fds"))
            folder = f"/proc/{pid}/fd"
            held = {}
            for fd in os.listdir(folder):
                with contextlib.suppress(OSError):
                    held[int(fd)] = os.readlink(os.path.join(folder, fd))
            with open(os.path.join(server.marks, "fds-go.part"), "w"):
                pass
            os.rename(os.path.join(server.marks, "fds-go.part"), os.path.join(server.marks, "fds-go"))
            self.assertEqual(read_end(sock), bytes(8))
        self.assertEqual(sorted(held), [0, 1, 2], f"descriptors of the request's process: {held}")

    def test_a_client_that_disconnects_mid_body_frees_its_slot(self):
        server = Server(self)
        body_length = 1 << 20
        with contextlib.closing(client.connect(server.socket)) as sock:
            sock.sendall(begin() + client.params_stream(1, {**params("/read-body"),
                                                            "CONTENT_LENGTH": str(body_length)})
                         + client.record(client.STDIN, 1, b"b" * 65528))
            pid = int(server.wait_for_mark("reader"))
        self.assertEqual(wait_gone([pid]), [], f"the script outlived its client; server log:\n{server.log()}")
        self.assertServesEverySlot(server)


def children(pid):
    """The processes whose parent is pid, as /proc tells it now."""
    found = []
    with contextlib.suppress(OSError):
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(child) for child in f.read().split()]
    return found


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        below = children(todo.pop())
        found += below
        todo += below
    return found


class ServerStop(HostileCase):
    def test_the_child_forked_ahead_ends_with_the_server(self):
        # Only the server's own process is signalled: the child forked ahead is in a process
        # group of its own, where a signal to the server's group does not reach.
        for name in ("SIGTERM", "SIGKILL"):
            with self.subTest(name):
                server = Server(self, pool=1)
                answer = server.request("/hello")
                self.assertEqual((answer.app_status, answer.protocol_status), (0, 0), server.log())
                interpreters = children(server.process.pid)
                self.assertEqual(len(interpreters), 1, f"warm interpreters of a pool of one: {interpreters}")
                # The interpreter forks the next child once it has reaped the request's, which
                # may come after the answer.
                deadline = time.monotonic() + WAIT
                while not children(interpreters[0]) and time.monotonic() < deadline:
                    time.sleep(0.05)
                ready = children(interpreters[0])
                self.assertGreaterEqual(len(ready), 1, f"no child forked ahead after {WAIT} s")
                processes = descendants(server.process.pid)
                os.kill(server.process.pid, getattr(signal, name))
                server.process.wait(timeout=WAIT)
                alive = wait_gone(processes)
                self.assertEqual(alive, [], f"outlived the server's {name}: {alive}; server log:\n{server.log()}")


def other_groups():
    """Groups this process may give a file besides its own: any for root, else its supplementary ones."""
    if IS_ROOT:
        nobody = pwd.getpwnam("nobody").pw_gid
        return [g.gr_gid for g in grp.getgrall() if g.gr_gid not in (0, nobody)][:2]
    return [g for g in os.getgroups() if g != os.getegid()]


class SocketAndUser(HostileCase):
    def test_the_socket_is_for_its_owner_and_group_only_whatever_the_umask(self):
        groups = other_groups()
        cases = [("the folder's group", groups[0] if groups else None, None)]
        if len(groups) > 1 or (groups and not IS_ROOT):
            cases.append(("--socket-group", None, groups[-1]))
        for name, folder_group, socket_group in cases:
            with self.subTest(name):
                options = ("--socket-group", grp.getgrgid(socket_group).gr_name) if socket_group is not None else ()
                server = Server(self, umask=0, folder_group=folder_group, options=options)
                status = os.stat(server.socket)
                self.assertEqual(oct(status.st_mode & 0o7777), oct(0o660))
                expected = socket_group if socket_group is not None else os.stat(server.work).st_gid
                self.assertEqual(status.st_gid, expected)
                self.assertEqual(server.request("/hello").app_status, 0)
        if len(cases) == 1:
            with self.subTest("--socket-group"):
                self.skipTest("this user belongs to no group but its own")

    def test_as_root_it_refuses_to_serve_without_a_user_to_drop_to(self):
        if not IS_ROOT:
            self.skipTest("the refusal is for a server started as root; this test runs as uid "
                          f"{os.geteuid()}")
        site = tempfile.mkdtemp(dir=scratch)
        with open(os.path.join(site, "KavrelB.pl"), "w") as f:
            f.write('print "Content-Type: text/plain\\r\\n\\r\\nran as root\\n";\n')
        for name, options, words in [("no --user", (), "--user"),
                                     ("an unknown user", ("--user", "kavrel-no-such-user"), "kavrel-no-such-user")]:
            with self.subTest(name):
                path = os.path.join(site, f"refused-{len(options)}.sock")
                process = server_process.start(
                    [os.path.join(ARGS.bin, "kavrelrun"), "--fastcgi", "--listen", "unix:" + path, "--pool", "1",
                     "--directory", site, *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    _, error = process.communicate(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    server_process.stop(process)
                    _, error = process.communicate()
                    error = b"still serving after %d s; its log:\n%s" % (WAIT, error)
                self.assertEqual(process.returncode, 2, error)
                self.assertIn(words, error.decode(errors="replace"))

    def test_as_root_with_a_user_the_server_and_its_scripts_run_as_that_user(self):
        if not IS_ROOT:
            self.skipTest("dropping to --user is for a server started as root; this test runs as uid "
                          f"{os.geteuid()}")
        nobody = pwd.getpwnam("nobody")
        server = Server(self)
        answer = server.request("/hello")
        self.assertEqual(answer.app_status, 0, server.log())
        real, effective = page(answer).decode().split(" gid ")[1].strip().split(" / ")
        self.assertEqual(page(answer).split()[:4], [b"hello", b"uid", str(nobody.pw_uid).encode(),
                                                    str(nobody.pw_uid).encode()])
        for gids in (real, effective):
            self.assertEqual(set(gids.split()), {str(nobody.pw_gid)}, "groups of the script")
        # The server itself and its warm interpreters, not only the scripts: they read what clients send.
        processes = [server.process.pid] + [int(p) for p in os.listdir("/proc") if p.isdigit()
                                            and parent_of(int(p)) == server.process.pid]
        self.assertGreater(len(processes), 1, "no warm interpreter found")
        for pid in processes:
            with self.subTest(pid=pid):
                status = proc_status(pid)
                self.assertEqual(set(status["Uid"].split()), {str(nobody.pw_uid)}, status)
                self.assertEqual(set(status["Gid"].split()), {str(nobody.pw_gid)}, status)
                self.assertEqual(set(status["Groups"].split()) - {str(nobody.pw_gid)}, set(), status)


def parent_of(pid):
    with contextlib.suppress(OSError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    return None


def proc_status(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


if __name__ == "__main__":
    main(required=("--bin",), absolute=("bin",))
