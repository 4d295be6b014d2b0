"""kavrelrun's FastCGI mode end to end, with the real Perl: the sample product and real
applications served through lighttpd (mod_fastcgi starting kavrelrun itself) and nginx
(fastcgi_pass to kavrelrun on a Unix socket) answer every request as lighttpd with kavrelrun
as a CGI program does, byte for byte; and what only the FastCGI mode has to prove: no state
from one request in the next, a time limit, a killed child failing only its own request, and
200 connections at once with no error."""

import concurrent.futures
import contextlib
import hashlib
import http.client
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import uuid

import web_servers
from support import fastcgi_client as client
from support.command_line import ARGS, main
from web_servers import kavrel_site as site

HERE = os.path.dirname(os.path.abspath(__file__))

PASSWORD = "webmaster's word"
TIME_LIMIT = 3
FASTCGI_SERVERS = ("lighttpd-fastcgi", "nginx-fastcgi")


def setUpModule():
    global scratch, stack, bases, folders, marks
    scratch = tempfile.mkdtemp(prefix="kavrel-fastcgi-test-")
    for name in ("good", "broken"):
        done = site.install(ARGS.bin, os.path.join(scratch, name), PASSWORD)
        if done.returncode != 0:
            raise RuntimeError(done.stdout.decode() + done.stderr.decode())
    os.remove(os.path.join(scratch, "broken", "kavrel", "kavrel.cfg"))
    apps = os.path.join(scratch, "apps")
    shutil.copytree(os.path.join(HERE, "apps"), apps)
    marks = os.path.join(scratch, "marks")
    os.makedirs(marks)
    folders = {"/cgi-bin": os.path.join(scratch, "good", "www", "cgi-bin"),
               "/broken": os.path.join(scratch, "broken", "www", "cgi-bin"), "/apps": apps}
    kavrelrun = os.path.join(ARGS.bin, "kavrelrun")
    options = ("--pool", "4", "--time-limit", str(TIME_LIMIT))
    stack = contextlib.ExitStack()
    bases = {}
    for kind in ("lighttpd-cgi",) + FASTCGI_SERVERS:
        work = os.path.join(scratch, kind)
        os.makedirs(work)
        bases[kind] = stack.enter_context(web_servers.serve(kind, work, folders, kavrelrun, options))


def tearDownModule():
    stack.close()
    shutil.rmtree(scratch, ignore_errors=True)


def fetch(kind, path, data=None, content_type=None, headers=None, timeout=60):
    """site.fetch() from the server of that kind; a connection the server ends early gives (None,
    None, what came before), as a request stopped at the time limit or whose child was killed may."""
    try:
        return site.fetch(bases[kind] + path, data, content_type, timeout=timeout, headers=headers)
    except (ConnectionError, http.client.IncompleteRead) as error:
        return None, None, getattr(error, "partial", b"")


def multipart(fields, files):
    boundary = "kavrel-" + uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode())
    for name, (filename, data) in files.items():
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; filename="{filename}"\r\n'
                     f"Content-Type: application/octet-stream\r\n\r\n".encode() + data + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


MEBIBYTE = os.urandom(1 << 20)
UPLOAD, UPLOAD_TYPE = multipart({"note": "a note & more"}, {"file": ("data.bin", os.urandom(300000))})
FORM = urllib.parse.urlencode({"name": "Ann <b>", "message": "line one\nline two"}).encode()
URLENCODED = "application/x-www-form-urlencoded"

# Every request of the site test, and the applications: (name, path, body, content type).
SAME_AS_CGI = [
    ("settings and query", "/cgi-bin/kavrel.cgi?" + urllib.parse.urlencode({"greeting": "hello world", "n": "1&2"}),
     None, None),
    ("posted form", "/cgi-bin/kavrel.cgi", FORM, URLENCODED),
    ("posted mebibyte", "/cgi-bin/kavrel.cgi", MEBIBYTE, "application/octet-stream"),
    ("right password", "/cgi-bin/kavrel.cgi/admin", urllib.parse.urlencode({"password": PASSWORD}).encode(),
     URLENCODED),
    ("wrong password", "/cgi-bin/kavrel.cgi/admin", b"password=guess", URLENCODED),
    ("empty password", "/cgi-bin/kavrel.cgi/admin", b"password=", URLENCODED),
    ("administration form", "/cgi-bin/kavrel.cgi/admin", None, None),
    ("bootstrap not served", "/cgi-bin/KavrelB.pl", None, None),
    ("main script not served", "/cgi-bin/main.pl", None, None),
    ("CGI.pm form", "/apps/kavrel.cgi/cgi-form?name=Zo%C3%AB+%3Cb%3E&colour=red&colour=blue", None, None),
    ("CGI.pm posted form", "/apps/kavrel.cgi/cgi-form", b"name=posted&colour=green", URLENCODED),
    ("CGI.pm upload", "/apps/kavrel.cgi/cgi-upload", UPLOAD, UPLOAD_TYPE),
    ("binary echo", "/apps/kavrel.cgi/echo", MEBIBYTE, "application/octet-stream"),
    ("dies mid-page", "/apps/kavrel.cgi/die-mid-page", None, None),
    ("exits mid-page", "/apps/kavrel.cgi/exit-mid-page", None, None),
    ("large memory", "/apps/kavrel.cgi/memory", None, None),
    ("unknown application", "/apps/kavrel.cgi/nothing-here", None, None),
]


