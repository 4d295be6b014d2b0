#!/usr/bin/python3
"""The POSIX installation and the .deb, checked as an administrator would use them: the tree that
`cmake --install` writes, and the package that CPack builds, judged by lintian, unpacked with
dpkg-deb, and used from the unpacked tree to install the sample product and to answer one CGI
request through its kavrelrun.

    deb_package_test.py --build BUILD_DIR --version X.Y.Z
"""
import glob
import gzip
import html
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support.command_line import ARGS, main

PASSWORD = "packaged webmaster"
SETTINGS = """[Settings]
BaseDirectory         = www
InstallationDirectory = www/cgi-bin
RootDirectory         = kavrel
MailerDirectory       = /usr/local/blat
ImageUrl              = http://127.0.0.1/images
UserName              = Ann Smith
Company               = Example Ltd
Phone                 = +1 555 0100
ContactEmail          = contact@example.com
AdminEmail            = admin@example.com
SmtpServer            = smtp.example.com
"""
PROGRAMS = ("kavrelrun", "kavrel-install", "kavrel-mail")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)


def soname(library):
    dynamic = run(["readelf", "-d", library]).stdout
    found = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", dynamic)
    return found.group(1) if found else None


def cgi_request(kavrelrun, folder, query):
    """kavrelrun started as a web server starts a CGI program: in the scripts' folder, with a
    request's environment and a plain PATH, and nothing else of this process's environment."""
    environment = {
        "GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.1", "SERVER_SOFTWARE": "test",
        "SERVER_NAME": "127.0.0.1", "SERVER_PORT": "80", "REQUEST_METHOD": "GET",
        "SCRIPT_NAME": "/cgi-bin/kavrel.cgi", "QUERY_STRING": query, "REMOTE_ADDR": "127.0.0.1",
        "PATH": "/usr/bin:/bin",
    }
    done = subprocess.run([kavrelrun], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, check=False, timeout=120)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    if not body:
        head, _, body = done.stdout.partition(b"\n\n")
    return done.returncode, head.decode(errors="replace"), body.decode("utf-8", errors="replace"), done.stderr


UNITS = ("kavrel-fastcgi@.socket", "kavrel-fastcgi@.service")


def package_unit_folder():
    """Where Debian's packages put systemd's units on this release: /lib/systemd/system before the
    move to /usr, /usr/lib/systemd/system after it."""
    asked = run(["pkg-config", "--variable=systemdsystemunitdir", "systemd"])
    return asked.stdout.strip() if asked.returncode == 0 and asked.stdout.strip() else "/usr/lib/systemd/system"


def exec_start(service_file):
    with open(service_file) as f:
        return [line.strip() for line in f if line.startswith("ExecStart=")]


def page_items(body, prefix):
    return {m.group(1): html.unescape(m.group(2)) for m in re.finditer(rf'id="{prefix}-([^"]+)">([^<]*)<', body)}


