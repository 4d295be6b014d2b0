#!/usr/bin/python3
"""kavrelrun's FastCGI mode against its CGI mode and against a plain persistent Perl FastCGI
loop (FCGI.pm, the script compiled once: the limit of what any FastCGI server can give), all
behind the same lighttpd, for a bare page and for a page that loads common modules, at 1, 16
and 64 connections. wrk measures each point; the ratios come from the one run.

    bench/fastcgi.py [bin-dir] [--seconds S] [--pool N]
"""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "fastcgi"))
import web_servers  # noqa: E402

MODULES = ["POSIX", "File::Basename", "Data::Dumper", "Time::Local", "Digest::SHA", "Encode"]
PAGE = r'''
binmode STDOUT;
my %q = map { split /=/, $_, 2 } split /&/, ($ENV{QUERY_STRING} // '');
print "Content-Type: text/html\r\n\r\n<html><body><p>page $q{page}</p></body></html>\n";
'''
MODULES_PAGE = "".join(f"use {m} ();\n" for m in MODULES) + r'''
binmode STDOUT;
my %q = map { split /=/, $_, 2 } split /&/, ($ENV{QUERY_STRING} // '');
my $digest = Digest::SHA::sha1_hex($q{page} // '');
my $path = File::Basename::basename('a/' . ($q{page} // ''));
print "Content-Type: text/html\r\n\r\n<html><body><p>page $q{page}, $digest, $path, ",
      POSIX::strftime('%Y', gmtime(Time::Local::timegm(0, 0, 0, 1, 0, 2020))), "</p></body></html>\n";
'''
PAGES = {"bare": PAGE, "modules": MODULES_PAGE}


def plain_loop(page):
    # The page's code compiled once, run once per request: no fresh process, nothing kept apart.
    uses = "".join(line + "\n" for line in page.splitlines() if line.startswith("use "))
    body = "\n".join(line for line in page.splitlines() if not line.startswith("use "))
    return (uses + "use FCGI;\nmy $request = FCGI::Request();\n"
            "while ($request->Accept() >= 0) {\n" + body + "\n}\n")


def lighttpd_plain_config(work, port, folders, _kavrelrun, options):
    pool = options[options.index("--pool") + 1]
    lines = web_servers._lighttpd_common(work, port, "lighttpd-plain")
    for n, (url, folder) in enumerate(folders.items()):
        lines += [f'$HTTP["url"] =~ "^{url}/" {{', f'  alias.url = ("{url}/" => "{folder}/")',
                  '  fastcgi.server = (".cgi" => ((',
                  f'    "socket" => "{os.path.join(work, f"plain-{n}.sock")}",',
                  f'    "bin-path" => "/usr/bin/perl {os.path.join(folder, "loop.pl")}",',
                  f'    "max-procs" => {pool},', "  )))", "}"]
    return "\n".join(lines) + "\n"


def wrk(url, connections, seconds):
    threads = str(min(connections, 4))
    run = subprocess.run(["wrk", "-t", threads, "-c", str(connections), "-d", f"{seconds}s", "--latency",
                          "--timeout", "30s", url], capture_output=True, text=True, check=False)
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", run.stdout).group(1))
    latency = {}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s)\b", run.stdout, re.M)
        value = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
        latency[pct] = value
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", run.stdout)
    socket_errors = re.search(r"Socket errors: (.*)", run.stdout)
    return {"rate": rate, "p50": latency["50"], "p99": latency["99"],
            "errors": (int(errors.group(1)) if errors else 0), "socket": socket_errors.group(1) if socket_errors else ""}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(SOURCE, "build", "native", "bin"))
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--pool", type=int, default=16)
    args = parser.parse_args()
    kavrelrun = os.path.join(os.path.abspath(args.bin_dir), "kavrelrun")
    results = {}
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-fastcgi-") as work:
        folders = {}
        for name, page in PAGES.items():
            folder = os.path.join(work, "site", name)
            os.makedirs(os.path.join(folder, "scripts"))
            with open(os.path.join(folder, "scripts", "page.pl"), "w") as f:
                f.write(page)
            with open(os.path.join(folder, "KavrelB.pl"), "w") as f:  # as installed: one do of the main script
                f.write(f'do "{os.path.join(folder, "scripts", "page.pl")}";\n')
            with open(os.path.join(folder, "kavrel.cgi"), "w") as f:
                f.write("# the address\n")
            with open(os.path.join(folder, "kavrel-preload.txt"), "w") as f:
                f.write("".join(m + "\n" for m in MODULES) if name == "modules" else "")
            with open(os.path.join(folder, "loop.pl"), "w") as f:
                f.write(plain_loop(page))
            folders["/" + name] = folder
        options = ("--pool", str(args.pool), "--time-limit", "60")
        kinds = {"cgi": "lighttpd-cgi", "fastcgi": "lighttpd-fastcgi", "plain": "plain"}
        for label, kind in kinds.items():
            server_work = os.path.join(work, label)
            os.makedirs(server_work)
            if kind == "plain":
                web_servers.CONFIGS["plain"] = lighttpd_plain_config
            with web_servers.serve(kind, server_work, folders, kavrelrun, options) as base:
                for page in PAGES:
                    url = f"{base}/{page}/kavrel.cgi?page=home"
                    wrk(url, 1, 1)  # warm-up: the servers' processes start
                    for connections in (1, 16, 64):
                        results[label, page, connections] = r = wrk(url, connections, args.seconds)
                        print(f"{label:8} {page:8} c{connections:<3} {r['rate']:9.1f} req/s  p50 {r['p50']:8.2f} ms  "
                              f"p99 {r['p99']:8.2f} ms  errors {r['errors']} {r['socket']}", flush=True)
    print("\n| page | connections | CGI mode req/s | FastCGI mode req/s | plain loop req/s | FastCGI / CGI | "
          "FastCGI / plain | FastCGI p99 ms | CGI p50 ms |")
    print("|---|---|---|---|---|---|---|---|---|")
    for page in PAGES:
        for c in (1, 16, 64):
            cgi, fast, plain = results["cgi", page, c], results["fastcgi", page, c], results["plain", page, c]
            print(f"| {page} | {c} | {cgi['rate']:.0f} | {fast['rate']:.0f} | {plain['rate']:.0f} | "
                  f"{fast['rate'] / cgi['rate']:.1f} | {fast['rate'] / plain['rate']:.2f} | {fast['p99']:.2f} | "
                  f"{cgi['p50']:.2f} |")


if __name__ == "__main__":
    main()
