#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer, or a library links one, or when a file
outside the folders that own a database holds SQL.

The layer order lives in src/layers.txt. Every folder under src/ that holds source files must belong to a
layer, so that a new subsystem is placed before anything can include it. A library's layer is that of the
folder of the CMakeLists.txt defining it (for src/CMakeLists.txt itself, of its first source). The line
`sql FOLDER…` names the folders whose files may hold SQL statements; anywhere else a string literal (or a
run of adjacent literals) that holds one is a problem. The line `tests FOLDER…` names folders of tests (from
the project root, beside src/) that write no rows by SQL of their own: a literal there that inserts, changes
or deletes rows, or makes a table, is a problem, since their fixtures plant rows through the store.
Usage: check_layers.py SRC_DIR [LAYERS_FILE]
"""

import re
import sys
from pathlib import Path

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A statement as this code base writes them: upper-case keywords in their SQL shape (a SELECT starts the
# text or reaches a FROM), so that English in a message ("Select a mission", "update the settings", "the
# SELECT button") never matches.
SQL_STATEMENT = re.compile(
    r"(^\s*SELECT\s|\bSELECT\s+(DISTINCT\s+)?[\w*(].*?\bFROM\s+\w"
    r"|INSERT\s+(OR\s+[A-Z]+\s+)?INTO\s+\w"
    r"|REPLACE\s+INTO\s+\w"
    r"|UPDATE\s+(OR\s+[A-Z]+\s+)?\w+\s+SET\b"
    r"|DELETE\s+FROM\s+\w"
    r"|CREATE\s+(UNIQUE\s+|VIRTUAL\s+)?(TABLE|INDEX)\b"
    r"|ALTER\s+TABLE\s+\w"
    r"|PRAGMA\s+\w"
    r"|WITH\s+(RECURSIVE\s+)?\w+(\s*\([^)]*\))?\s+AS\s*\()", re.DOTALL)
# The statements that write: what a test plants goes through the store's planting writers instead.
# A table name may be a format field ("{}").
SQL_WRITE = re.compile(
    r"(INSERT\s+(OR\s+[A-Z]+\s+)?INTO\s+[\w{]"
    r"|REPLACE\s+INTO\s+[\w{]"
    r"|UPDATE\s+(OR\s+[A-Z]+\s+)?(\w+|\{\w*\})\s+SET\b"
    r"|DELETE\s+FROM\s+[\w{]"
    r"|CREATE\s+(UNIQUE\s+|VIRTUAL\s+)?(TABLE|INDEX)\b"
    r"|ALTER\s+TABLE\s+[\w{])")
CMAKE_CALL = re.compile(r"\b(orvo_library|add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)")


class Layers:
    def __init__(self, text):
        self.rank = {}  # folder -> (position, layer name)
        self.allowed = set()
        self.sql_homes = []
        self.tests = []  # folders of tests, from the project root, that write no SQL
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
            if words[0] == "sql":
                if len(words) < 2:
                    raise ValueError(f"line {number}: 'sql' takes the folders that may hold SQL")
                self.sql_homes += words[1:]
                continue
            if words[0] == "tests":
                if len(words) < 2:
                    raise ValueError(f"line {number}: 'tests' takes the folders of tests that write no SQL")
                self.tests += words[1:]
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


    def holds_sql(self, path):
        """Whether a path relative to src/ lies in a folder that may hold SQL."""
        return any(path.startswith(home.rstrip("/") + "/") for home in self.sql_homes)


def string_literals(text):
    """(line, text) of each run of adjacent C++ string literals, comments and character literals skipped."""
    runs = []
    i, line, length = 0, 1, len(text)
    current, start, last_end = None, 0, 0
    while i < length:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = length if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = length if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
        elif c == "'" and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            # A character literal (a digit separator follows a digit and is left alone).
            j = i + 1
            while j < length and text[j] not in "'\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == '"':
            raw = re.search(r'(?:u8|[uUL])?R$', text[max(0, i - 3):i])
            literal_line = line
            if raw:
                close = text.find("(", i)
                delimiter = text[i + 1:close]
                end = text.find(")" + delimiter + '"', close)
                end = length if end < 0 else end
                body, after = text[close + 1:end], end + len(delimiter) + 2
            else:
                j = i + 1
                while j < length and text[j] not in '"\n':
                    j += 2 if text[j] == "\\" else 1
                body, after = text[i + 1:j], j + 1
            line += text.count("\n", i, after)
            if current is not None and not text[last_end:i].strip():
                current += body
            else:
                if current is not None:
                    runs.append((start, current))
                current, start = body, literal_line
            last_end = i = after
        else:
            i += 1
    if current is not None:
        runs.append((start, current))
    return runs


def source_files(src):
    """(file, path relative to src/) of each source file, in path order."""
    for file in sorted(src.rglob("*")):
        if file.is_file() and file.suffix in SOURCE_SUFFIXES:
            yield file, file.relative_to(src).as_posix()


def check_sql(src, layers):
    """The files outside the SQL homes that hold an SQL statement, at the line its literal starts."""
    problems = []
    for file, relative in source_files(src):
        if layers.holds_sql(relative):
            continue
        for number, literal in string_literals(file.read_text(errors="replace")):
            if SQL_STATEMENT.search(literal):
                problems.append(f"src/{relative}:{number}: SQL outside the lab store")
    return problems


def check_test_sql(root, layers):
    """The test files of the `tests` folders that write rows by SQL of their own."""
    problems = []
    for folder in layers.tests:
        for file, relative in source_files(root / folder):
            for number, literal in string_literals(file.read_text(errors="replace")):
                if SQL_WRITE.search(literal):
                    problems.append(f"{folder}/{relative}:{number}: SQL that writes rows in a test; plant them "
                                    "through the store (lab/store/testing/planted.h)")
    return problems


def check(src, layers):
    """The problems found, one text each."""
    problems = []
    for file, relative in source_files(src):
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
    sql = check_sql(src, layers) + check_test_sql(src.resolve().parent, layers)
    for problem in problems + sql:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or link(s) break the layer order of {layers_file}")
    if sql:
        print(f"{len(sql)} SQL statement(s) outside the folders the sql line of {layers_file} names, or writing in "
              "the folders its tests line names")
    return 1 if problems or sql else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