class Installed(unittest.TestCase):
    """What `cmake --install BUILD --prefix P` puts where."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="kavrel-install-tree-")
        done = run(["cmake", "--install", ARGS.build, "--prefix", cls.prefix])
        if done.returncode != 0:
            raise RuntimeError(done.stdout + done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_programs_are_in_bin_and_answer_version_and_help(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                binary = self.path("bin", program)
                self.assertTrue(os.access(binary, os.X_OK), binary)
                version = run([binary, "--version"], env={"PATH": "/usr/bin:/bin"})
                self.assertEqual((version.returncode, version.stdout),
                                 (0, f"{program} (Kavrel) {ARGS.version}\n"))
                helped = run([binary, "--help"], env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(helped.returncode, 0)
                self.assertIn(f"Usage: {program}", helped.stdout)

    def test_library_has_its_soname_and_the_links_to_it(self):
        major = ARGS.version.split(".")[0]
        libraries = glob.glob(self.path("lib*", "**", "libkavrelsetup.so*"), recursive=True)
        names = sorted(os.path.basename(p) for p in libraries)
        self.assertEqual(names, ["libkavrelsetup.so", f"libkavrelsetup.so.{major}",
                                 f"libkavrelsetup.so.{ARGS.version}"])
        folder = os.path.dirname(libraries[0])
        self.assertEqual(os.readlink(os.path.join(folder, "libkavrelsetup.so")), f"libkavrelsetup.so.{major}")
        self.assertEqual(soname(os.path.join(folder, f"libkavrelsetup.so.{ARGS.version}")),
                         f"libkavrelsetup.so.{major}")

    def test_headers_product_man_pages_and_documents(self):
        for header in ("kavrelsetup.h", "kavrelsetup_binding.h", "kavrelsetup_dialog_ids.h", "kavrelsetup_dialogs.h"):
            self.assertTrue(os.path.isfile(self.path("include", header)), header)
        for product_file in ("kavrel.cfg.in", "cgi-bin/main.pl", "cgi-bin/admin.pl", "cgi-bin/kavrel.cgi"):
            self.assertTrue(os.path.isfile(self.path("share", "kavrel", "product", product_file)), product_file)
        for program in PROGRAMS:
            with gzip.open(self.path("share", "man", "man1", f"{program}.1.gz"), "rt") as page:
                text = page.read()
            self.assertIn(f'.TH {program.upper()} "1"', text)
            self.assertIn(ARGS.version, text)
        for document in ("README.md", "copyright", "changelog.Debian.gz"):
            self.assertTrue(os.path.isfile(self.path("share", "doc", "kavrel", document)), document)

    def test_systemd_units_are_where_systemd_looks_under_the_prefix_and_name_its_kavrelrun(self):
        folder = self.path("lib", "systemd", "system")
        self.assertEqual(sorted(os.listdir(folder)), sorted(UNITS))
        self.assertEqual(exec_start(os.path.join(folder, UNITS[1])),
                         [f"ExecStart={self.path('bin', 'kavrelrun')} --fastcgi --directory %f"])


class DebianPackage(unittest.TestCase):
    """The .deb from CPack, unpacked and used without being installed."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="kavrel-deb-test-")
        done = run(["cpack", "-G", "DEB", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"),
                    "-B", os.path.join(cls.scratch, "out")])
        if done.returncode != 0:
            raise RuntimeError(done.stdout + done.stderr)
        packages = glob.glob(os.path.join(cls.scratch, "out", "*.deb"))
        if len(packages) != 1:
            raise RuntimeError(f"expected one package, found {packages}")
        cls.deb = packages[0]
        cls.root = os.path.join(cls.scratch, "root")
        done = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if done.returncode != 0:
            raise RuntimeError(done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_lintian_finds_no_errors(self):
        judged = run(["lintian", "--no-cfg", "--fail-on", "error", self.deb])
        errors = [line for line in judged.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], judged.stdout + judged.stderr)
        self.assertEqual(judged.returncode, 0, judged.stdout + judged.stderr)

    def test_metadata(self):
        self.assertEqual(self.field("Package"), "kavrel")
        self.assertEqual(self.field("Version"), f"{ARGS.version}-1")
        self.assertEqual(self.field("Section"), "web")
        self.assertRegex(self.field("Maintainer"), r"^[^<>]+ <[^@<>]+@[^@<>]+>$")
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for needed in ("perl", "libc6", "libcurl4", "libstdc++6"):
            self.assertIn(needed, depends)
        self.assertTrue(self.field("Description"))
        self.assertEqual(self.field("Recommends"), "libio-fdpass-perl")
        self.assertEqual(self.field("Suggests"), "apache2 | nginx | lighttpd, fcgiwrap")

    def test_systemd_units_are_in_the_package_unit_folder_and_name_the_packaged_kavrelrun(self):
        folder = os.path.join(self.root, package_unit_folder().lstrip("/"))
        for name in UNITS:
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), f"{name} is not in {package_unit_folder()}")
            self.assertEqual(os.stat(os.path.join(folder, name)).st_mode & 0o777, 0o644, name)
        self.assertEqual(exec_start(os.path.join(folder, UNITS[1])),
                         ["ExecStart=/usr/bin/kavrelrun --fastcgi --directory %f"])

    def test_example_settings_are_among_the_documents(self):
        example = os.path.join(self.root, "usr", "share", "doc", "kavrel", "examples", "site.ini")
        with open(example, encoding="utf-8") as f:
            self.assertIn("[Settings]", f.read())

    def test_unpacked_tree_installs_and_serves_the_sample_product(self):
        usr = os.path.join(self.root, "usr")
        site = os.path.join(self.scratch, "site")
        os.makedirs(site)
        settings = os.path.join(self.scratch, "settings.ini")
        with open(settings, "w", encoding="utf-8") as f:
            f.write(SETTINGS)
        installed = subprocess.run(
            [os.path.join(usr, "bin", "kavrel-install"), "--product", os.path.join(usr, "share", "kavrel", "product"),
             "--settings", settings, "--password-stdin"],
            cwd=site, input=PASSWORD.encode(), capture_output=True, check=False)
        # Nothing lies beside the unpacked kavrel-install: it loads the library from the tree's lib.
        self.assertEqual(installed.returncode, 0, installed.stdout.decode() + installed.stderr.decode())

        status, head, body, errors = cgi_request(os.path.join(usr, "bin", "kavrelrun"),
                                                 os.path.join(site, "www", "cgi-bin"), "visitor=packaged")
        self.assertEqual(status, 0, errors)
        self.assertIn("Content-Type: text/html", head)
        self.assertEqual(page_items(body, "query"), {"visitor": "packaged"})
        self.assertEqual(page_items(body, "setting")["kavrelRoot"], os.path.join(site, "kavrel"))


if __name__ == "__main__":
    main(required=("--build", "--version"), absolute=("build",))
