#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer, or a library links one.

The layer order lives in src/layers.txt. Every folder under src/ that holds source files must belong to a
layer, so that a new subsystem is placed before anything can include it. A library's layer is that of the
folder of the CMakeLists.txt defining it (for src/CMakeLists.txt itself, of its first source).
Usage: check_layers.py SRC_DIR [LAYERS_FILE]
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
CMAKE_CALL = re.compile(r"\b(orvo_library|add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)")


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


def cmake_calls(src):
    """(CMakeLists path relative to src/, command, arguments) for each call that defines or links a target."""
    for file in sorted(src.rglob("CMakeLists.txt")):
        text = "\n".join(line.split("#", 1)[0] for line in file.read_text(errors="replace").splitlines())
        for match in CMAKE_CALL.finditer(text):
            yield file.relative_to(src).as_posix(), match.group(1), match.group(2).split()


def check_links(src, layers):
    """The links from a library to one of a higher layer."""
    homes = {}  # target -> (folder it belongs to, CMakeLists.txt)
    links = []  # (CMakeLists.txt, target, linked target)
    for cmake, command, args in cmake_calls(src):
        if not args or "$" in args[0]:
            continue
        name, rest = args[0], args[1:]
        if command == "target_link_libraries":
            links += [(cmake, name, dep) for dep in rest if dep.startswith("orvo_")]
            continue
        folder = cmake.rpartition("/")[0]
        if not folder:
            sources = [a for a in rest if "/" in a and not a.startswith("$")]
            folder = sources[0].rpartition("/")[0] if sources else ""
        homes[name] = (folder, cmake)
        if command == "orvo_library":
            links += [(cmake, name, dep) for dep in rest if dep.startswith("orvo_")]
    problems = []
    for cmake, name, dep in links:
        if name not in homes or dep not in homes or dep in layers.allowed:
            continue
        own, target = layers.of(homes[name][0] + "/x"), layers.of(homes[dep][0] + "/x")
        if own and target and target[0] > own[0]:
            problems.append(f"src/{cmake}: {name} ({own[1]}) links {dep} of the higher layer {target[1]}")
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
    problems = check(src, layers) + check_links(src, layers)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or link(s) break the layer order of {layers_file}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
