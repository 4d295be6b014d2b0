#!/usr/bin/python3
"""Turns the dialog templates of a compiled resource file (.res) into C++ byte arrays.

    embed_dialogs.py DIALOGS.res OUTPUT.cpp

The POSIX build has no resource section, so it carries the very bytes windres produced for the
Windows DLL; generating them from the same .res keeps the two from drifting apart.
"""
import struct
import sys

RT_DIALOG = 5
HEADER = "core/dialog_templates.h"


def read_id(data, offset):
    """A resource type or name: an ordinal (0xFFFF, n) or a NUL-terminated UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, offset)
    if first == 0xFFFF:
        (ordinal,) = struct.unpack_from("<H", data, offset + 2)
        return ordinal, offset + 4
    end = offset
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def resources(data):
    """Yields (type, name, language, bytes) for every entry of a .res file."""
    offset = 0
    while offset < len(data):
        data_size, header_size = struct.unpack_from("<II", data, offset)
        rtype, at = read_id(data, offset + 8)
        name, at = read_id(data, at)
        at = (at + 3) & ~3
        _data_version, _flags, language = struct.unpack_from("<IHH", data, at)
        start = offset + header_size
        yield rtype, name, language, data[start:start + data_size]
        offset = (start + data_size + 3) & ~3


def main(res_path, out_path):
    with open(res_path, "rb") as f:
        data = f.read()
    dialogs = [(name, body) for rtype, name, _lang, body in resources(data) if rtype == RT_DIALOG]
    if not dialogs or any(not isinstance(name, int) for name, _ in dialogs):
        sys.exit(f"{res_path}: expected dialog templates with numeric ids")

    lines = [f"// Generated from {res_path.rsplit('/', 1)[-1]} by embed_dialogs.py; do not edit.",
             f'#include "{HEADER}"', "", "namespace kavrel {", "namespace {", ""]
    for name, body in dialogs:
        lines.append(f"const unsigned char kDialog{name}[{len(body)}] = {{")
        for i in range(0, len(body), 16):
            lines.append("    " + ", ".join(f"0x{b:02x}" for b in body[i:i + 16]) + ",")
        lines.append("};")
        lines.append("")
    lines += ["}  // namespace", "", "const DialogTemplate kDialogTemplates[] = {"]
    lines += [f"    {{{name}, kDialog{name}, sizeof kDialog{name}}}," for name, _ in dialogs]
    lines += ["};", "",
              "const std::size_t kDialogTemplateCount = sizeof kDialogTemplates / sizeof kDialogTemplates[0];",
              "", "}  // namespace kavrel", ""]
    with open(out_path, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(*sys.argv[1:])
