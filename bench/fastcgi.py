#!/usr/bin/python3
"""kavrelrun's FastCGI mode against its CGI mode and against a plain persistent Perl FastCGI
loop (FCGI.pm, the script compiled once: the limit of what any FastCGI server can give), all
behind the same lighttpd, for a bare page and for a page that loads common modules, at 1, 16
and 64 connections. wrk measures each point; the ratios come from the one run.

    bench/fastcgi.py [bin-dir] [--seconds S] [--pool N] [--before BIN_DIR] [--kinds K,..]
                     [--pages P,..] [--connections C,..] [--rounds R]

With --before another build's FastCGI mode is measured beside this one's (fastcgi-before), all
the servers up at once and each point measured in turn, R rounds; the table gives medians and
the median of each round's ratio to the first kind.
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
    parser.add_argument("--kinds", default="cgi,fastcgi,plain", help="of cgi, fastcgi, plain (and fastcgi-before)")
    parser.add_argument("--pages", default=",".join(PAGES))
    parser.add_argument("--connections", default="1,16,64")
    parser.add_argument("--rounds", type=int, default=1,
                        help="every point measured this many times, the kinds in turn, medians reported")
    args = parser.parse_args()
    kavrelrun = os.path.join(os.path.abspath(args.bin_dir), "kavrelrun")
    kinds = {"cgi": ("lighttpd-cgi", kavrelrun), "fastcgi": ("lighttpd-fastcgi", kavrelrun), "plain": ("plain", None)}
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
        for name in pages:
            page = PAGES[name]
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
        web_servers.CONFIGS["plain"] = lighttpd_plain_config
        bases = {}
        # All the servers run at once and are measured in turn, so that a drift of the machine
        # reaches all of them alike.
        for label in chosen:
            kind, binary = kinds[label]
            server_work = os.path.join(work, label)
            os.makedirs(server_work)
            bases[label] = servers.enter_context(web_servers.serve(kind, server_work, folders, binary, options))
            for page in pages:
                wrk(f"{bases[label]}/{page}/kavrel.cgi?page=home", 1, 1)  # warm-up: the servers' processes start
        for round_ in range(args.rounds):
            for page in pages:
                for connections in counts:
                    for label in chosen:
                        url = f"{bases[label]}/{page}/kavrel.cgi?page=home"
                        r = wrk(url, connections, args.seconds)
                        results.setdefault((label, page, connections), []).append(r)
                        print(f"{round_ + 1} {label:14} {page:8} c{connections:<3} {r['rate']:9.1f} req/s  "
                              f"p50 {r['p50']:8.2f} ms  p99 {r['p99']:8.2f} ms  errors {r['errors']} {r['socket']}",
                              flush=True)
    print("\n| page | connections | " + " | ".join(f"{label} req/s | {label} p50 ms" for label in chosen) + " | "
          + " | ".join(f"{label} / {chosen[0]}" for label in chosen[1:]) + " |")
    print("|---|---|" + "---|" * (3 * len(chosen) - 1))
    for page in pages:
        for c in counts:
            rate = {label: median([r["rate"] for r in results[label, page, c]]) for label in chosen}
            p50 = {label: median([r["p50"] for r in results[label, page, c]]) for label in chosen}
            # The ratio of each round's pair, then their median: a pair was measured minutes apart at most.
            ratio = {label: median([a["rate"] / b["rate"] for a, b in zip(results[label, page, c],
                                                                          results[chosen[0], page, c])])
                     for label in chosen[1:]}
            print(f"| {page} | {c} | " + " | ".join(f"{rate[label]:.0f} | {p50[label]:.2f}" for label in chosen)
                  + " | " + " | ".join(f"{ratio[label]:.2f}" for label in chosen[1:]) + " |")


if __name__ == "__main__":
    main()
