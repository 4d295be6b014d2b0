"""The sample product end to end: installed with kavrel-install, served by lighttpd with
kavrelrun as the CGI program, run by the real Perl."""

import concurrent.futures
import os
import shutil
import tempfile
import unittest
import urllib.parse

import kavrel_site as site
from support.command_line import ARGS, main
from support.sample_site import items, write_settings

PASSWORD = "webmaster's word"
SETTINGS = {
    "BaseDirectory": "www", "InstallationDirectory": "www/cgi-bin", "RootDirectory": "kavrel",
    "MailerDirectory": "/opt/blat/", "ImageUrl": "http://img.example.com/a?b=1&c=2#top",
    "UserName": "Zoë O'Brien", "Company": "O'Brien & Sons <Ltd>", "Phone": "+44 (0)20 7946 0000",
    "ContactEmail": "contact@example.com", "AdminEmail": "admin@example.com", "SmtpServer": "smtp.example.com",
}


def setUpModule():
    global scratch, server, base
    scratch = tempfile.mkdtemp(prefix="kavrel-site-test-")
    settings_file = os.path.join(scratch, "settings.ini")
    write_settings(settings_file, SETTINGS)
    for name in ("good", "broken"):
        done = site.install(ARGS.bin, os.path.join(scratch, name), PASSWORD, settings=settings_file)
        if done.returncode != 0:
            raise RuntimeError(done.stdout.decode() + done.stderr.decode())
    # An installation whose configuration is gone: its main script dies before any output.
    os.remove(os.path.join(scratch, "broken", "kavrel", "kavrel.cfg"))
    server = site.serve(ARGS.bin, scratch, {"/cgi-bin": os.path.join(scratch, "good", "www", "cgi-bin"),
                                            "/broken": os.path.join(scratch, "broken", "www", "cgi-bin")})
    base = server.__enter__()


def tearDownModule():
    server.__exit__(None, None, None)
    shutil.rmtree(scratch, ignore_errors=True)


def url(path, query=None):
    return f"{base}{path}" + ("?" + urllib.parse.urlencode(query) if query else "")


class Site(unittest.TestCase):
    def test_a_get_shows_the_installed_settings_and_the_query(self):
        status, _, body = site.fetch(url("/cgi-bin/kavrel.cgi", {"greeting": "hello world", "n": "1&2"}))
        self.assertEqual(status, 200, body)
        self.assertEqual(items(body, "query"), {"greeting": "hello world", "n": "1&2"})
        root = os.path.join(scratch, "good", "kavrel")
        self.assertEqual(items(body, "setting"), {
            "your_name": SETTINGS["UserName"], "company_name": SETTINGS["Company"], "phone_number": SETTINGS["Phone"],
            "contact_email": SETTINGS["ContactEmail"], "admin_email": SETTINGS["AdminEmail"], "kavrelRoot": root,
            "imageURL": SETTINGS["ImageUrl"], "sm_loc": "/opt/blat/blat.exe",
            "admin_notification_sender": SETTINGS["AdminEmail"],
            "admin_notification_recipient": SETTINGS["ContactEmail"]})

    def test_a_posted_form_is_read_and_echoed(self):
        form = urllib.parse.urlencode({"name": "Ann <b>", "message": "line one\nline two"}).encode()
        status, _, body = site.fetch(url("/cgi-bin/kavrel.cgi"), form, "application/x-www-form-urlencoded")
        self.assertEqual(status, 200, body)
        self.assertEqual(items(body, "form"), {"name": "Ann <b>", "message": "line one\nline two"})

    def test_a_posted_mebibyte_comes_back_intact(self):
        data = os.urandom(1 << 20)
        status, headers, body = site.fetch(url("/cgi-bin/kavrel.cgi"), data, "application/octet-stream")
        self.assertEqual(status, 200)
        self.assertEqual(len(body), len(data))
        self.assertTrue(body == data, "the body differs from what was posted")

    def test_the_administration_page_checks_the_stored_password(self):
        for given, expected_status, words in ((PASSWORD, 200, "Password accepted"), ("guess", 403, "Wrong password"),
                                              (PASSWORD + "x", 403, "Wrong password"), ("", 403, "Wrong password")):
            form = urllib.parse.urlencode({"password": given}).encode()
            status, _, body = site.fetch(url("/cgi-bin/kavrel.cgi/admin"), form, "application/x-www-form-urlencoded")
            self.assertEqual(status, expected_status, given)
            self.assertIn(words, body.decode())

    def test_a_script_that_fails_gives_the_servers_error_status(self):
        status, _, _ = site.fetch(url("/broken/kavrel.cgi"))
        self.assertEqual(status, 500)

    def test_the_scripts_and_bootstrap_are_not_served_as_files(self):
        for name in ("KavrelB.pl", "main.pl"):
            status, _, _ = site.fetch(url(f"/cgi-bin/{name}"))
            self.assertEqual(status, 403, name)

    def test_fifty_concurrent_requests_each_get_their_own_answer(self):
        def one(n):
            status, _, body = site.fetch(url("/cgi-bin/kavrel.cgi", {"request": str(n)}), timeout=60)
            return status, items(body, "query")
        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            results = list(pool.map(one, range(50)))
        for n, (status, query) in enumerate(results):
            self.assertEqual((status, query), (200, {"request": str(n)}))


if __name__ == "__main__":
    main(required=("--bin", "--source"), absolute=("bin",))
