"""make demo: installs the sample product into build/demo with the bundled default settings and
the lighttpd configuration kavrel-install writes for it, serves it through lighttpd (with that
file included as written) and kavrelrun, fetches the page and prints it."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kavrel_site  # noqa: E402
import debian_servers  # noqa: E402

DEMO_PASSWORD = "demo-webmaster"


def main():
    build = os.path.join(kavrel_site.SOURCE, "build")
    bin_dir = os.path.join(build, "native", "bin")
    site = os.path.join(build, "demo")
    shutil.rmtree(site, ignore_errors=True)

    print(f"== installing the sample product into {site}")
    # Beside the summary, where the demo's own lighttpd configuration includes it: the demo leaves
    # the system's lighttpd alone.
    extra = ["--web-server", "lighttpd", "--web-config", os.path.join(site, "kavrel", "kavrel-lighttpd.conf")]
    # As root the server runs as www-data where that user can reach the site and kavrelrun.
    user = debian_servers.server_user(os.path.join(site, "kavrel"), os.path.join(bin_dir, "kavrelrun"))
    if user:
        extra += ["--web-group", user]
    installed = kavrel_site.install(bin_dir, site, DEMO_PASSWORD, extra_args=extra)
    sys.stdout.write(installed.stdout.decode())
    sys.stderr.write(installed.stderr.decode())
    if installed.returncode != 0:
        sys.exit(f"kavrel-install failed with exit status {installed.returncode}")

    include = os.path.join(site, "kavrel", "kavrel-lighttpd.conf")
    document_root = os.path.join(site, "htdocs")
    os.makedirs(document_root, exist_ok=True)
    with debian_servers.serve("lighttpd", site, document_root, include, user) as base:
        url = f"{base}/kavrel/{kavrel_site.ENTRY}?visitor=demo"
        print(f"\n== lighttpd serves the site with {include} included; GET {url}\n")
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
