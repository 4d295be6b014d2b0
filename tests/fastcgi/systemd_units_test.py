"""The FastCGI mode's systemd units as systemd takes them: systemd-analyze verifies both, for the
instance of a real installation folder, without a running manager; and the service's own
ExecStart line, its %f filled in as systemd fills it, started by systemd-socket-activate on the
socket the socket unit names (in a folder of the test's own), serves a product that
kavrel-install installed, through nginx with the file kavrel-install wrote for it. As root
kavrelrun runs as the unit's User=, as systemd would start it.

    systemd_units_test.py --bin BIN --units BUILD/systemd
"""

import contextlib
import os
import pwd
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

import kavrel_site as sites
import server_process
from support.command_line import ARGS, main, skip_run

PASSWORD = "webmaster's word"
URL_PATH = "/kavrel"
SETTINGS = {"InstallationDirectory": "www/cgi-bin", "RootDirectory": "data", "AdminEmail": "admin@example.com",
            "ContactEmail": "contact@example.com"}
SOCKET_UNIT, SERVICE_UNIT = "kavrel-fastcgi@.socket", "kavrel-fastcgi@.service"
WAIT = 120  # for a page: generous, so that only a fault reaches it on a busy machine
TOOLS = ("systemd-analyze", "systemd-socket-activate", "systemd-escape", "nginx")


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")


def unit(name):
    """The unit file's sections, each key's values in order (a unit may repeat a key)."""
    sections = {}
    section = None
    with open(os.path.join(ARGS.units, name)) as f:
        for line in f:
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            if line.startswith("["):
                section = sections.setdefault(line.strip("[]"), {})
            else:
                key, _, value = line.partition("=")
                section.setdefault(key.strip(), []).append(value.strip())
    return sections


def escape(*args):
    done = subprocess.run([program("systemd-escape"), *args], capture_output=True, text=True, check=True)
    return done.stdout.strip()


def exec_start(service, folder, kavrelrun):
    """The service's ExecStart as systemd runs it for the instance of folder: split into words
    first, then each %f replaced by the folder the instance unescapes to; its program the kavrelrun
    of this build (the unit names the installed one)."""
    (line,) = service["Service"]["ExecStart"]
    words = shlex.split(line)
    instance = escape("--path", folder)
    unescaped = escape("--unescape", "--path", instance)
    words = [word.replace("%f", unescaped) for word in words]
    return words[0], [kavrelrun, *words[1:]]


def setUpModule():
    global work, site, folder, instance, socket_path, stack, base, activation
    # Short: the socket's name holds the installation's whole path, and a Unix socket's path
    # takes at most 107 bytes.
    work = tempfile.mkdtemp(prefix="kavrel-")
    os.chmod(work, 0o755)  # the unit's user walks to the installation
    site = os.path.join(work, "site")
    folder = os.path.join(site, "www", "cgi-bin")
    instance = escape("--path", folder)
    service, socket_unit = unit(SERVICE_UNIT), unit(SOCKET_UNIT)
    user = service["Service"]["User"][0] if os.geteuid() == 0 else None

    # The socket unit's own name for it, in a folder of the test's.
    (listen,) = socket_unit["Socket"]["ListenStream"]
    run = os.path.join(work, "run")
    os.makedirs(run)
    if user:
        entry = pwd.getpwnam(user)
        os.chown(run, entry.pw_uid, entry.pw_gid)
    socket_path = os.path.join(run, listen.replace("%i", instance).replace("%f", folder).lstrip("/"))
    os.makedirs(os.path.dirname(socket_path), exist_ok=True)
    if user:
        os.chown(os.path.dirname(socket_path), entry.pw_uid, entry.pw_gid)

    settings = os.path.join(work, "settings.ini")
    with open(settings, "w", encoding="utf-8") as f:
        f.write("".join(f"{key} = {value}\n" for key, value in SETTINGS.items()))
    include = os.path.join(site, "data", "kavrel-nginx.conf")
    extra = ["--web-server", "nginx", "--url-path", URL_PATH, "--fastcgi", "--fastcgi-socket", socket_path,
             "--web-config", include, *(["--web-group", user] if user else [])]
    done = sites.install(ARGS.bin, site, PASSWORD, settings=settings, extra_args=extra)
    if done.returncode != 0:
        raise RuntimeError(done.stdout.decode() + done.stderr.decode())

    stack = contextlib.ExitStack()
    try:
        _, command = exec_start(service, folder, os.path.join(ARGS.bin, "kavrelrun"))
        log = open(os.path.join(work, "kavrelrun.log"), "ab")
        with log:
            activation = server_process.start(
                [program("systemd-socket-activate"), "--listen", socket_path, *command], stderr=log,
                user=user, group=user, extra_groups=[] if user else None)
        stack.callback(server_process.stop, activation)
        # The first connection is the one that makes systemd-socket-activate start the service.
        if not server_process.wait_for(activation, socket_path):
            raise server_process.failure("systemd-socket-activate " + " ".join(command), log.name)
        base = start_nginx(user)
    except BaseException:
        stack.close()
        raise


