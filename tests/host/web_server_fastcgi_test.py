"""The sample product served by a real web server from Debian's package through the FastCGI
configuration kavrel-install wrote for it (--web-server SERVER --fastcgi), included as written:
lighttpd starts kavrelrun --fastcgi itself; for nginx and Apache httpd the test starts it on its
socket, as the printed enabling lines say. As root the server and kavrelrun run as www-data.

    web_server_fastcgi_test.py --server apache|nginx|lighttpd --bin BIN --source SOURCE
"""

import contextlib
import os
import pwd
import shlex
import shutil
import tempfile
import unittest
import urllib.parse

import kavrel_site as sites
import server_process
from support.command_line import ARGS, main, skip_run
from support.sample_site import copy_programs, items, write_settings

PASSWORD = "webmaster's word"
URL_PATH = "/kavrel"
SETTINGS = {"InstallationDirectory": "www/cgi-bin", "RootDirectory": "data", "UserName": "Zoë O'Brien",
            "AdminEmail": "admin@example.com", "ContactEmail": "contact@example.com"}
PROGRAMS = {"apache": "apache2", "nginx": "nginx", "lighttpd": "lighttpd"}
USER = "www-data"


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main_config(server, work, port, include, user):
    log = os.path.join(work, "run", "error.log")
    if server == "apache":
        modules = "/usr/lib/apache2/modules"
        lines = ["ServerName 127.0.0.1", f"Listen 127.0.0.1:{port}", f"PidFile {quoted(os.path.join(work, 'apache.pid'))}",
                 f"DefaultRuntimeDir {quoted(os.path.join(work, 'run'))}", f"ErrorLog {quoted(log)}", "LogLevel warn"]
        for module in ("mpm_event", "authz_core", "alias", "env", "proxy", "proxy_fcgi"):
            lines.append(f"LoadModule {module}_module {modules}/mod_{module}.so")
        lines += [f"User {user}", f"Group {user}"] if user else []
        lines += [f"DocumentRoot {quoted(work)}", f"Include {quoted(include)}"]
        return [program("apache2"), "-f", None, "-DFOREGROUND"], lines
    if server == "nginx":
        temp = os.path.join(work, "temp")
        os.makedirs(temp, exist_ok=True)
        lines = ["daemon off;", f"pid {quoted(os.path.join(work, 'nginx.pid'))};", f"error_log {quoted(log)};"]
        lines += [f"user {user};"] if user else []
        lines += ["events { worker_connections 512; }", "http {", "access_log off;"]
        lines += [f"{kind}_temp_path {quoted(os.path.join(temp, kind))};" for kind in ("client_body", "fastcgi")]
        lines += ["server {", f"listen 127.0.0.1:{port};", f"root {quoted(work)};", f"include {quoted(include)};", "}", "}"]
        return [program("nginx"), "-c", None, "-e", log], lines
    lines = [f"server.document-root = {quoted(work)}", 'server.bind = "127.0.0.1"', f"server.port = {port}",
             f"server.errorlog = {quoted(log)}"]
    lines += [f'server.username = "{user}"', f'server.groupname = "{user}"'] if user else []
    return [program("lighttpd"), "-D", "-f", None], lines + [f"include {quoted(include)}"]