class SameAsCgi(unittest.TestCase):
    def test_every_request_answers_as_in_cgi_mode(self):
        for name, path, body, content_type in SAME_AS_CGI:
            expected_status, expected_headers, expected = fetch("lighttpd-cgi", path, body, content_type)
            for kind in FASTCGI_SERVERS:
                with self.subTest(name, server=kind):
                    status, headers, answer = fetch(kind, path, body, content_type)
                    self.assertEqual(status, expected_status)
                    if expected_status < 400:  # error pages are each server's own
                        self.assertEqual(headers.get("Content-Type"), expected_headers.get("Content-Type"))
                        self.assertTrue(answer == expected, f"{len(answer)} bytes differ from {len(expected)} in CGI mode")

    def test_a_script_that_dies_before_any_output_is_a_server_error(self):
        for path in ("/broken/kavrel.cgi", "/apps/kavrel.cgi/die"):
            for kind in ("lighttpd-cgi",) + FASTCGI_SERVERS:
                with self.subTest(path, server=kind):
                    status, _, _ = fetch(kind, path)
                    self.assertIn(status, (500, 502))

    def test_what_the_script_writes_to_standard_error_reaches_the_servers_log(self):
        for kind in FASTCGI_SERVERS:
            with self.subTest(kind):
                fetch(kind, "/apps/kavrel.cgi/die")
                self.assertTrue(wait_for_log(kind, "kavrel-test: died before any output"))
                self.assertTrue(wait_for_log(kind, "KavrelB.pl exited with status"))


def error_log(kind):
    work = os.path.join(scratch, kind)
    text = ""
    for name in os.listdir(work):
        if name.endswith(".log"):
            with open(os.path.join(work, name), errors="replace") as f:
                text += f.read()
    return text


def wait_for_log(kind, words, seconds=30):
    # A server writes its log after it has answered; the line is waited for, with a guard.
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if words in error_log(kind):
            return True
        time.sleep(0.1)
    return False


class NothingCarriesOver(unittest.TestCase):
    def test_a_request_sees_nothing_an_earlier_request_left(self):
        expected = b"global: unset\nData::Dumper::Indent: 2\nenvironment: unset\nheader: unset\n"
        for kind in FASTCGI_SERVERS:
            with self.subTest(kind):
                # More requests than pool slots, so that each slot's interpreter serves several.
                for _ in range(8):
                    status, _, _ = fetch(kind, "/apps/kavrel.cgi/set-global", headers={"X-Kavrel-Test": "earlier"})
                    self.assertEqual(status, 200)
                for _ in range(8):
                    status, _, body = fetch(kind, "/apps/kavrel.cgi/read-global")
                    self.assertEqual((status, body), (200, expected))


class Failures(unittest.TestCase):
    def test_a_script_past_the_time_limit_is_ended_and_its_slot_serves_again(self):
        for kind in FASTCGI_SERVERS:
            with self.subTest(kind):
                with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
                    sleepers = [pool.submit(fetch, kind, "/apps/kavrel.cgi/sleep", timeout=120) for _ in range(4)]
                    results = [s.result() for s in sleepers]
                for status, _, body in results:
                    self.assertNotIn(b"woke up", body or b"")
                self.assertTrue(wait_for_log(kind, f"ran past the time limit of {TIME_LIMIT} s"))
                status, _, body = fetch(kind, "/apps/kavrel.cgi/exit-mid-page")
                self.assertEqual((status, body), (200, b"before the exit\n"))

    def test_killing_a_child_mid_request_fails_that_request_only(self):
        outcomes = {}
        for kind in ("lighttpd-cgi",) + FASTCGI_SERVERS:
            with self.subTest(kind):
                mark = os.path.join(marks, kind)
                with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
                    victim = pool.submit(fetch, kind, "/apps/kavrel.cgi/wait-to-be-killed?mark=" + mark, timeout=120)
                    end = time.monotonic() + 60
                    while not os.path.exists(mark) and time.monotonic() < end:
                        time.sleep(0.05)
                    with open(mark) as f:
                        pid = int(f.read())
                    others = [pool.submit(fetch, kind, "/apps/kavrel.cgi/echo", MEBIBYTE, "application/octet-stream")
                              for _ in range(6)]
                    os.kill(pid, signal.SIGKILL)
                    status, _, body = victim.result()
                    outcomes[kind] = (status, body)
                    for other in others:
                        status, _, body = other.result()
                        self.assertEqual(status, 200)
                        self.assertTrue(body == MEBIBYTE)
                if kind != "lighttpd-cgi":
                    # The client sees what it sees in CGI mode (the page as far as it got); the log says why.
                    self.assertEqual(outcomes[kind], outcomes["lighttpd-cgi"])
                    self.assertTrue(wait_for_log(kind, "KavrelB.pl was ended by signal 9"))