def start_nginx(user):
    error_log = os.path.join(work, "run", "nginx-error.log")
    temp = os.path.join(work, "nginx-temp")
    os.makedirs(temp)
    for attempt in range(5):
        port = sites.free_port()
        lines = ["daemon off;", f"pid {os.path.join(work, 'nginx.pid')};", f"error_log {error_log};",
                 *([f"user {user};"] if user else []), "events { worker_connections 64; }", "http {",
                 "access_log off;", f"client_body_temp_path {temp}/body;", f"fastcgi_temp_path {temp}/fastcgi;",
                 f"server {{ listen 127.0.0.1:{port}; root {work};",
                 f'include "{os.path.join(site, "data", "kavrel-nginx.conf")}";', "}", "}"]
        config = os.path.join(work, "nginx.conf")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        nginx = server_process.start([program("nginx"), "-c", config, "-e", error_log])
        if server_process.wait_for(nginx, ("127.0.0.1", port)):
            stack.callback(server_process.stop, nginx)
            return f"http://127.0.0.1:{port}"
        server_process.stop(nginx)
    raise server_process.failure("nginx", error_log)


def tearDownModule():
    stack.close()
    shutil.rmtree(work, ignore_errors=True)


def logs():
    """kavrelrun's and nginx's logs, for a failure's message."""
    text = ""
    for path in (os.path.join(work, "kavrelrun.log"), os.path.join(work, "run", "nginx-error.log")):
        with contextlib.suppress(OSError), open(path, errors="replace") as f:
            text += f"\n{path}:\n" + f.read()
    return text


class Verified(unittest.TestCase):
    def test_systemd_analyze_verifies_both_units_for_an_installation(self):
        # systemd-analyze checks that the command exists: the units go to a folder of their own
        # with the service naming this build's kavrelrun, and nothing else changed.
        units = tempfile.mkdtemp(dir=work, prefix="units-")
        with open(os.path.join(ARGS.units, SERVICE_UNIT)) as f:
            text = f.read()
        program_named, _ = exec_start(unit(SERVICE_UNIT), folder, "")
        self.assertTrue(os.path.isabs(program_named) and program_named.endswith("/kavrelrun"), program_named)
        with open(os.path.join(units, SERVICE_UNIT), "w") as f:
            f.write(text.replace(f"ExecStart={program_named} ", f"ExecStart={ARGS.bin}/kavrelrun ", 1))
        shutil.copy(os.path.join(ARGS.units, SOCKET_UNIT), units)
        # A unit path that ends in ":" keeps systemd's own folders after it (sockets.target).
        environment = {**os.environ, "SYSTEMD_UNIT_PATH": units + ":"}
        names = [f"kavrel-fastcgi@{instance}.socket", f"kavrel-fastcgi@{instance}.service"]
        done = subprocess.run([program("systemd-analyze"), "verify", "--man=no", *names], env=environment,
                              capture_output=True, text=True, check=False, timeout=120)
        # Any complaint, an unknown key as much as a bad value, is a fault of the units.
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, ""))


class Served(unittest.TestCase):
    def test_the_service_line_started_on_its_socket_serves_the_installed_product(self):
        status, _, body = sites.fetch(f"{base}{URL_PATH}/kavrel.cgi?" + urllib.parse.urlencode({"visitor": "unit"}),
                                      timeout=WAIT)
        self.assertEqual(status, 200, body[:2000].decode(errors="replace") + logs())
        found = dict(re.findall(r'id="query-([^"]+)">([^<]*)<', body.decode()))
        self.assertEqual(found, {"visitor": "unit"})
        # The service that answered is the one systemd-socket-activate became, on its socket.
        self.assertIsNone(activation.poll(), logs())
        with open(f"/proc/{activation.pid}/cmdline", "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:2], [os.path.join(ARGS.bin, "kavrelrun").encode(), b"--fastcgi"])


def skip_without_the_tools():
    missing = [name for name in TOOLS if program(name) is None]
    if missing:
        skip_run(f"{', '.join(missing)} not installed (Debian: scripts/install-deps.sh installs systemd and nginx)")


if __name__ == "__main__":
    main(required=("--bin", "--units"), absolute=("bin", "units"), before=skip_without_the_tools)
