"""The sample product served by a real web server from Debian's package, through the configuration
kavrel-install wrote for it (--web-server), included as written: the installation's folders lie
below the server's document root, in a folder whose name holds a blank and a double quote, and
the server runs as its own unprivileged user.

    web_server_test.py --server apache|nginx|lighttpd --bin BIN --source SOURCE
"""

import concurrent.futures
import os
import shutil
import tempfile
import unittest
import urllib.parse

import debian_servers
import kavrel_site as sites
from support.command_line import ARGS, main, skip_run
from support.sample_site import copy_programs, items, write_settings

PASSWORD = "webmaster's word"
URL_PATH = "/kavrel"
SETTINGS = {"InstallationDirectory": "www/cgi-bin", "RootDirectory": "data", "UserName": "Zoë O'Brien",
            "Company": "O'Brien & Sons <Ltd>", "ContactEmail": "contact@example.com",
            "AdminEmail": "admin@example.com"}
# Everything below the document root that must never come back as a file: the scripts, the
# bootstrap, the configuration with its numbered backup, the password, the summary, and a journal
# with one of its copies (an installation leaves them only when it is interrupted).
DENIED = ["www/cgi-bin/main.pl", "www/cgi-bin/admin.pl", "www/cgi-bin/KavrelB.pl", "data/kavrel.cfg",
          "data/kavrel.cfg.0", "data/kavrel.pwd", "data/install-summary.txt", "data/.kavrel-install.journal",
          "data/.kavrel-install.journal.keep-0"]
# The same names asked for below the site's URL.
DENIED_BELOW_URL = ["main.pl", "KavrelB.pl", "kavrel.cfg", "kavrel.pwd", "install-summary.txt"]


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="kavrel-web-server-test-")
    try:
        set_up_site()
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)  # tearDownModule does not run after a failed setUpModule
        raise


def set_up_site():
    global site, base, server
    os.chmod(work, 0o755)  # the server's user walks through it to the site
    site = os.path.join(work, 'site "one" two')
    # The programs in the work folder, which the server's user can walk to wherever the build is.
    programs = os.path.join(work, "bin")
    copy_programs(ARGS.bin, programs)
    settings_file = os.path.join(work, "settings.ini")
    write_settings(settings_file, SETTINGS)
    # Beside the summary, where the main configuration of debian_servers includes it.
    extra = ["--web-server", ARGS.server, "--url-path", URL_PATH,
             "--web-config", os.path.join(site, "data", f"kavrel-{ARGS.server}.conf")]
    if ARGS.server == "nginx":
        extra += ["--fcgiwrap-socket", debian_servers.fcgiwrap_socket(work)]
    global user
    user = debian_servers.server_user(os.path.join(programs, "kavrelrun"))
    if user:
        extra += ["--web-group", user]
    # Twice, so that the configuration has a numbered backup to refuse as well.
    for _ in range(2):
        done = sites.install(programs, site, PASSWORD, settings=settings_file, extra_args=extra)
        if done.returncode != 0:
            raise RuntimeError(done.stdout.decode() + done.stderr.decode())
    global installed_output
    installed_output = done.stdout.decode()
    for name in (".kavrel-install.journal", ".kavrel-install.journal.keep-0"):
        with open(os.path.join(site, "data", name), "w") as f:
            f.write("journal of an interrupted run\n")
    include = os.path.join(site, "data", f"kavrel-{ARGS.server}.conf")
    server = debian_servers.serve(ARGS.server, work, site, include, user)
    base = server.__enter__()


def tearDownModule():
    server.__exit__(None, None, None)
    shutil.rmtree(work, ignore_errors=True)


def url(path, query=None):
    return f"{base}{URL_PATH}/kavrel.cgi{path}" + ("?" + urllib.parse.urlencode(query) if query else "")


def fetch(*args, **kwargs):
    return sites.fetch(*args, **kwargs)


class ServedThroughTheWrittenConfiguration(unittest.TestCase):
    def test_the_installer_names_the_file_and_how_to_enable_it(self):
        include = os.path.join(site, "data", f"kavrel-{ARGS.server}.conf")
        self.assertIn(include, installed_output)
        enabling = {"apache": "Include ", "nginx": "include ", "lighttpd": "include "}[ARGS.server]
        self.assertTrue(any(line.strip().startswith(enabling) and include.replace('"', '\\"') in line
                            for line in installed_output.splitlines()), installed_output)

    def test_a_get_with_a_query_runs_the_product_in_its_installation(self):
        status, _, body = fetch(url("", {"greeting": "hello world", "n": "1&2"}))
        self.assertEqual(status, 200, body)
        self.assertEqual(items(body, "query"), {"greeting": "hello world", "n": "1&2"})
        settings = items(body, "setting")
        self.assertEqual((settings["your_name"], settings["kavrelRoot"]),
                         (SETTINGS["UserName"], os.path.join(site, "data")))

    def test_a_posted_form_is_read_and_echoed(self):
        form = urllib.parse.urlencode({"name": "Ann <b>", "message": "line one\nline two"}).encode()
        status, _, body = fetch(url(""), form, "application/x-www-form-urlencoded")
        self.assertEqual(status, 200, body)
        self.assertEqual(items(body, "form"), {"name": "Ann <b>", "message": "line one\nline two"})

    def test_a_posted_mebibyte_comes_back_intact(self):
        data = os.urandom(1 << 20)
        status, _, body = fetch(url(""), data, "application/octet-stream")
        self.assertEqual(status, 200)
        self.assertEqual(len(body), len(data))
        self.assertTrue(body == data, "the body differs from what was posted")

    def test_the_administration_page_checks_the_stored_password(self):
        for given, expected_status, words in ((PASSWORD, 200, "Password accepted"), ("guess", 403, "Wrong password"),
                                              ("", 403, "Wrong password")):
            form = urllib.parse.urlencode({"password": given}).encode()
            status, _, body = fetch(url("/admin"), form, "application/x-www-form-urlencoded")
            self.assertEqual(status, expected_status, (given, body))
            self.assertIn(words, body.decode())

    def test_the_installations_own_files_are_refused_wherever_they_are_asked_for(self):
        paths = ["/" + urllib.parse.quote(name) for name in DENIED]
        paths += [f"{URL_PATH}/{name}" for name in DENIED_BELOW_URL]
        for path in paths:
            with self.subTest(path=path):
                status, _, body = fetch(base + path)
                self.assertIn(status, (403, 404), body[:200])
        for name in DENIED:
            with self.subTest(file=name):
                status, _, _ = fetch(base + "/" + urllib.parse.quote(name))
                self.assertEqual(status, 403, "the file exists below the document root: it must be refused")

    def test_fifty_concurrent_requests_each_get_their_own_answer(self):
        def one(n):
            status, _, body = fetch(url("", {"request": str(n)}), timeout=120)
            return status, items(body, "query")
        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            results = list(pool.map(one, range(50)))
        for n, (status, query) in enumerate(results):
            self.assertEqual((status, query), (200, {"request": str(n)}))


def skip_without_the_server():
    missing = debian_servers.missing_programs(ARGS.server)
    if missing:
        skip_run(f"{', '.join(missing)} not installed (Debian: scripts/install-deps.sh installs it)")


if __name__ == "__main__":
    main(required=("--server", "--bin", "--source"), absolute=("bin",),
         choices={"--server": ["apache", "nginx", "lighttpd"]}, before=skip_without_the_server)
