#!/usr/bin/python3
"""Reads the installer dialog templates back from a built library and holds them against the
pages as designed: every field of the classic template, byte-exact sizes, nothing else carried.

    check_templates.py pe kavrelsetup.dll       from the DLL's resource section (pefile)
    check_templates.py so libkavrelsetup.so     through KaGetDialogTemplate (ctypes)
"""
import ctypes
import struct
import sys
import unittest

import pefile

RT_DIALOG = 5
LANG_EN_US = 1033
BUTTON, EDIT, STATIC = 0x80, 0x81, 0x82

# kind: (class atom, style including WS_CHILD | WS_VISIBLE)
KINDS = {
    "label": (STATIC, 0x50020000),
    "description": (STATIC, 0x50020000),
    "edit": (EDIT, 0x50810080),
    "password": (EDIT, 0x508100A0),
    "button": (BUTTON, 0x50030000),
    "default": (BUTTON, 0x50030001),
    "radio": (BUTTON, 0x50000009),
    "picture": (STATIC, 0x5002000B),
    "separator": (STATIC, 0x50000007),
}

PICTURE_TEXT = "@10550;1;1;0,128,128;0,128,128"
BACK = (12, "button", "< &Back", 146, 185, 51, 14)
NEXT = (1, "default", "&Next >", 197, 185, 51, 14)
CANCEL = (9, "button", "Cancel", 254, 185, 51, 14)
PICTURE = (1200, "picture", PICTURE_TEXT, 10, 10, 80, 160)
SEPARATOR = (1300, "separator", "", 10, 178, 295, 1)

# id: (title, encoded size, controls as (id, kind, text, x, y, width, height))
DIALOGS = {
    100: ("Registration and Administration Options", 1054, [
        (0xFFFF, "label", "Na&me:", 104, 10, 76, 8),
        (101, "edit", "", 184, 10, 126, 14),
        (0xFFFF, "label", "&Company:", 104, 30, 76, 8),
        (102, "edit", "", 184, 30, 126, 14),
        (0xFFFF, "label", "&Phone Number:", 104, 50, 76, 8),
        (103, "edit", "", 184, 50, 126, 14),
        (0xFFFF, "label", "C&ontact Email:", 104, 70, 76, 8),
        (104, "edit", "", 184, 70, 126, 14),
        (0xFFFF, "label", "&Administrator Email:", 104, 90, 76, 8),
        (105, "edit", "", 184, 90, 126, 14),
        (0xFFFF, "label", "&SMTP Server Address:", 104, 110, 73, 8),
        (108, "edit", "", 184, 110, 126, 14),
        (0xFFFF, "label", "&Webmaster Password:", 104, 130, 72, 8),
        (106, "password", "", 184, 130, 126, 14),
        (0xFFFF, "label", "Con&firm Password:", 104, 150, 76, 8),
        (107, "password", "", 184, 150, 126, 14),
        BACK, NEXT, CANCEL, PICTURE, SEPARATOR,
    ]),
    200: ("Dlg Title", 362, [
        NEXT, CANCEL, BACK, PICTURE, SEPARATOR,
        (201, "edit", "", 112, 115, 194, 14),
        (202, "description", "", 112, 9, 194, 99),
    ]),
    12030: ("Select Web Server", 850, [
        (202, "description", "", 112, 9, 194, 68),
        (203, "radio", "&EMWACs (Public domain NT Web server)", 112, 85, 196, 10),
        (204, "radio", "&Microsoft Internet Information Server", 112, 100, 196, 10),
        (205, "radio", "Ne&tscape Communications Corp.", 112, 115, 196, 10),
        (206, "radio", "&Process Software Purveyor", 112, 130, 196, 10),
        (207, "radio", "&O'Reilly && Associates Website", 112, 145, 196, 10),
        (208, "radio", "OT&HER", 112, 160, 196, 10),
        BACK, NEXT, CANCEL, PICTURE, SEPARATOR,
    ]),
}

DIALOG_STYLE = 0x90C800C0  # DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU
DS_SETFONT = 0x40


