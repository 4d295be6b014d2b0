"""The servers' lifecycle that the demo and the web server tests share: a server is up only once
a connection succeeds, a server that exits first has failed, and stopping it ends its whole group.

    server_process_test.py --source SOURCE
"""

import contextlib
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

import server_process
from support.command_line import main


# Listens on argv[1] (a Unix socket's path, or a port of 127.0.0.1) after a moment, then stays.
LISTENER = """
import socket, sys, time
time.sleep(0.2)
address = sys.argv[1]
s = socket.socket(socket.AF_UNIX if "/" in address else socket.AF_INET)
s.bind(address if "/" in address else ("127.0.0.1", int(address)))
s.listen()
time.sleep(120)
"""

# Starts a child that holds standard output too, then says so: standard output reaches its end
# only once both have ended. argv[1] "ignore": both ignore SIGTERM.
WITH_CHILD = """
import signal, subprocess, sys, time
if sys.argv[1] == "ignore":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
subprocess.Popen(["sleep", "120"])
print("started", flush=True)
time.sleep(120)
"""


class WaitFor(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="kavrel-server-process-")
        self.addCleanup(self.work.cleanup)

    def start(self, *command, **options):
        process = server_process.start(command, **options)
        self.addCleanup(server_process.stop, process)
        return process

    def free_port(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]

    def test_ready_once_the_address_accepts_a_connection(self):
        port = self.free_port()
        for name, argument, address in [("unix socket", os.path.join(self.work.name, "socket"), None),
                                        ("port", str(port), ("127.0.0.1", port))]:
            with self.subTest(name):
                process = self.start(sys.executable, "-c", LISTENER, argument)
                self.assertTrue(server_process.wait_for(process, address or argument))
                self.assertIsNone(process.poll())

    def test_a_process_that_exits_first_has_failed(self):
        process = self.start(sys.executable, "-c", "import sys; sys.exit(3)")
        self.assertFalse(server_process.wait_for(process, os.path.join(self.work.name, "socket")))
        self.assertEqual(process.returncode, 3)

    def test_a_socket_file_nobody_listens_on_is_not_ready(self):
        path = os.path.join(self.work.name, "socket")
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(path)  # left behind, as by a server that ended
        process = self.start("sleep", "120")
        self.assertFalse(server_process.wait_for(process, path, seconds=1))
        self.assertIsNone(process.poll())


class Stop(unittest.TestCase):
    def test_the_server_and_its_children_end(self):
        for behaviour, ended_by in [("default", signal.SIGTERM), ("ignore", signal.SIGKILL)]:
            with self.subTest(behaviour):
                process = server_process.start([sys.executable, "-c", WITH_CHILD, behaviour], stdout=subprocess.PIPE)
                self.assertEqual(process.stdout.readline(), b"started\n")
                server_process.stop(process, grace=0.5)
                self.assertEqual(process.returncode, -ended_by)
                self.assertEqual(process.stdout.read(), b"")  # the child has ended too
                process.stdout.close()

    def test_a_running_server_is_stopped_however_its_block_ends(self):
        for name, body in [("left", lambda up: None), ("raised", lambda up: 1 / 0)]:
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="kavrel-server-process-") as work:
                path = os.path.join(work, "socket")
                with contextlib.suppress(ZeroDivisionError):
                    with server_process.running([sys.executable, "-c", LISTENER, path], path) as up:
                        self.assertTrue(up)
                        body(up)
                self.assertFalse(server_process.connects(path))  # the socket is left, nobody listens

    def test_a_process_in_this_programs_group_is_stopped_alone(self):
        process = subprocess.Popen(["sleep", "120"])
        server_process.stop(process)
        self.assertEqual(process.returncode, -signal.SIGTERM)

    def test_an_ended_process_is_left_as_it_is(self):
        process = server_process.start(["true"])
        process.wait()
        server_process.stop(process)
        self.assertEqual(process.returncode, 0)


class Failure(unittest.TestCase):
    def test_the_error_carries_the_logs_that_were_written(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-server-process-") as work:
            written = os.path.join(work, "error.log")
            with open(written, "w") as f:
                f.write("port in use\n")
            error = server_process.failure("lighttpd", os.path.join(work, "missing.log"), written)
        self.assertEqual(str(error), f"lighttpd did not start; {written}:\nport in use\n")
        self.assertEqual(str(server_process.failure("fcgiwrap")), "fcgiwrap did not start")


if __name__ == "__main__":
    main(required=("--source",))
