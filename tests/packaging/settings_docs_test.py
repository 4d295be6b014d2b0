#!/usr/bin/python3
"""The settings' three descriptions kept in step with the kavrel-install that was built: the
README's table ("The settings"), the man page's SETTINGS section and the example settings file
each describe every key the program takes and no other, with the limit its --help gives and the
required keys its refusal names. The example file, once its folders are moved, passes
--check-settings as it stands and with every optional key it shows switched on.

    settings_docs_test.py --bin BIN_DIR --man MAN_DIR --source SOURCE_DIR
"""
import gzip
import os
import re
import subprocess
import tempfile
import unittest

from support.command_line import ARGS, main

EXAMPLE = os.path.join("packaging", "examples", "site.ini")
# The folder the example installs into, which a user replaces with a folder of their own.
EXAMPLE_FOLDER = "/srv/kavrel"
# "Required; at most 254 bytes" or "Optional; at most 99 bytes": the man page and the example.
FACTS = re.compile(r"\b(Required|Optional); at most (\d+) bytes")
# A key's line in the example file, set or shown commented out.
KEY_LINE = re.compile(r"^(?P<comment>[;#] ?)?(?P<key>[A-Za-z]\w*) *=")


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=False, timeout=120, **kwargs)


def installer():
    return os.path.join(ARGS.bin, "kavrel-install")


def source(*parts):
    return os.path.join(ARGS.source, *parts)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def program_settings():
    """{key: (required, limit)} as the built kavrel-install has them: one --KEY option each in
    its help's settings group, and "KEY is required" for each one it refuses to go without."""
    helped = run([installer(), "--help"])
    if helped.returncode != 0:
        raise RuntimeError(helped.stdout + helped.stderr)
    group = helped.stdout.partition("Settings (override the settings file):\n")[2]
    if not group:
        raise RuntimeError("kavrel-install --help has no settings group:\n" + helped.stdout)
    group = re.split(r"\n(?=\S)", group.lstrip("\n"), maxsplit=1)[0]  # up to the next group's heading
    limits = {}
    for option, key, limit in re.findall(r"--(\w+) TEXT\s+setting (\w+) \(at most (\d+) bytes\)", group):
        if option != key:
            raise RuntimeError(f"--{option} is described as setting {key}")
        limits[key] = int(limit)
    if not limits:
        raise RuntimeError("no settings in kavrel-install --help:\n" + group)

    with tempfile.TemporaryDirectory() as scratch:
        refused = run([installer(), "--product", source("product"), "--check-settings"], cwd=scratch)
    required = set(re.findall(r"^kavrel-install: (\w+) is required$", refused.stderr, re.M))
    if refused.returncode != 2 or not required:
        raise RuntimeError("kavrel-install without settings was not refused for a missing one:\n" + refused.stderr)
    return {key: (key in required, limit) for key, limit in limits.items()}


def readme_settings():
    """[(key, (required, limit))] from the table of the README's section "The settings"."""
    section = re.search(r"^## The settings\n(.*?)(?=^## |\Z)", read(source("README.md")), re.S | re.M)
    if not section:
        raise AssertionError("the README has no section \"The settings\"")
    rows = [line for line in section.group(1).splitlines() if line.startswith("|")]
    header = [cell.strip() for cell in rows[0].strip("|").split("|")]
    required_column = next(i for i, name in enumerate(header) if name.startswith("required"))
    limit_column = next(i for i, name in enumerate(header) if name.startswith("at most"))
    described = []
    for row in rows[2:]:
        cells = [cell.strip() for cell in row.strip("|").split("|")]
        if len(cells) != len(header):
            raise AssertionError(f"a row of {len(cells)} cells under a header of {len(header)}: {row}")
        key = re.fullmatch(r"`(\w+)`", cells[0])
        if not key or cells[required_column] not in ("yes", "no") or not cells[limit_column].isdigit():
            raise AssertionError(f"not a row of `key`, yes or no, bytes: {row}")
        described.append((key.group(1), (cells[required_column] == "yes", int(cells[limit_column]))))
    return described


