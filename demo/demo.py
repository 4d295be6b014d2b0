"""make demo: installs the sample product into build/demo with the bundled default settings,
serves it through lighttpd and kavrelrun, fetches the page and prints it."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kavrel_site  # noqa: E402

DEMO_PASSWORD = "demo-webmaster"


def main():
    build = os.path.join(kavrel_site.SOURCE, "build")
    bin_dir = os.path.join(build, "native", "bin")
    site = os.path.join(build, "demo")
    shutil.rmtree(site, ignore_errors=True)

    print(f"== installing the sample product into {site}")
    installed = kavrel_site.install(bin_dir, site, DEMO_PASSWORD)
    sys.stdout.write(installed.stdout.decode())
    sys.stderr.write(installed.stderr.decode())
    if installed.returncode != 0:
        sys.exit(f"kavrel-install failed with exit status {installed.returncode}")

    scripts = os.path.join(site, "www", "cgi-bin")
    with kavrel_site.serve(bin_dir, site, {"/cgi-bin": scripts}) as base:
        url = f"{base}/cgi-bin/{kavrel_site.ENTRY}?visitor=demo"
        print(f"\n== lighttpd serves {scripts} with kavrelrun; GET {url}\n")
        status, headers, body = kavrel_site.fetch(url)
        print(f"HTTP {status}")
        for name, value in headers.items():
            print(f"{name}: {value}")
        print()
        print(body.decode(errors="replace"))
    print("== server stopped")
    if status != 200:
        sys.exit(f"the page came back with status {status}")


if __name__ == "__main__":
    main()
