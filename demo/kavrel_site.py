"""A Kavrel site on this machine: the sample product installed with kavrel-install and served
by lighttpd on a free loopback port, with kavrelrun as the CGI program of the scripts' folder.
Used by `make demo` and by the end-to-end tests."""

import contextlib
import os
import shutil
import socket
import subprocess
import urllib.request

import server_process

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT = os.path.join(SOURCE, "product")
DEFAULT_SETTINGS = os.path.join(SOURCE, "demo", "settings.ini")
LIGHTTPD = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
# The address under which the server starts kavrelrun (product/cgi-bin/kavrel.cgi).
ENTRY = "kavrel.cgi"


def install(bin_dir, site_dir, password, settings=DEFAULT_SETTINGS, extra_args=()):
    """Runs kavrel-install in site_dir (relative settings are taken from there); the password
    goes in on standard input. Returns the completed process."""
    os.makedirs(site_dir, exist_ok=True)
    return subprocess.run(
        [os.path.join(bin_dir, "kavrel-install"), "--product", PRODUCT, "--settings", settings,
         "--password-stdin", *extra_args],
        cwd=site_dir, input=password.encode(), capture_output=True, check=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _config(document_root, cgi_folders, kavrelrun, port, error_log):
    # Each URL folder is one installation's scripts folder; in it, kavrel.cgi runs kavrelrun,
    # which lighttpd starts in that folder, where KavrelB.pl is. The scripts themselves and
    # the bootstrap are never served as files.
    lines = [
        'server.modules = ("mod_access", "mod_alias", "mod_cgi", "mod_setenv")',
        f'server.document-root = "{document_root}"',
        'server.bind = "127.0.0.1"',
        f"server.port = {port}",
        f'server.errorlog = "{error_log}"',
        'server.max-request-size = 16384',  # KiB
        'url.access-deny = (".pl", ".cfg", ".pwd", ".txt")',
        # The CGI environment is the server's own: the launcher finds perl along this PATH.
        'setenv.add-environment = ("PATH" => "/usr/local/bin:/usr/bin:/bin")',
    ]
    for url, folder in cgi_folders.items():
        lines += [
            f'$HTTP["url"] =~ "^{url}/" {{',
            f'  alias.url = ("{url}/" => "{folder}/")',
            f'  cgi.assign = (".cgi" => "{kavrelrun}")',
            "}",
        ]
    return "\n".join(lines) + "\n"


@contextlib.contextmanager
def serve(bin_dir, work_dir, cgi_folders):
    """lighttpd on a free port of 127.0.0.1 serving each {url: scripts folder}; yields the base
    URL and stops the server however the block ends."""
    document_root = os.path.join(work_dir, "htdocs")
    os.makedirs(document_root, exist_ok=True)
    config_path = os.path.join(work_dir, "lighttpd.conf")
    error_log = os.path.join(work_dir, "lighttpd-error.log")
    kavrelrun = os.path.join(bin_dir, "kavrelrun")
    for attempt in range(5):
        port = free_port()
        with open(config_path, "w") as f:
            f.write(_config(document_root, cgi_folders, kavrelrun, port, error_log))
        with server_process.running([LIGHTTPD, "-D", "-f", config_path], ("127.0.0.1", port)) as up:
            if up:
                yield f"http://127.0.0.1:{port}"
                return
    raise server_process.failure("lighttpd", error_log)


def fetch(url, data=None, content_type=None, timeout=30, headers=None):
    """(status, headers, body bytes) of one request with the headers given; error statuses are
    returned, not raised."""
    request = urllib.request.Request(url, data=data, headers=headers or {})
    if content_type:
        request.add_header("Content-Type", content_type)
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()