def roff_text(lines):
    """The words of roff source lines, without their macros and font changes."""
    text = " ".join(re.sub(r"^\.\w+\s*", "", line) for line in lines)
    return re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace('"', "")


def man_settings():
    """[(key, (required, limit))] from the SETTINGS section of the built man page: one .TP entry a
    key, its tag ".B KEY"."""
    with gzip.open(os.path.join(ARGS.man, "kavrel-install.1.gz"), "rt", encoding="utf-8") as page:
        section = re.search(r"^\.SH SETTINGS\n(.*?)(?=^\.SH |\Z)", page.read(), re.S | re.M)
    if not section:
        raise AssertionError("the man page has no SETTINGS section")
    described = []
    for entry in re.split(r"^\.TP\n", section.group(1), flags=re.M)[1:]:
        tag, *body = entry.splitlines() or [""]
        key = re.fullmatch(r"\.B (\w+)", tag)
        facts = FACTS.search(roff_text(body))
        if not key or not facts:
            raise AssertionError("an entry without \".B KEY\" or \"Required|Optional; at most N bytes\":\n" + entry)
        described.append((key.group(1), (facts.group(1) == "Required", int(facts.group(2)))))
    return described


def example_settings():
    """[(key, (required, limit))] from the example settings file: each key's line, set or
    commented out, with the comment just above it, which starts "; KEY:"."""
    lines = read(source(EXAMPLE)).splitlines()
    described = []
    for number, line in enumerate(lines):
        found = KEY_LINE.match(line)
        if not found:
            continue
        key = found.group("key")
        start = number
        while start > 0 and lines[start - 1][:1] in (";", "#"):
            start -= 1
        comment = lines[start:number]
        facts = FACTS.search(" ".join(comment))
        if not comment or not comment[0].startswith(f"; {key}:") or not facts:
            raise AssertionError(f"{EXAMPLE} line {number + 1}: {key} has no comment above it that starts "
                                 f"\"; {key}:\" and says \"Required|Optional; at most N bytes\"")
        if facts.group(1) == "Required" and found.group("comment"):
            raise AssertionError(f"{EXAMPLE} line {number + 1}: the required {key} is commented out")
        described.append((key, (facts.group(1) == "Required", int(facts.group(2)))))
    return described


class DescribedSettings(unittest.TestCase):
    """Each description against the program: a key it lacks, one the program does not take (a
    misspelling, a key since renamed), one described twice, or a wrong limit or required flag."""

    @classmethod
    def setUpClass(cls):
        cls.settings = program_settings()

    def test_every_description_has_every_key_with_its_limit_and_required_flag(self):
        for where, describe in (("the README's table", readme_settings),
                                ("the man page's SETTINGS", man_settings),
                                (EXAMPLE, example_settings)):
            with self.subTest(where):
                described = describe()
                keys = [key for key, _ in described]
                self.assertEqual(sorted(keys), sorted(self.settings), f"the keys of {where}")
                self.assertEqual(dict(described), self.settings, f"the limits and required flags of {where}")


class ExampleFile(unittest.TestCase):
    """The example as a user takes it: only its folder changed, it is accepted."""

    def test_accepted_with_its_folders_moved(self):
        shipped = read(source(EXAMPLE))
        cases = (
            ("as shipped", shipped),
            # A commented-out example value must be as good as a set one.
            ("every optional key switched on", re.sub(r"^[;#] ?(?=[A-Za-z]\w* *=)", "", shipped, flags=re.M)),
        )
        for name, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as scratch:
                settings = os.path.join(scratch, "site.ini")
                with open(settings, "w", encoding="utf-8") as f:
                    f.write(text.replace(EXAMPLE_FOLDER, os.path.join(scratch, "srv")))
                password = os.path.join(scratch, "pw.txt")
                with open(password, "w", encoding="utf-8") as f:
                    f.write("example webmaster\n")
                checked = run([installer(), "--product", source("product"), "--settings", settings,
                               "--password-file", password, "--check-settings"], cwd=scratch)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    main(required=("--bin", "--man", "--source"), absolute=("bin", "man", "source"))
