#!/usr/bin/python3
"""Load through lighttpd, kavrelrun and the real Perl: CONNECTIONS concurrent clients (default
200) post 1 MiB bodies for SECONDS (default 20) and check the SHA-256 the product's script
echoes. Passes with zero errors and zero corrupted bodies; prints rate and latency percentiles.

    tests/load/load.py [build/native/bin] [--connections N] [--seconds S]
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "demo"))
import kavrel_site  # noqa: E402

BODIES = 16


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default=os.path.join(SOURCE, "build", "native", "bin"))
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 2))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kavrel-load-") as work:
        site = os.path.join(work, "site")
        installed = kavrel_site.install(args.bin_dir, site, "load-test-password")
        if installed.returncode != 0:
            sys.exit("installation failed:\n" + installed.stderr.decode())
        bodies = os.path.join(work, "bodies")
        os.makedirs(bodies)
        for n in range(BODIES):
            body = os.urandom(1 << 20)
            with open(os.path.join(bodies, f"body-{n}"), "wb") as f:
                f.write(body)
            with open(os.path.join(bodies, f"body-{n}.sha256"), "w") as f:
                f.write(hashlib.sha256(body).hexdigest() + "\n")

        scripts = os.path.join(site, "www", "cgi-bin")
        with kavrel_site.serve(args.bin_dir, work, {"/cgi-bin": scripts}) as base:
            command = ["wrk", "-t", str(args.threads), "-c", str(args.connections), "-d", f"{args.seconds}s",
                       "--timeout", "60s", "-s", os.path.join(HERE, "post_checksum.lua"),
                       f"{base}/cgi-bin/{kavrel_site.ENTRY}/checksum", "--", bodies, str(BODIES)]
            run = subprocess.run(command, capture_output=True, text=True, check=False)
    print(run.stdout, end="")
    match = re.search(r"RESULT (.*)", run.stdout)
    if run.returncode != 0 or not match:
        sys.exit("wrk failed:\n" + run.stderr)
    figures = dict(item.split("=") for item in match.group(1).split())
    ok = (int(figures["requests"]) > 0 and int(figures["corrupted"]) == 0 and int(figures["error_status"]) == 0
          and int(figures["socket_errors"]) == 0 and int(figures["good"]) == int(figures["requests"]))
    print("load test", "passed" if ok else "FAILED")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
