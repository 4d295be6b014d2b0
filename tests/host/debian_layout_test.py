"""kavrel-install --web-server on the configuration Debian's packages of Apache httpd, lighttpd
and nginx install, unchanged: the site's file goes where that layout expects it, is enabled by
--enable or by the command the installer printed (nginx: its include line in a site of the
administrator's own), and the server started the way its package starts it serves two sites
side by side, one in CGI mode and one in FastCGI mode, without one byte of the stock files
edited. A configuration the server's own test refuses is put back, enabling and all.

The servers' trees are the machine's own (checked against the packages with dpkg --verify),
copied into a private mount namespace with a loopback network of its own, so that nothing of
the machine's /etc, /var or /run is touched and port 80 is free. Runs as root only.

    debian_layout_test.py --bin BIN --source SOURCE
"""

import contextlib
import grp
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

import kavrel_site
import server_process
from support.command_line import ARGS, parse, run_tests, skip_run
from support.sample_site import copy_programs

PASSWORD = "webmaster's word"
INSIDE = "KAVREL_DEBIAN_LAYOUT_NAMESPACE"
SERVER_USER = "www-data"
PACKAGES = {"apache": ["apache2"], "lighttpd": ["lighttpd"], "nginx": ["nginx-common", "fcgiwrap"]}
# What each server's package owns, shadowed by a private copy inside the namespace.
SHADOWED = ["/etc/apache2", "/var/lib/apache2", "/var/log/apache2", "/etc/lighttpd", "/var/log/lighttpd",
            "/var/cache/lighttpd", "/etc/nginx", "/var/lib/nginx", "/var/log/nginx"]
NGINX_PORT = 8080
# How each server's package starts it, in the foreground.
FOREGROUND = {"apache": ["/usr/sbin/apache2ctl", "-D", "FOREGROUND"],
              "lighttpd": ["/usr/sbin/lighttpd", "-D", "-f", "/etc/lighttpd/lighttpd.conf"],
              "nginx": ["/usr/sbin/nginx", "-g", "daemon off;"]}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


def not_stock(packages):
    """The conffiles of these packages that differ from what the packages shipped."""
    done = run(["dpkg", "--verify", *packages])
    return [line for line in done.stdout.splitlines() if " c " in line or line.startswith("??5")]