class Reader:
    """Walks a classic DLGTEMPLATE, refusing anything outside the classic form."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values

    def align(self):
        pad = -self.at % 4
        assert self.data[self.at:self.at + pad] == b"\0" * pad, f"non-zero padding at {self.at}"
        self.at += pad

    def text(self):
        end = self.at
        while struct.unpack_from("<H", self.data, end)[0] != 0:
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def name_or_ordinal(self):
        (first,) = struct.unpack_from("<H", self.data, self.at)
        if first == 0xFFFF:
            return self.take("HH")[1]
        return self.text()


def decode(data):
    r = Reader(data)
    style, exstyle, count, x, y, cx, cy = r.take("IIHhhhh")
    dialog = {"style": style, "exstyle": exstyle, "rect": (x, y, cx, cy),
              "menu": r.name_or_ordinal(), "class": r.name_or_ordinal(), "title": r.text()}
    if style & DS_SETFONT:
        (dialog["points"],) = r.take("H")
        dialog["face"] = r.text()
    controls = []
    for _ in range(count):
        r.align()
        cstyle, cexstyle, x, y, cx, cy, cid = r.take("IIhhhhH")
        controls.append({"style": cstyle, "exstyle": cexstyle, "rect": (x, y, cx, cy), "id": cid,
                         "class": r.name_or_ordinal(), "text": r.name_or_ordinal(),
                         "creation": r.take("H")[0]})
    dialog["controls"] = controls
    dialog["end"] = r.at
    return dialog


class Templates(unittest.TestCase):
    templates = {}  # id -> bytes, filled by the mode's reader
    extra = {}      # anything else the library carries: description -> value

    def test_nothing_else_is_carried(self):
        self.assertEqual(sorted(self.templates), sorted(DIALOGS))
        self.assertEqual(self.extra, {})

    def test_sizes(self):
        for dialog_id, (_title, size, _controls) in DIALOGS.items():
            with self.subTest(dialog=dialog_id):
                self.assertEqual(len(self.templates[dialog_id]), size)

    def test_dialog_frame(self):
        for dialog_id, (title, _size, _controls) in DIALOGS.items():
            with self.subTest(dialog=dialog_id):
                d = decode(self.templates[dialog_id])
                self.assertEqual(hex(d["style"]), hex(DIALOG_STYLE))
                self.assertEqual(d["exstyle"], 0)
                self.assertEqual(d["rect"], (0, 0, 315, 204))
                self.assertEqual((d["menu"], d["class"]), ("", ""), "no menu, default dialog class")
                self.assertEqual(d["title"], title)
                self.assertEqual((d["points"], d["face"]), (8, "MS Sans Serif"))
                self.assertEqual(d["end"], len(self.templates[dialog_id]), "bytes after the last control")

    def test_controls_in_order(self):
        for dialog_id, (_title, _size, expected) in DIALOGS.items():
            controls = decode(self.templates[dialog_id])["controls"]
            self.assertEqual(len(controls), len(expected), f"dialog {dialog_id}")
            for n, (c, (cid, kind, text, x, y, cx, cy)) in enumerate(zip(controls, expected), 1):
                with self.subTest(dialog=dialog_id, row=n):
                    atom, style = KINDS[kind]
                    self.assertEqual(c["id"], cid)
                    self.assertEqual(c["class"], atom, "class must be the predefined atom, not a name")
                    self.assertEqual(hex(c["style"]), hex(style), kind)
                    self.assertEqual(c["exstyle"], 0)
                    self.assertEqual(c["rect"], (x, y, cx, cy))
                    self.assertEqual(c["text"], text)
                    self.assertEqual(c["creation"], 0, "no creation data")


def read_pe(path):
    pe = pefile.PE(path)
    templates, extra = {}, {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for rtype in directory.entries if directory else []:
        for name in rtype.directory.entries:
            for lang in name.directory.entries:
                key = (rtype.id or str(rtype.name), name.id or str(name.name), lang.id)
                if key[0] == RT_DIALOG and key[2] == LANG_EN_US and isinstance(key[1], int):
                    entry = lang.data.struct
                    templates[key[1]] = pe.get_data(entry.OffsetToData, entry.Size)
                else:
                    extra[key] = "unexpected resource"
    return templates, extra


def read_so(path):
    library = ctypes.CDLL(path)
    get = library.KaGetDialogTemplate
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_uint)]
    templates, extra = {}, {}
    for dialog_id in list(DIALOGS) + [0, 1, -1, 101, 201, 300, 12031, 65535 + 100]:
        size = ctypes.c_uint(12345)
        pointer = get(dialog_id, ctypes.byref(size))
        if dialog_id in DIALOGS:
            templates[dialog_id] = ctypes.string_at(pointer, size.value) if pointer else b""
        elif pointer is not None or size.value != 0:
            extra[dialog_id] = (pointer, size.value)
    if get(100, None) != get(100, ctypes.byref(ctypes.c_uint())):
        extra["null size pointer"] = "changes the result"
    return templates, extra


if __name__ == "__main__":
    mode, path = sys.argv[1:3]
    Templates.templates, Templates.extra = (read_pe if mode == "pe" else read_so)(path)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(Templates)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