class Protocol(unittest.TestCase):
    """Straight to kavrelrun's socket (the one nginx uses for the applications), as a FastCGI
    client other than these two servers may speak."""

    def setUp(self):
        self.socket = os.path.join(scratch, "nginx-fastcgi", "nginx-kavrelrun-2.sock")
        self.params = {"REQUEST_METHOD": "GET", "PATH_INFO": "/read-global", "SCRIPT_NAME": "/apps/kavrel.cgi"}

    def test_requests_one_after_another_on_a_kept_connection(self):
        with contextlib.closing(client.connect(self.socket)) as sock:
            for n in (1, 2, 3):
                answer = client.request(None, {**self.params, "HTTP_X_KAVREL_TEST": str(n)}, sock=sock, keep=True,
                                        request_id=n)
                self.assertEqual((answer.app_status, answer.protocol_status), (0, 0))
                self.assertIn(f"header: {n}\n".encode(), answer.stdout)

    def test_management_records_and_refusals(self):
        with contextlib.closing(client.connect(self.socket)) as sock:
            sock.sendall(client.record(client.GET_VALUES, 0, client.pairs(
                {"FCGI_MAX_CONNS": "", "FCGI_MPXS_CONNS": "", "FCGI_OTHER": ""})))
            kind, _, content = next(client.read_records(sock))
            self.assertEqual(kind, client.GET_VALUES_RESULT)
            # As many connections and requests at once as the pool has slots (--pool 4).
            self.assertEqual(content, client.pairs({"FCGI_MAX_CONNS": "4", "FCGI_MPXS_CONNS": "0"}))
        with contextlib.closing(client.connect(self.socket)) as sock:  # an authorizer is not this program's role
            sock.sendall(client.record(client.BEGIN_REQUEST, 1, bytes([0, 2, 0, 0, 0, 0, 0, 0])))
            kind, _, content = next(client.read_records(sock))
            self.assertEqual((kind, content[4]), (client.END_REQUEST, 3))
        with contextlib.closing(client.connect(self.socket)) as sock:  # a second request on the same connection
            first = client.record(client.BEGIN_REQUEST, 1, bytes([0, 1, 0, 0, 0, 0, 0, 0]))
            second = client.record(client.BEGIN_REQUEST, 2, bytes([0, 1, 0, 0, 0, 0, 0, 0]))
            sock.sendall(first + second)
            kind, request_id, content = next(client.read_records(sock))
            self.assertEqual((kind, request_id, content[4]), (client.END_REQUEST, 2, 1))

    def test_an_aborted_request_ends_its_child_and_the_slot_serves_again(self):
        mark = os.path.join(marks, "aborted")
        with contextlib.closing(client.connect(self.socket)) as sock:
            sock.settimeout(60)
            sock.sendall(client.record(client.BEGIN_REQUEST, 1, bytes([0, 1, 0, 0, 0, 0, 0, 0]))
                         + client.params_stream(
                             1, {**self.params, "PATH_INFO": "/wait-to-be-killed", "QUERY_STRING": "mark=" + mark})
                         + client.stream(client.STDIN, 1, b""))
            end = time.monotonic() + 60
            while not os.path.exists(mark) and time.monotonic() < end:
                time.sleep(0.05)
            sock.sendall(client.record(client.ABORT_REQUEST, 1))
            ends = [(k, c) for k, rid, c in client.read_records(sock) if k == client.END_REQUEST]
            self.assertEqual(len(ends), 1)
            self.assertEqual(ends[0][1][:4], (128 + 9).to_bytes(4, "big"))
        answer = client.request(self.socket, self.params)
        self.assertEqual(answer.app_status, 0)


class Load(unittest.TestCase):
    def test_two_hundred_connections_posting_for_a_while_get_no_error(self):
        bodies = os.path.join(scratch, "bodies")
        os.makedirs(bodies, exist_ok=True)
        for n in range(8):
            body = os.urandom(1 << 18)
            with open(os.path.join(bodies, f"body-{n}"), "wb") as f:
                f.write(body)
            with open(os.path.join(bodies, f"body-{n}.sha256"), "w") as f:
                f.write(hashlib.sha256(body).hexdigest() + "\n")
        lua = os.path.join(os.path.dirname(HERE), "load", "post_checksum.lua")
        for kind in FASTCGI_SERVERS:
            with self.subTest(kind):
                run = subprocess.run(["wrk", "-t", "4", "-c", "200", "-d", "5s", "--timeout", "60s", "-s", lua,
                                      bases[kind] + "/cgi-bin/kavrel.cgi/checksum", "--", bodies, "8"],
                                     capture_output=True, text=True, check=False)
                match = re.search(r"RESULT (.*)", run.stdout)
                self.assertTrue(match, run.stdout + run.stderr)
                figures = dict(item.split("=") for item in match.group(1).split())
                self.assertGreater(int(figures["requests"]), 0)
                for key in ("corrupted", "error_status", "socket_errors"):
                    self.assertEqual(int(figures[key]), 0, f"{key}: {run.stdout}")
                self.assertEqual(figures["good"], figures["requests"])


if __name__ == "__main__":
    main(required=("--bin",), absolute=("bin",))
