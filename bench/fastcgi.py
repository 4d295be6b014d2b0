#!/usr/bin/python3
"""kavrelrun's FastCGI mode, with and without --compile-ahead, against its CGI mode and against
a plain persistent Perl FastCGI loop (FCGI.pm, the script compiled once: the limit of what any
FastCGI server can give), all behind the same lighttpd, for a bare page, a page that loads
common modules and a real application (Debian's gitweb on a small repository made here), at 1,
16 and 64 connections. wrk measures each point, and the CPU time of each server's whole process
tree over the point gives the CPU a request; the ratios come from the one run. The floors
follow: a fork, exit and reap of a warm interpreter (bench/fork_floor.pl) with the modules page's
modules and with gitweb compiled, and the git commands a gitweb page runs.

    bench/fastcgi.py [bin-dir] [--seconds S] [--pool N] [--before BIN_DIR] [--kinds K,..]
                     [--pages P,..] [--connections C,..] [--rounds R] [--no-floors]

Kinds: cgi, fastcgi, fastcgi-ahead (--compile-ahead), plain (not for gitweb). With --before
another build's FastCGI mode is measured beside this one's (fastcgi-before). All the servers are
up at once and each point is measured in turn, R rounds; the table gives medians and the median
of each round's ratio to the first kind.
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
PAGES = {"bare": PAGE, "modules": MODULES_PAGE, "gitweb": None}
GITWEB = "/usr/share/gitweb/gitweb.cgi"
# What gitweb.cgi uses, preloaded as an installation would list it.
GITWEB_MODULES = ["CGI", "CGI::Util", "CGI::Carp", "Encode", "Fcntl", "File::Find", "File::Basename", "Time::HiRes",
                  "Digest::MD5"]
# Each kind's server, and what it adds to the FastCGI mode's command line.
KIND_OPTIONS = {"fastcgi-ahead": ("--compile-ahead",)}


def make_repository(folder):
    """A repository of a few commits for gitweb's pages, and gitweb's configuration naming it."""
    repositories = os.path.join(folder, "repositories")
    work = os.path.join(folder, "work")
    env = {"PATH": "/usr/bin:/bin", "HOME": folder, "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "Ann Tester",
           "GIT_AUTHOR_EMAIL": "ann@example.org", "GIT_COMMITTER_NAME": "Ann Tester",
           "GIT_COMMITTER_EMAIL": "ann@example.org"}

    def git(*arguments, cwd=work):
        subprocess.run(["git", *arguments], cwd=cwd, env=env, check=True, capture_output=True)

    os.makedirs(repositories)
    git("init", "-q", "--bare", "-b", "master", os.path.join(repositories, "sample.git"), cwd=folder)
    git("init", "-q", "-b", "master", work, cwd=folder)
    for n in range(1, 6):
        with open(os.path.join(work, "README"), "a") as f:
            f.write(f"Line {n} of a sample repository.\n")
        git("add", "README")
        git("commit", "-q", "-m", f"Commit {n}")
    git("push", "-q", os.path.join(repositories, "sample.git"), "master")
    with open(os.path.join(repositories, "sample.git", "description"), "w") as f:
        f.write("A sample repository\n")
    config = os.path.join(folder, "gitweb.conf")
    with open(config, "w") as f:
        f.write(f'our $projectroot = "{repositories}";\nour $site_name = "Kavrel bench";\n')
    return config


def with_environment(make_config, url, environment):
    """A lighttpd configuration maker whose requests under url get the variables too (the
    server's own PATH kept: an option set inside a condition replaces the global one)."""
    def config(work, port, folders, kavrelrun, options):
        text = make_config(work, port, folders, kavrelrun, options)
        pairs = ", ".join(f'"{k}" => "{v}"' for k, v in {"PATH": "/usr/local/bin:/usr/bin:/bin", **environment}.items())
        return text.replace(f'  alias.url = ("{url}/"', f'  setenv.add-environment = ({pairs})\n  alias.url = ("{url}/"')
    return config


def tree_cpu_seconds(marker):
    """The CPU time (user and system) of the processes whose command line holds marker and of
    all their descendants, the reaped ones included (in their parents' children's times)."""
    tick = os.sysconf("SC_CLK_TCK")
    parents, cpu, roots = {}, {}, []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except OSError:
            continue
        parents[int(pid)] = int(fields[1])
        cpu[int(pid)] = sum(int(x) for x in fields[11:15]) / tick  # utime stime cutime cstime
        if marker.encode() in command:
            roots.append(int(pid))
    inside = set(roots)
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in inside and pid not in inside:
                inside.add(pid)
                grew = True
    return sum(cpu[pid] for pid in inside)


def floors(work, config):
    """The floor lines: what one request costs at the least in a fresh child of a warm
    interpreter, and what gitweb's own git commands cost."""
    lines = []
    for what in (["--exit", "perl"], ["--exit", "perl", "--script", GITWEB]):
        run = subprocess.run(["/usr/bin/perl", os.path.join(HERE, "fork_floor.pl"), *what, "--count", "1000"],
                             capture_output=True, text=True, check=True)
        lines.append(run.stdout.strip())
    run = subprocess.run(["/usr/bin/perl", os.path.join(HERE, "gitweb_floor.pl"),
                          os.path.join(os.path.dirname(config), "repositories", "sample.git"), "300"],
                         capture_output=True, text=True, check=True)
    lines.append(run.stdout.strip())
    return lines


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
    requests = int(re.search(r"(\d+) requests in", run.stdout).group(1))
    latency = {}
    for pct in ("50", "99"):
        m = re.search(rf"^\s+{pct}%\s+([\d.]+)(us|ms|s)\b", run.stdout, re.M)
        value = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
        latency[pct] = value
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", run.stdout)
    socket_errors = re.search(r"Socket errors: (.*)", run.stdout)
    return {"rate": rate, "requests": requests, "p50": latency["50"], "p99": latency["99"],
            "errors": (int(errors.group(1)) if errors else 0), "socket": socket_errors.group(1) if socket_errors else ""}


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(SOURCE, "build", "native", "bin"))
    parser.add_argument("--seconds", type=int, default=5)
    parser.add_argument("--pool", type=int, default=16)
    parser.add_argument("--before", metavar="BIN_DIR",
                        help="also a FastCGI mode of another build (fastcgi-before), such as an earlier commit's")
    parser.add_argument("--kinds", default="cgi,fastcgi,fastcgi-ahead,plain",
                        help="of cgi, fastcgi, fastcgi-ahead, plain (and fastcgi-before)")
    parser.add_argument("--no-floors", action="store_true", help="without the floor lines")
    parser.add_argument("--pages", default=",".join(PAGES))
    parser.add_argument("--connections", default="1,16,64")
    parser.add_argument("--rounds", type=int, default=1,
                        help="every point measured this many times, the kinds in turn, medians reported")
    args = parser.parse_args()
    kavrelrun = os.path.join(os.path.abspath(args.bin_dir), "kavrelrun")
    kinds = {"cgi": ("lighttpd-cgi", kavrelrun), "fastcgi": ("lighttpd-fastcgi", kavrelrun),
             "fastcgi-ahead": ("lighttpd-fastcgi", kavrelrun), "plain": ("plain", None)}
    if args.before:
        kinds["fastcgi-before"] = ("lighttpd-fastcgi", os.path.join(os.path.abspath(args.before), "kavrelrun"))
    chosen = [k for k in args.kinds.split(",") if k]
    if args.before and "fastcgi-before" not in chosen:
        chosen.insert(chosen.index("fastcgi") if "fastcgi" in chosen else len(chosen), "fastcgi-before")
    pages = [p for p in args.pages.split(",") if p]
    counts = [int(c) for c in args.connections.split(",") if c]
    results = {}
    with tempfile.TemporaryDirectory(prefix="kavrel-bench-fastcgi-") as work, contextlib.ExitStack() as servers:
        folders = {}
        gitweb_config = None
        for name in pages:
            page = PAGES[name]
            folder = os.path.join(work, "site", name)
            os.makedirs(os.path.join(folder, "scripts"))
            if name == "gitweb":
                gitweb_config = make_repository(folder)
                script = GITWEB
            else:
                script = os.path.join(folder, "scripts", "page.pl")
                with open(script, "w") as f:
                    f.write(page)
                with open(os.path.join(folder, "loop.pl"), "w") as f:
                    f.write(plain_loop(page))
            with open(os.path.join(folder, "KavrelB.pl"), "w") as f:  # the installation's one line
                f.write(f'do "{script}"; die $@ if $@;')
            with open(os.path.join(folder, "kavrel.cgi"), "w") as f:
                f.write("# the address\n")
            with open(os.path.join(folder, "kavrel-preload.txt"), "w") as f:
                f.write("".join(m + "\n" for m in {"modules": MODULES, "gitweb": GITWEB_MODULES}.get(name, [])))
            folders["/" + name] = folder
        options = ("--pool", str(args.pool), "--time-limit", "60")
        web_servers.CONFIGS["plain"] = lighttpd_plain_config
        if gitweb_config:
            for kind in ("lighttpd-cgi", "lighttpd-fastcgi"):
                web_servers.CONFIGS[kind] = with_environment(web_servers.CONFIGS[kind], "/gitweb",
                                                             {"GITWEB_CONFIG": gitweb_config})
        # The plain loop runs a page's code in a loop of its own; gitweb is not such a page.
        served = {label: [p for p in pages if not (label == "plain" and p == "gitweb")] for label in chosen}
        bases = {}
        # All the servers run at once and are measured in turn, so that a drift of the machine
        # reaches all of them alike.
        for label in chosen:
            kind, binary = kinds[label]
            server_work = os.path.join(work, label)
            os.makedirs(server_work)
            bases[label] = servers.enter_context(web_servers.serve(
                kind, server_work, {url: folders[url] for url in folders if url[1:] in served[label]}, binary,
                options + KIND_OPTIONS.get(label, ())))
            for page in served[label]:
                wrk(f"{bases[label]}/{page}/kavrel.cgi?page=home", 1, 1)  # warm-up: the servers' processes start
        for round_ in range(args.rounds):
            for page in pages:
                for connections in counts:
                    for label in chosen:
                        if page not in served[label]:
                            continue
                        url = f"{bases[label]}/{page}/kavrel.cgi?page=home"
                        marker = os.path.join(work, label) + "/"
                        cpu_before = tree_cpu_seconds(marker)
                        r = wrk(url, connections, args.seconds)
                        r["cpu_ms"] = 1000 * (tree_cpu_seconds(marker) - cpu_before) / max(r["requests"], 1)
                        results.setdefault((label, page, connections), []).append(r)
                        print(f"{round_ + 1} {label:14} {page:8} c{connections:<3} {r['rate']:9.1f} req/s  "
                              f"p50 {r['p50']:8.2f} ms  p99 {r['p99']:8.2f} ms  CPU {r['cpu_ms']:6.2f} ms a request  "
                              f"errors {r['errors']} {r['socket']}", flush=True)
        floor_lines = [] if args.no_floors or not gitweb_config else floors(work, gitweb_config)
    print("\n| page | connections | "
          + " | ".join(f"{label} req/s | {label} p50 ms | {label} CPU ms" for label in chosen) + " | "
          + " | ".join(f"{label} / {chosen[0]}" for label in chosen[1:]) + " |")
    print("|---|---|" + "---|" * (4 * len(chosen) - 1))
    for page in pages:
        for c in counts:
            have = [label for label in chosen if (label, page, c) in results]
            rate = {label: median([r["rate"] for r in results[label, page, c]]) for label in have}
            p50 = {label: median([r["p50"] for r in results[label, page, c]]) for label in have}
            cpu = {label: median([r["cpu_ms"] for r in results[label, page, c]]) for label in have}
            # The ratio of each round's pair, then their median: a pair was measured minutes apart at most.
            ratio = {label: median([a["rate"] / b["rate"] for a, b in zip(results[label, page, c],
                                                                          results[chosen[0], page, c])])
                     for label in have[1:]}
            print(f"| {page} | {c} | "
                  + " | ".join(f"{rate[label]:.0f} | {p50[label]:.2f} | {cpu[label]:.2f}" if label in have else "- | - | -"
                               for label in chosen)
                  + " | " + " | ".join(f"{ratio[label]:.2f}" if label in ratio else "-" for label in chosen[1:]) + " |")
    for line in floor_lines:
        print("floor:", line)


if __name__ == "__main__":
    main()
