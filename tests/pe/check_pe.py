#!/usr/bin/python3
"""Checks built Windows binaries as a clean Windows would load them.

    check_pe.py exports DLL      the export table: names, ordinals 2..8, base 2, no ordinal 1
    check_pe.py imports FILE...  every imported DLL is part of Windows itself
    check_pe.py versions X.Y.Z FILE...  each carries a version resource of that version
"""
import os
import sys
import unittest

import pefile

EXPORTS = {
    2: "KaInstallKavrelFile",
    3: "KaInstallBootStrap",
    4: "KaBuildConfigFile",
    5: "KaStorePassword",
    6: "KaSilentExec",
    7: "KaCreateInstallSummaryFile",
    8: "KaMailSummaryFile",
}

# DLLs that every Windows installation has.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "comctl32.dll", "comdlg32.dll", "msvcrt.dll", "ws2_32.dll", "shlwapi.dll", "version.dll",
    "msi.dll",
}


def load(path):
    return pefile.PE(path, fast_load=False)


class Exports(unittest.TestCase):
    path = None

    def test_names_and_ordinals(self):
        directory = load(self.path).DIRECTORY_ENTRY_EXPORT
        self.assertEqual(directory.struct.Base, 2)
        found = {symbol.ordinal: symbol.name.decode() for symbol in directory.symbols}
        self.assertEqual(found, EXPORTS)
        self.assertNotIn(1, found)

    def test_names_are_undecorated(self):
        for symbol in load(self.path).DIRECTORY_ENTRY_EXPORT.symbols:
            self.assertNotIn("@", symbol.name.decode())
            self.assertFalse(symbol.name.decode().startswith("_"))


class Imports(unittest.TestCase):
    paths = []

    def test_only_system_dlls(self):
        for path in self.paths:
            with self.subTest(path=path):
                imported = {entry.dll.decode().lower() for entry in load(path).DIRECTORY_ENTRY_IMPORT}
                self.assertLessEqual(imported, SYSTEM_DLLS, f"{path} needs {imported - SYSTEM_DLLS}")


VFT_APP, VFT_DLL = 1, 2


def version_strings(pe):
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                return {key.decode(): value.decode() for key, value in table.entries.items()}
    return {}


class Versions(unittest.TestCase):
    version = None
    paths = []

    def test_fixed_and_string_versions_are_the_projects(self):
        numbers = [int(part) for part in self.version.split(".")]
        for path in self.paths:
            with self.subTest(path=path):
                pe = load(path)
                self.assertTrue(hasattr(pe, "VS_FIXEDFILEINFO"), "no version resource")
                fixed = pe.VS_FIXEDFILEINFO[0]
                expected_ms = numbers[0] << 16 | numbers[1]
                expected_ls = numbers[2] << 16
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (expected_ms, expected_ls))
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (expected_ms, expected_ls))
                self.assertEqual(fixed.FileType, VFT_DLL if path.lower().endswith(".dll") else VFT_APP)
                strings = version_strings(pe)
                self.assertEqual(strings.get("FileVersion"), self.version)
                self.assertEqual(strings.get("ProductVersion"), self.version)
                self.assertEqual(strings.get("ProductName"), "Kavrel")
                self.assertEqual(strings.get("OriginalFilename"), os.path.basename(path))
                self.assertTrue(strings.get("FileDescription"))
                self.assertTrue(strings.get("CompanyName"))


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "exports":
        Exports.path = args[0]
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Exports)
    elif mode == "versions":
        Versions.version, Versions.paths = args[0], args[1:]
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Versions)
    else:
        Imports.paths = args
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(Imports)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
