"""The web servers the FastCGI tests put in front of kavrelrun, each on a free loopback port:
lighttpd running kavrelrun as a CGI program (the reference), lighttpd starting kavrelrun in
FastCGI mode itself (mod_fastcgi hands it the listening socket as descriptor 0), and nginx
passing requests to kavrelrun processes that the test starts on Unix sockets (fastcgi_pass)."""

import contextlib
import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "demo"))
import kavrel_site  # noqa: E402
import server_process  # noqa: E402

LIGHTTPD = kavrel_site.LIGHTTPD
NGINX = "/usr/sbin/nginx"
DENIED = (".pl", ".cfg", ".pwd", ".txt")


def _lighttpd_common(work, port, name):
    return [
        'server.modules = ("mod_access", "mod_alias", "mod_cgi", "mod_fastcgi", "mod_setenv")',
        f'server.document-root = "{os.path.join(work, "htdocs")}"',
        'server.bind = "127.0.0.1"',
        f"server.port = {port}",
        f'server.errorlog = "{os.path.join(work, name + "-error.log")}"',
        'server.max-request-size = 16384',
        'url.access-deny = (' + ", ".join(f'"{e}"' for e in DENIED) + ')',
        'setenv.add-environment = ("PATH" => "/usr/local/bin:/usr/bin:/bin")',
    ]


def lighttpd_cgi_config(work, port, folders, kavrelrun, _options):
    lines = _lighttpd_common(work, port, "lighttpd-cgi")
    for url, folder in folders.items():
        lines += [f'$HTTP["url"] =~ "^{url}/" {{', f'  alias.url = ("{url}/" => "{folder}/")',
                  f'  cgi.assign = (".cgi" => "{kavrelrun}")', "}"]
    return "\n".join(lines) + "\n"


def as_whom():
    """The FastCGI mode runs no request as root unless told to: the tests, run as root, say so."""
    return ["--user", "root"] if os.geteuid() == 0 else []


def lighttpd_fastcgi_config(work, port, folders, kavrelrun, options):
    lines = _lighttpd_common(work, port, "lighttpd-fastcgi")
    options = [*options, *as_whom()]
    for n, (url, folder) in enumerate(folders.items()):
        bin_path = " ".join([kavrelrun, "--fastcgi", "--directory", folder, *options])
        lines += [
            f'$HTTP["url"] =~ "^{url}/" {{',
            f'  alias.url = ("{url}/" => "{folder}/")',
            '  fastcgi.server = (".cgi" => ((',
            f'    "socket" => "{os.path.join(work, f"lighttpd-fastcgi-{n}.sock")}",',
            f'    "bin-path" => "{bin_path}",',
            '    "max-procs" => 1,',
            '  )))',
            "}",
        ]
    return "\n".join(lines) + "\n"


def nginx_config(work, port, sockets):
    # The scripts' folders are the kavrelrun processes' own; nginx only maps the address.
    lines = [
        "daemon off;", "worker_processes 2;", *(["user root;"] if os.geteuid() == 0 else []), f"pid {os.path.join(work, 'nginx.pid')};",
        f"error_log {os.path.join(work, 'nginx-error.log')} info;",
        "events { worker_connections 1024; }",
        "http {",
        f"  access_log off; client_body_temp_path {work}/nginx-body; fastcgi_temp_path {work}/nginx-fastcgi;",
        "  client_max_body_size 16m;",
        f"  server {{ listen 127.0.0.1:{port};",
        "    location ~ \\.(" + "|".join(e[1:] for e in DENIED) + ")$ { deny all; }",
    ]
    for url, sock in sockets.items():
        lines += [
            f"    location ~ ^{url}/([^/]+\\.cgi)(/.*)?$ {{",
            "      include /etc/nginx/fastcgi_params;",
            f"      fastcgi_param SCRIPT_NAME {url}/$1;",
            "      fastcgi_param PATH_INFO $2;",
            '      fastcgi_param PATH "/usr/local/bin:/usr/bin:/bin";',
            f"      fastcgi_pass unix:{sock};",
            "    }",
        ]
    lines += ["  }", "}"]
    return "\n".join(lines) + "\n"


# The lighttpd configurations by kind; the benchmark adds one of its own.
CONFIGS = {"lighttpd-cgi": lighttpd_cgi_config, "lighttpd-fastcgi": lighttpd_fastcgi_config}


@contextlib.contextmanager
def serve(kind, work, folders, kavrelrun, options=()):
    """kind: "lighttpd-cgi", "lighttpd-fastcgi" or "nginx-fastcgi". Yields the base URL."""
    os.makedirs(os.path.join(work, "htdocs"), exist_ok=True)
    helpers = []
    try:
        for attempt in range(5):
            port = kavrel_site.free_port()
            if kind == "nginx-fastcgi":
                sockets = {}
                for n, (url, folder) in enumerate(folders.items()):
                    path = os.path.join(work, f"nginx-kavrelrun-{n}.sock")
                    log = open(os.path.join(work, f"nginx-kavrelrun-{n}.log"), "ab")
                    helper = server_process.start([kavrelrun, "--fastcgi", "--listen", f"unix:{path}",
                                                   "--directory", folder, *options, *as_whom()], stderr=log)
                    log.close()
                    helpers.append(helper)
                    if not server_process.wait_for(helper, path):
                        raise server_process.failure(f"kavrelrun on {path}", log.name)
                    sockets[url] = path
                os.makedirs(os.path.join(work, "nginx-body"), exist_ok=True)
                os.makedirs(os.path.join(work, "nginx-fastcgi"), exist_ok=True)
                config = nginx_config(work, port, sockets)
                command = [NGINX, "-e", os.path.join(work, "nginx-error.log"), "-c"]
            else:
                config = CONFIGS[kind](work, port, folders, kavrelrun, options)
                command = [LIGHTTPD, "-D", "-f"]
            config_path = os.path.join(work, kind + ".conf")
            with open(config_path, "w") as f:
                f.write(config)
            with server_process.running(command + [config_path], ("127.0.0.1", port)) as up:
                if up:
                    yield f"http://127.0.0.1:{port}"
                    return
            for helper in helpers:
                server_process.stop(helper)
            helpers = []
        raise server_process.failure(kind, *sorted(glob.glob(os.path.join(work, "*-error.log"))))
    finally:
        for helper in helpers:
            server_process.stop(helper)
