"""Files written whole and folders read back whole, to compare a tree before and after a run."""

import os


def write(path, text):
    """path holding text (bytes, or a str as UTF-8), its folders made as needed."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Every folder (None) and file (its bytes) below root, by path relative to root."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            tree[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            tree[os.path.relpath(os.path.join(folder, name), root)] = read(os.path.join(folder, name))
    return tree


def files_below(root):
    """Every file below root by relative path, with its bytes (the folders left out)."""
    return {name: data for name, data in snapshot(root).items() if data is not None}
