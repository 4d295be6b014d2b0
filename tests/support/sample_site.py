"""The sample product as the site tests serve it: its programs copied where a web server's user
can reach them, its settings file, and the values its page shows, read back."""

import html
import os
import re
import shutil


def copy_programs(bin_dir, folder):
    """kavrel-install, kavrelrun and the library they load, copied from bin_dir into folder (made
    as needed), which a server's user can walk to wherever the build tree is."""
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(bin_dir):
        if name in ("kavrel-install", "kavrelrun") or name.startswith("libkavrelsetup.so"):
            shutil.copy2(os.path.join(bin_dir, name), folder, follow_symlinks=False)


def write_settings(path, settings):
    """A settings file with settings, one Key = Value line each, in UTF-8."""
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"{key} = {value}\n" for key, value in settings.items()))


def items(page, prefix):
    """{name: value} of the page's elements with the id prefix-name (query-, form-, setting-)."""
    return {m.group(1): html.unescape(m.group(2))
            for m in re.finditer(rf'id="{prefix}-([^"]+)">([^<]*)<', page.decode("utf-8"))}