def setUpModule():
    global work, site, base, stack, installed_output
    work = tempfile.mkdtemp(prefix="kavrel-web-fastcgi-test-")
    os.chmod(work, 0o755)
    site = os.path.join(work, 'site"one"')  # lighttpd's FastCGI command line takes no blank
    programs = os.path.join(work, "bin")
    copy_programs(ARGS.bin, programs)
    run = os.path.join(work, "run")
    os.makedirs(run)
    user = USER if os.geteuid() == 0 else None
    if user:
        entry = pwd.getpwnam(user)
        os.chown(run, entry.pw_uid, entry.pw_gid)
    settings_file = os.path.join(work, "settings.ini")
    write_settings(settings_file, SETTINGS)
    fastcgi_socket = os.path.join(run, "kavrelrun.socket")
    extra = ["--web-server", ARGS.server, "--url-path", URL_PATH, "--fastcgi", "--fastcgi-socket", fastcgi_socket,
             "--web-config", os.path.join(site, "data", f"kavrel-{ARGS.server}.conf")]
    extra += ["--web-group", user] if user else []
    done = sites.install(programs, site, PASSWORD, settings=settings_file, extra_args=extra)
    if done.returncode != 0:
        raise RuntimeError(done.stdout.decode() + done.stderr.decode())
    installed_output = done.stdout.decode()
    include = os.path.join(site, "data", f"kavrel-{ARGS.server}.conf")
    stack = contextlib.ExitStack()
    if ARGS.server != "lighttpd":
        # The command the installer printed, as the administrator starts it.
        command = next(line.strip() for line in installed_output.splitlines() if "--fastcgi --listen" in line)
        kavrelrun = server_process.start(shlex.split(command), user=user, group=user,
                                         extra_groups=[] if user else None)
        stack.callback(server_process.stop, kavrelrun)
        if not server_process.wait_for(kavrelrun, fastcgi_socket):
            raise server_process.failure("kavrelrun: " + command)
    for attempt in range(5):
        port = sites.free_port()
        command, lines = main_config(ARGS.server, work, port, include, user)
        config_path = os.path.join(work, f"{ARGS.server}.conf")
        with open(config_path, "w") as f:
            f.write("\n".join(lines) + "\n")
        command[command.index(None)] = config_path
        server = server_process.start(command)
        if server_process.wait_for(server, ("127.0.0.1", port)):
            stack.callback(server_process.stop, server)
            base = f"http://127.0.0.1:{port}"
            return
        server_process.stop(server)
    stack.close()
    raise server_process.failure(ARGS.server, os.path.join(run, "error.log"))


def tearDownModule():
    stack.close()
    shutil.rmtree(work, ignore_errors=True)


def url(path, query=None):
    return f"{base}{URL_PATH}/kavrel.cgi{path}" + ("?" + urllib.parse.urlencode(query) if query else "")


def error_log():
    """The web server's error log, for the message of a request that went wrong."""
    try:
        with open(os.path.join(work, "run", "error.log"), errors="replace") as f:
            return f.read()
    except OSError as error:
        return str(error)


class ServedInFastcgiMode(unittest.TestCase):
    def test_the_product_answers_through_the_written_configuration(self):
        status, _, body = sites.fetch(url("", {"greeting": "hello world", "n": "1&2"}))
        self.assertEqual(status, 200, (body, error_log()))
        self.assertEqual(items(body, "query"), {"greeting": "hello world", "n": "1&2"})
        self.assertEqual(items(body, "setting")["kavrelRoot"], os.path.join(site, "data"))
        data = os.urandom(1 << 20)
        status, _, body = sites.fetch(url(""), data, "application/octet-stream")
        self.assertEqual(status, 200)
        self.assertTrue(body == data, "the posted body differs from what came back")
        for given, expected_status, words in ((PASSWORD, 200, "Password accepted"), ("guess", 403, "Wrong password")):
            form = urllib.parse.urlencode({"password": given}).encode()
            status, _, body = sites.fetch(url("/admin"), form, "application/x-www-form-urlencoded")
            self.assertEqual(status, expected_status, (given, body))
            self.assertIn(words, body.decode())

    def test_the_installations_own_files_are_refused(self):
        for path in ("/" + urllib.parse.quote(os.path.relpath(os.path.join(site, name), work))
                     for name in ("www/cgi-bin/KavrelB.pl", "www/cgi-bin/main.pl", "data/kavrel.pwd", "data/kavrel.cfg")):
            with self.subTest(path=path):
                status, _, body = sites.fetch(base + path)
                self.assertIn(status, (403, 404), body[:200])
        for name in ("main.pl", "KavrelB.pl", "kavrel.pwd"):
            with self.subTest(name=name):
                status, _, _ = sites.fetch(f"{base}{URL_PATH}/{name}")
                self.assertIn(status, (403, 404))


def skip_without_the_server():
    if program(PROGRAMS[ARGS.server]) is None:
        skip_run(f"{PROGRAMS[ARGS.server]} not installed (Debian: scripts/install-deps.sh installs it)")


if __name__ == "__main__":
    main(required=("--server", "--bin", "--source"), absolute=("bin",), choices={"--server": sorted(PROGRAMS)},
         before=skip_without_the_server)
