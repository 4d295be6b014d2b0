"""Debian's web servers started on a free loopback port with a configuration that kavrel-install
wrote (--web-server), included as it stands in a small main configuration of their own, the
way an administrator includes it. Used by `make demo` and by the web server tests.

As root each server (and fcgiwrap) runs as the unprivileged user www-data, as Debian runs them;
otherwise as the current user."""

import contextlib
import os
import pwd
import shutil

import kavrel_site
import server_process

SERVER_USER = "www-data"
PROGRAMS = {
    "apache": ["apache2"],
    "nginx": ["nginx", "fcgiwrap"],
    "lighttpd": ["lighttpd"],
}


def program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")


def missing_programs(server):
    """The programs the server needs that this machine lacks."""
    return [name for name in PROGRAMS[server] if program(name) is None]


def server_user(*reached):
    """www-data when this process may switch to it and every other user may walk to the paths
    reached (folders not made yet are left to the installation, which makes them open), else None
    (the servers run as this user)."""
    if os.geteuid() != 0:
        return None
    try:
        pwd.getpwnam(SERVER_USER)
    except KeyError:
        return None
    for path in reached:
        folder = os.path.dirname(os.path.abspath(path))
        while True:
            if os.path.isdir(folder) and not os.stat(folder).st_mode & 0o001:
                return None
            if folder == os.path.dirname(folder):
                break
            folder = os.path.dirname(folder)
    return SERVER_USER


def _quoted(text):
    # Every main configuration below takes "..." with \" for a quote; the work folder holds neither
    # a quote nor a backslash (it is the test's own).
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _apache(work, document_root, include, port, user):
    modules = "/usr/lib/apache2/modules"
    lines = [f"ServerName 127.0.0.1", f"Listen 127.0.0.1:{port}",
             f"PidFile {_quoted(os.path.join(work, 'apache.pid'))}",
             f"DefaultRuntimeDir {_quoted(os.path.join(work, 'run'))}",
             f"ScriptSock {_quoted(os.path.join(work, 'run', 'cgisock'))}",
             f"ErrorLog {_quoted(os.path.join(work, 'run', 'error.log'))}", "LogLevel warn"]
    for module in ("mpm_event", "authz_core", "alias", "env", "cgid"):
        lines.append(f"LoadModule {module}_module {modules}/mod_{module}.so")
    if user:
        lines += [f"User {user}", f"Group {user}"]
    lines += [f"DocumentRoot {_quoted(document_root)}",
              f"<Directory {_quoted(document_root)}>", "    Require all granted", "</Directory>",
              f"Include {_quoted(include)}"]
    return [program("apache2"), "-f", None, "-DFOREGROUND"], "\n".join(lines) + "\n"


def _nginx(work, document_root, include, port, user):
    temp = os.path.join(work, "temp")
    os.makedirs(temp, exist_ok=True)
    lines = ["daemon off;", f"pid {_quoted(os.path.join(work, 'nginx.pid'))};",
             f"error_log {_quoted(os.path.join(work, 'run', 'error.log'))};"]
    if user:
        lines.append(f"user {user};")
    lines += ["events { worker_connections 512; }", "http {", "    access_log off;"]
    for kind in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"):
        lines.append(f"    {kind}_temp_path {_quoted(os.path.join(temp, kind))};")
    lines += ["    server {", f"        listen 127.0.0.1:{port};", f"        root {_quoted(document_root)};",
              f"        include {_quoted(include)};", "    }", "}"]
    return ([program("nginx"), "-c", None, "-e", os.path.join(work, "run", "error.log")], "\n".join(lines) + "\n")


def _lighttpd(work, document_root, include, port, user):
    lines = [f"server.document-root = {_quoted(document_root)}", 'server.bind = "127.0.0.1"',
             f"server.port = {port}", f"server.errorlog = {_quoted(os.path.join(work, 'run', 'error.log'))}"]
    if user:
        lines += [f'server.username = "{user}"', f'server.groupname = "{user}"']
    # Debian's stock lighttpd.conf ends by loading these, after conf-enabled/: a file included
    # below them, as the README's line appends it, comes after mod_staticfile.
    lines.append('server.modules += ("mod_dirlisting", "mod_staticfile")')
    lines.append(f"include {_quoted(include)}")
    return [program("lighttpd"), "-D", "-f", None], "\n".join(lines) + "\n"


# The servers start with a PATH in which no perl is found, as one started by a service manager or
# from a root shell may have: what finds perl is the PATH that kavrel-install's file sets.
SERVER_ENVIRONMENT = {**os.environ, "PATH": "/nonexistent-kavrel-path"}

MAIN_CONFIGS = {"apache": _apache, "nginx": _nginx, "lighttpd": _lighttpd}


@contextlib.contextmanager
def _fcgiwrap(socket_path, user):
    """fcgiwrap listening on socket_path, as Debian's fcgiwrap.socket unit starts it."""
    with server_process.running([program("fcgiwrap"), "-c", "8", "-s", "unix:" + socket_path], socket_path,
                                env=SERVER_ENVIRONMENT, user=user, group=user,
                                extra_groups=[] if user else None) as up:
        if not up:
            raise server_process.failure(f"fcgiwrap on {socket_path}")
        yield


def fcgiwrap_socket(work):
    """Where the nginx tests' fcgiwrap listens: a folder of work that the server user may write."""
    return os.path.join(work, "fcgiwrap", "socket")


@contextlib.contextmanager
def serve(server, work, document_root, include, user):
    """The server serving document_root on a free port of 127.0.0.1, with the file include (as
    kavrel-install wrote it) included, running as user (None: as this process); yields the base
    URL and stops the server (and fcgiwrap) however the block ends. Its files (main configuration,
    error log) go to work."""
    # The logs, the pid file and the sockets, in a folder the server's user may write.
    os.makedirs(os.path.join(work, "run"), exist_ok=True)
    if user:
        entry = pwd.getpwnam(user)
        os.chown(os.path.join(work, "run"), entry.pw_uid, entry.pw_gid)
    with contextlib.ExitStack() as stack:
        if server == "nginx":
            socket_folder = os.path.dirname(fcgiwrap_socket(work))
            os.makedirs(socket_folder, exist_ok=True)
            if user:
                entry = pwd.getpwnam(user)
                os.chown(socket_folder, entry.pw_uid, entry.pw_gid)
            stack.enter_context(_fcgiwrap(fcgiwrap_socket(work), user))
        config_path = os.path.join(work, f"{server}.conf")
        for attempt in range(5):
            port = kavrel_site.free_port()
            command, text = MAIN_CONFIGS[server](work, document_root, include, port, user)
            with open(config_path, "w") as f:
                f.write(text)
            command[command.index(None)] = config_path
            with server_process.running(command, ("127.0.0.1", port), env=SERVER_ENVIRONMENT) as up:
                if up:
                    yield f"http://127.0.0.1:{port}"
                    return
        raise server_process.failure(server, os.path.join(work, "run", "error.log"))