def shadow(work):
    """Every server's own folders replaced, in this namespace only, by a copy of themselves."""
    for folder in SHADOWED:
        if os.path.isdir(folder):
            copy = os.path.join(work, "shadow", folder.strip("/").replace("/", "_"))
            subprocess.run(["cp", "-a", folder, copy], check=True)
            subprocess.run(["mount", "--bind", copy, folder], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "kavrel-run", "/run"], check=True)
    os.makedirs("/run/lock", mode=0o1777, exist_ok=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def as_server_user():
    entry = pwd.getpwnam(SERVER_USER)

    def become():
        os.setgroups([])
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    return become


class Sites:
    """Installations of the sample product in a work folder the server's user may walk through."""

    def __init__(self, work):
        self.work = work
        self.programs = os.path.join(work, "bin")
        copy_programs(ARGS.bin, self.programs)

    def install(self, name, *extra):
        """(exit status, standard output, standard error) of kavrel-install for site name."""
        site = os.path.join(self.work, name)
        os.makedirs(site, exist_ok=True)
        with open(os.path.join(site, "settings.ini"), "w") as f:
            f.write(f"InstallationDirectory = {site}/cgi-bin\nRootDirectory = {site}/data\nUserName = Ann {name}\n")
        done = subprocess.run([os.path.join(self.programs, "kavrel-install"), "--product",
                               os.path.join(ARGS.source, "product"), "--settings", os.path.join(site, "settings.ini"),
                               "--password-stdin", "--web-group", SERVER_USER, "--url-path", "/" + name, *extra],
                              input=PASSWORD, capture_output=True, text=True, timeout=300)
        return done.returncode, done.stdout, done.stderr

    def installed(self, name, *extra):
        status, out, err = self.install(name, *extra)
        if status != 0:
            raise AssertionError(f"kavrel-install for {name} exited {status}:\n{out}{err}")
        return out


def printed_line(output, start):
    """The line of the installer's output that starts so, as the administrator would copy it."""
    for line in output.splitlines():
        if line.strip().startswith(start):
            return line.strip()
    raise AssertionError(f"no line starting {start!r} in:\n{output}")


def without_reload(line):
    """The printed command without its last step, the reload of a server that systemd runs."""
    return line.rsplit(" && systemctl ", 1)[0]


def unit_setting(unit, key):
    with open(os.path.join(ARGS.units, unit)) as f:
        return next(line.split("=", 1)[1].strip() for line in f if line.startswith(key + "="))


@contextlib.contextmanager
def fastcgi_server(output, programs):
    """kavrelrun --fastcgi as the package's systemd units run it for the instance that the
    installer's printed systemctl line names: its socket made by systemd-socket-activate, as the
    units' user, and the service's own command line handed that socket on the first connection."""
    line = printed_line(output, "systemctl enable --now ")
    instance = line.split("kavrel-fastcgi@", 1)[1].rsplit(".socket", 1)[0]
    folder = run(["systemd-escape", "--unescape", "--path", instance]).stdout.strip()
    expand = lambda text: text.replace("%i", instance).replace("%f", folder)
    listen = expand(unit_setting("kavrel-fastcgi@.socket", "ListenStream"))
    user = unit_setting("kavrel-fastcgi@.service", "User")
    command = expand(unit_setting("kavrel-fastcgi@.service", "ExecStart")).split()
    # The kavrelrun of this build in place of the installed one the unit names.
    command[0] = os.path.join(programs, "kavrelrun")
    entry = pwd.getpwnam(user)
    folder_of_socket = os.path.dirname(listen)
    os.makedirs(folder_of_socket, exist_ok=True)
    os.chown(folder_of_socket, entry.pw_uid, entry.pw_gid)
    with server_process.running(["systemd-socket-activate", "-l", listen, "--", *command], listen,
                                preexec_fn=as_server_user()) as up:
        if not up:
            raise server_process.failure("systemd-socket-activate " + " ".join(command))
        yield


@contextlib.contextmanager
def fcgiwrap():
    os.makedirs("/run/kavrel-fcgiwrap", exist_ok=True)
    entry = pwd.getpwnam(SERVER_USER)
    os.chown("/run/kavrel-fcgiwrap", entry.pw_uid, entry.pw_gid)
    socket_path = "/run/kavrel-fcgiwrap/socket"
    with server_process.running(["/usr/sbin/fcgiwrap", "-c", "4", "-s", "unix:" + socket_path], socket_path,
                                preexec_fn=as_server_user()) as up:
        if not up:
            raise server_process.failure("fcgiwrap")
        yield socket_path


@contextlib.contextmanager
def started(server, port=80):
    with server_process.running(FOREGROUND[server], ("127.0.0.1", port)) as up:
        if not up:
            raise server_process.failure(server, f"/var/log/{'apache2' if server == 'apache' else server}/error.log")
        yield f"http://127.0.0.1:{port}"


def error_logs():
    """The servers' error logs in the shadowed trees, for the message of a request that went wrong."""
    texts = []
    for log in ("/var/log/apache2/error.log", "/var/log/lighttpd/error.log", "/var/log/nginx/error.log"):
        try:
            with open(log, errors="replace") as f:
                texts.append(f"{log}:\n{f.read()[-4000:]}")
        except OSError:
            pass
    return "\n".join(texts)


class StockTrees(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kavrel-debian-layout-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.chmod(self.work, 0o755)
        self.sites = Sites(self.work)

    def assert_serves(self, base, name):
        """The site's entry runs the product; its scripts and data are never sent as files."""
        status, headers, body = kavrel_site.fetch(f"{base}/{name}/kavrel.cgi/?greeting=hello", timeout=120)
        self.assertEqual(status, 200, (body[:500], error_logs()))
        self.assertIn(b"Ann " + name.encode(), body)
        self.assertNotIn(b"KavrelB", body, "the entry came back as a file")
        for path in (f"/{name}/main.pl", f"/{name}/KavrelB.pl", f"/{name}/kavrel.cfg", f"/{name}/kavrel.pwd"):
            with self.subTest(path=path):
                status, _, body = kavrel_site.fetch(base + path)
                self.assertIn(status, (403, 404), body[:200])

    def require(self, server):
        missing = [p for p in FOREGROUND[server][:1] if not os.path.exists(p)]
        if missing:
            self.skipTest(f"{server} is not installed")
        changed = not_stock(PACKAGES[server])
        if changed:
            self.skipTest(f"this machine's {server} configuration is not as its package shipped it: {changed}")

    def test_apache_serves_a_cgi_site_it_enabled_and_a_fastcgi_site_enabled_by_the_printed_command(self):
        self.require("apache")
        out = self.sites.installed("kavrel-a", "--web-server", "apache", "--site", "kavrel-a", "--enable")
        self.assertIn("/etc/apache2/conf-available/kavrel-a.conf", out)
        self.assertIn("ran a2enconf -q kavrel-a", out)
        self.assertTrue(os.path.islink("/etc/apache2/conf-enabled/kavrel-a.conf"))
        out = self.sites.installed("kavrel-b", "--web-server", "apache", "--site", "kavrel-b", "--fastcgi")
        self.assertFalse(os.path.exists("/etc/apache2/conf-enabled/kavrel-b.conf"), "enabled without --enable")
        enable = without_reload(printed_line(out, "a2enmod"))
        done = run(["/bin/sh", "-c", enable])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with fastcgi_server(out, self.sites.programs), started("apache") as base:
            self.assert_serves(base, "kavrel-a")
            self.assert_serves(base, "kavrel-b")
        # Removed, a site takes its own file and enabling with it, and leaves httpd's configuration whole.
        done = run([os.path.join(self.sites.programs, "kavrel-install"), "--uninstall", "--RootDirectory",
                    os.path.join(self.work, "kavrel-a", "data")])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        for path in ("/etc/apache2/conf-enabled/kavrel-a.conf", "/etc/apache2/conf-available/kavrel-a.conf"):
            self.assertFalse(os.path.lexists(path), path)
        self.assertTrue(os.path.lexists("/etc/apache2/conf-enabled/kavrel-b.conf"))
        done = run(["/usr/sbin/apache2ctl", "-t"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_lighttpd_serves_sites_enabled_by_the_printed_command_by_itself_and_appended_to_its_stock_file(self):
        self.require("lighttpd")
        out = self.sites.installed("kavrel-a", "--web-server", "lighttpd", "--site", "kavrel-a")
        self.assertIn("/etc/lighttpd/conf-available/50-kavrel-a.conf", out)
        done = run(["/bin/sh", "-c", without_reload(printed_line(out, "lighty-enable-mod"))])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # As the package's tmpfiles.d makes it at boot.
        os.makedirs("/run/lighttpd", mode=0o750, exist_ok=True)
        entry = pwd.getpwnam(SERVER_USER)
        os.chown("/run/lighttpd", entry.pw_uid, entry.pw_gid)
        out = self.sites.installed("kavrel-b", "--web-server", "lighttpd", "--site", "kavrel-b", "--fastcgi",
                                   "--enable")
        self.assertIn('"socket" => "/run/lighttpd/kavrel-b.socket"',
                      open("/etc/lighttpd/conf-available/50-kavrel-b.conf").read())
        self.assertTrue(os.path.islink("/etc/lighttpd/conf-enabled/50-kavrel-b.conf"), out)
        # The older way, a file anywhere appended to the stock lighttpd.conf, whose last line loads
        # mod_staticfile after every included module (in this namespace's copy only).
        config = os.path.join(self.work, "kavrel-c.conf")
        self.sites.installed("kavrel-c", "--web-server", "lighttpd", "--web-config", config)
        with open("/etc/lighttpd/lighttpd.conf", "a") as f:
            f.write(f'include "{config}"\n')
        with started("lighttpd") as base:
            for name in ("kavrel-a", "kavrel-b", "kavrel-c"):
                self.assert_serves(base, name)

    def test_nginx_serves_both_sites_through_the_printed_include_lines_in_a_site_of_its_own(self):
        self.require("nginx")
        with fcgiwrap() as wrap_socket:
            out_a = self.sites.installed("kavrel-a", "--web-server", "nginx", "--site", "kavrel-a",
                                         "--fcgiwrap-socket", wrap_socket)
            self.assertIn("/etc/nginx/snippets/kavrel-a.conf", out_a)
            out_b = self.sites.installed("kavrel-b", "--web-server", "nginx", "--site", "kavrel-b", "--fastcgi")
            # The administrator's own site, a new file: the stock default site stays as it is.
            with open("/etc/nginx/sites-available/kavrel-test", "w") as f:
                f.write(f"server {{\n    listen {NGINX_PORT};\n    {printed_line(out_a, 'include ')}\n"
                        f"    {printed_line(out_b, 'include ')}\n}}\n")
            os.symlink("/etc/nginx/sites-available/kavrel-test", "/etc/nginx/sites-enabled/kavrel-test")
            done = run(["/bin/sh", "-c", without_reload(printed_line(out_a, "nginx -t"))])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            with fastcgi_server(out_b, self.sites.programs), started("nginx", NGINX_PORT) as base:
                self.assert_serves(base, "kavrel-a")
                self.assert_serves(base, "kavrel-b")
        status, out, err = self.sites.install("kavrel-c", "--web-server", "nginx", "--enable")
        self.assertEqual(status, 2, out + err)
        self.assertIn("nginx has no command that enables a snippet", err)

    def test_a_configuration_the_servers_test_refuses_is_put_back_enabling_and_all(self):
        self.require("apache")
        # An administrator's own file that breaks httpd's configuration test.
        with open("/etc/apache2/conf-available/zz-broken.conf", "w") as f:
            f.write("NoSuchDirective on\n")
        os.symlink("../conf-available/zz-broken.conf", "/etc/apache2/conf-enabled/zz-broken.conf")
        self.addCleanup(os.unlink, "/etc/apache2/conf-enabled/zz-broken.conf")
        before = {folder: sorted(os.listdir(folder)) for folder in
                  ("/etc/apache2/conf-available", "/etc/apache2/conf-enabled", "/etc/apache2/mods-enabled")}
        status, out, err = self.sites.install("kavrel-x", "--web-server", "apache", "--site", "kavrel-x", "--enable")
        self.assertEqual(status, 1, out + err)
        self.assertIn("apache2ctl -t failed", err)
        self.assertIn("NoSuchDirective", err)
        after = {folder: sorted(os.listdir(folder)) for folder in before}
        self.assertEqual(after, before)
        self.assertFalse(os.path.exists(os.path.join(self.work, "kavrel-x", "data", "kavrel.cfg")))


def inside_namespace(rest):
    work = tempfile.mkdtemp(prefix="kavrel-debian-layout-shadow-")
    try:
        os.makedirs(os.path.join(work, "shadow"))
        shadow(work)
        return 0 if run_tests(rest) else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    # --units: the folder of the built systemd units.
    rest = parse(required=("--bin", "--source", "--units"), absolute=("bin",))
    if os.environ.get(INSIDE):
        sys.exit(inside_namespace(rest))
    if os.geteuid() != 0:
        skip_run("the servers' trees are shadowed in a mount namespace, which needs root")
    try:
        grp.getgrnam(SERVER_USER)
    except KeyError:
        skip_run(f"no {SERVER_USER} here")
    probe = run(["unshare", "--mount", "--net", "true"])
    if probe.returncode != 0:
        skip_run(f"no mount and network namespace here: {probe.stderr.strip()}")
    done = subprocess.run(["unshare", "--mount", "--net", "--fork", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__), *sys.argv[1:]], env=dict(os.environ, **{INSIDE: "1"}))
    sys.exit(done.returncode)


if __name__ == "__main__":
    main()
