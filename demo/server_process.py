"""Starting, waiting for and stopping the servers that the demo and the tests run. A server is up
once a connection to its port or Unix socket succeeds, and has failed once it exits first (the
port was taken meanwhile, or its configuration is wrong); a file it writes proves neither."""

import contextlib
import os
import signal
import socket
import subprocess
import time

# Generous: a busy machine may take long to start a server, and a failed start ends the wait early.
START_SECONDS = 30
STOP_GRACE_SECONDS = 20


def start(command, **options):
    """command in a session of its own, so that stop() reaches everything it starts, with nothing
    on standard input."""
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, start_new_session=True, **options)


def connects(address):
    """Whether a connection to address succeeds now: a (host, port) pair, or a Unix socket's path."""
    family = socket.AF_UNIX if isinstance(address, str) else socket.AF_INET
    with contextlib.suppress(OSError), socket.socket(family) as s:
        s.settimeout(0.5)
        s.connect(address)
        return True
    return False


def wait_for(process, address, seconds=START_SECONDS):
    """True once address accepts a connection; False when process exits first or time runs out."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        if connects(address):
            return True
        time.sleep(0.05)
    return False


@contextlib.contextmanager
def running(command, address, **options):
    """command started as by start(); yields whether address accepted a connection before it
    exited (wait_for), and stops it however the block ends."""
    process = start(command, **options)
    try:
        yield wait_for(process, address)
    finally:
        stop(process)


def failure(what, *logs):
    """The error for a server that did not start, with the text of each of its logs it wrote."""
    details = ""
    for log in logs:
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                details += f"; {log}:\n" + f.read()
    return RuntimeError(f"{what} did not start{details}")


def stop(process, grace=STOP_GRACE_SECONDS):
    """Ends process and its session's group (workers and children that do not end with their
    parent): SIGTERM, then SIGKILL after grace seconds."""
    if process.poll() is None:
        _signal(process, signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            _signal(process, signal.SIGKILL)
            process.wait()


def _signal(process, number):
    # The group only where process leads it (start() makes it so): never this program's own group.
    with contextlib.suppress(ProcessLookupError):
        if os.getpgid(process.pid) == process.pid:
            os.killpg(process.pid, number)
        else:
            process.send_signal(number)
