#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer.

The layer order lives in src/layers.txt. Every folder under src/ that holds source files must belong to a
layer, so that a new subsystem is placed before anything can include it.
Usage: check_layers.py SRC_DIR [LAYERS_FILE]
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Layers:
    def __init__(self, text):
        self.rank = {}  # folder -> (position, layer name)
        self.allowed = set()
        position = 0
        for number, line in enumerate(text.splitlines(), 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "allow":
                if len(words) != 2:
                    raise ValueError(f"line {number}: 'allow' takes one header path")
                self.allowed.add(words[1])
                continue
            name, folders = words[0], words[1:] or words[:1]
            for folder in folders:
                if folder in self.rank:
                    raise ValueError(f"line {number}: folder {folder} is already in layer {self.rank[folder][1]}")
                self.rank[folder] = (position, name)
            position += 1

    def of(self, path):
        """The (position, name) of the layer holding a path relative to src/, or None."""
        parts = path.split("/")
        for length in range(len(parts) - 1, 0, -1):
            found = self.rank.get("/".join(parts[:length]))
            if found:
                return found
        return None


def check(src, layers):
    """The problems found, one text each."""
    problems = []
    for file in sorted(src.rglob("*")):
        if not file.is_file() or file.suffix not in SOURCE_SUFFIXES:
            continue
        relative = file.relative_to(src).as_posix()
        own = layers.of(relative)
        if own is None:
            problems.append(f"src/{relative}: its folder belongs to no layer in layers.txt")
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            target = layers.of(header)
            # Paths of no layer are the folder's own (relative) headers or ones from outside src/.
            if target is None or target[0] <= own[0] or header in layers.allowed:
                continue
            problems.append(f"src/{relative}:{number}: {own[1]} includes {header} of the higher layer {target[1]}")
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    src = Path(argv[1])
    layers_file = Path(argv[2]) if len(argv) == 3 else src / "layers.txt"
    try:
        layers = Layers(layers_file.read_text())
    except (OSError, ValueError) as error:
        print(f"{layers_file}: {error}", file=sys.stderr)
        return 2
    problems = check(src, layers)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer order of {layers_file}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
