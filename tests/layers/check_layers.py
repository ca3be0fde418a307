#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer or an inner header of another layer, a
library links one of a higher layer, a file declares into a namespace another layer owns, or a file outside
the folders that own a database holds SQL.

The layer order lives in src/layers.txt. Every folder under src/ that holds source files must belong to a
layer, so that a new subsystem is placed before anything can include it. A library's layer is that of the
folder of the CMakeLists.txt defining it (for src/CMakeLists.txt itself, of its first source). The line
`sql FOLDER…` names the folders whose files may hold SQL statements; anywhere else a string literal (or a
run of adjacent literals) that holds one is a problem. The line `tests FOLDER…` names folders of tests (from
the project root, beside src/) that hold no SQL of their own, since their fixtures plant and read rows through
the store: a literal there that holds a statement is a problem. The line `statement-tests FILE…` names the test
files among them whose subject is the store's own statements (the exact statements a list runs, the statement
cache): they may name statements to compare, but, like every test, write no rows by SQL.

Entrances: the headers directly in a layer's folder are the ones other layers include; a header in a subfolder
of it (one that is not a layer of its own) is inner, for the layer's own files only. The line `entrance PATH…`
opens a subfolder or a single header to every layer (a part others use piece by piece, like the async toolkit).

Namespaces: a namespace below `orvo`, read as a path (`orvo::lab::store` is lab/store), belongs to the layer of
the longest layer folder it starts with. A file may declare into its own layer's namespaces and into those of a
folder above its own (`orvo::lab` in lab/home, `orvo` anywhere); a namespace that starts with a folder of src/
that no layer holds whole (`orvo::chat`, which several layers share) belongs to none of them. A namespace that
names no folder (`orvo::log`) is free. Forward declarations of another namespace's types declare nothing.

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
# A type named without its body: `class App;`, `template <class T> struct Queue;`, `enum class Kind : int;`.
FORWARD = re.compile(r"(template\s*<[^;{}]*>\s*)?(class|struct|union|enum(\s+class|\s+struct)?)\s+\w+"
                     r"(\s*:\s*[\w:\s]+)?\s*;")
LEXEME_START = re.compile(r"//|/\*|[\"']")
NAMESPACE_OR_BRACE = re.compile(r"\b(?:inline\s+)?namespace\b\s*([A-Za-z_][\w:]*)?\s*(\{|=)|[{}]")
CMAKE_CALL = re.compile(r"\b(orvo_library|add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)")


class Layers:
    def __init__(self, text):
        self.rank = {}  # folder -> (position, layer name)
        self.allowed = set()
        self.entrances = []  # subfolders and headers open to every layer
        self.sql_homes = []
        self.tests = []  # folders of tests, from the project root, that hold no SQL
        self.statement_tests = set()  # test files of those folders whose subject is the store's statements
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
            if words[0] == "entrance":
                if len(words) < 2:
                    raise ValueError(f"line {number}: 'entrance' takes the subfolders or headers it opens")
                self.entrances += [word.rstrip("/") for word in words[1:]]
                continue
            if words[0] == "sql":
                if len(words) < 2:
                    raise ValueError(f"line {number}: 'sql' takes the folders that may hold SQL")
                self.sql_homes += words[1:]
                continue
            if words[0] == "tests":
                if len(words) < 2:
                    raise ValueError(f"line {number}: 'tests' takes the folders of tests that hold no SQL")
                self.tests += words[1:]
                continue
            if words[0] == "statement-tests":
                if len(words) < 2:
                    raise ValueError(f"line {number}: 'statement-tests' takes the test files that compare statements")
                self.statement_tests.update(words[1:])
                continue
            name, folders = words[0], words[1:] or words[:1]
            for folder in folders:
                if folder in self.rank:
                    raise ValueError(f"line {number}: folder {folder} is already in layer {self.rank[folder][1]}")
                self.rank[folder] = (position, name)
            position += 1

    def of(self, path):
        """The (position, name) of the layer holding a path relative to src/, or None."""
        folder = self.folder_of(path)
        return self.rank[folder] if folder is not None else None

    def folder_of(self, path):
        """The longest layer folder that holds a path relative to src/, or None."""
        parts = path.split("/")
        for length in range(len(parts) - 1, 0, -1):
            folder = "/".join(parts[:length])
            if folder in self.rank:
                return folder
        return None

    def is_inner(self, header):
        """Whether a header lies in a subfolder of its layer's folder that no `entrance` line opens."""
        folder = self.folder_of(header)
        if folder is None or header.rpartition("/")[0] == folder:
            return False
        return not any(header == open_path or header.startswith(open_path + "/") for open_path in self.entrances)

    def namespace_owner(self, name):
        """The layer folder a namespace below `orvo` belongs to, "" for one that names no folder of src/, or
        None for one in a folder of src/ that no layer holds whole."""
        parts = name.split("::")[1:]
        for length in range(len(parts), 0, -1):
            folder = "/".join(parts[:length])
            if folder in self.rank:
                return folder
        if parts and any(folder.split("/")[0] == parts[0] for folder in self.rank):
            return None
        return ""

    def holds_sql(self, path):
        """Whether a path relative to src/ lies in a folder that may hold SQL."""
        return any(path.startswith(home.rstrip("/") + "/") for home in self.sql_homes)


def lexemes(text):
    """(kind, start, end, body) of each comment, character literal and string literal, in order: kind is
    "comment", "char" or "string", body a string literal's text (raw ones too). A quote after a digit is a
    digit separator and is left alone."""
    i, length = 0, len(text)
    while i < length:
        found = LEXEME_START.search(text, i)
        if not found:
            return
        i = found.start()
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = length if end < 0 else end
            yield "comment", i, end, None
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = length if end < 0 else end + 2
            yield "comment", i, end, None
        elif c == "'" and not (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = i + 1
            while end < length and text[end] not in "'\n":
                end += 2 if text[end] == "\\" else 1
            end += 1
            yield "char", i, end, None
        elif c == '"':
            if re.search(r'(?:u8|[uUL])?R$', text[max(0, i - 3):i]):
                close = text.find("(", i)
                delimiter = text[i + 1:close]
                body_end = text.find(")" + delimiter + '"', close)
                body_end = length if body_end < 0 else body_end
                body, end = text[close + 1:body_end], body_end + len(delimiter) + 2
            else:
                end = i + 1
                while end < length and text[end] not in '"\n':
                    end += 2 if text[end] == "\\" else 1
                body, end = text[i + 1:end], end + 1
            yield "string", i, end, body
        else:
            i += 1
            continue
        i = end


def string_literals(text):
    """(line, text) of each run of adjacent C++ string literals, comments and character literals skipped."""
    runs = []
    current, start, last_end = None, 0, 0
    line, counted = 1, 0
    for kind, begin, end, body in lexemes(text):
        if kind != "string":
            continue
        line += text.count("\n", counted, begin)
        counted = begin
        if current is not None and not text[last_end:begin].strip():
            current += body
        else:
            if current is not None:
                runs.append((start, current))
            current, start = body, line
        last_end = end
    if current is not None:
        runs.append((start, current))
    return runs


def code_only(text):
    """The text with preprocessor lines, comments and literals blanked; line breaks are kept."""
    lines, directive = [], False
    for line in text.split("\n"):
        directive = directive or line.lstrip().startswith("#")
        lines.append("" if directive else line)
        directive = directive and line.endswith("\\")
    text = "\n".join(lines)
    out, position = [], 0
    for kind, begin, end, _ in lexemes(text):
        out.append(text[position:begin])
        out.append({"comment": "", "char": " 0 ", "string": ' "" '}[kind] + "\n" * text.count("\n", begin, end))
        position = end
    out.append(text[position:])
    return "".join(out)


def declared_namespaces(text):
    """(line, name) of each namespace block that declares something, in the order they open."""
    code = code_only(text)
    stack = []  # [name or None for any other brace, line, the block's own text]
    outermost = [None, 0, []]
    found = []

    def innermost():
        return next((entry for entry in reversed(stack) if entry[0] is not None), outermost)

    position = 0
    for match in NAMESPACE_OR_BRACE.finditer(code):
        owner = innermost()
        owner[2].append(code[position:match.start()])
        position = match.end()
        token = match.group(0)
        if token == "{":
            stack.append([None, 0, []])
            owner[2].append(token)
        elif token == "}":
            if not stack:
                continue
            entry = stack.pop()
            if entry[0] is None:
                innermost()[2].append(token)
            elif FORWARD.sub("", "".join(entry[2])).strip(" \t\n;"):
                found.append((entry[1], entry[0]))
        elif match.group(2) == "=":
            owner[2].append(token)  # a namespace alias declares a name in the namespace around it
        else:
            name = "::".join(part for part in (owner[0], match.group(1)) if part)
            stack.append([name, code.count("\n", 0, match.start()) + 1, []])
    return sorted(found)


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
    """The test files of the `tests` folders that hold SQL of their own (a statement test: that write rows)."""
    problems = []
    for folder in layers.tests:
        for file, relative in source_files(root / folder):
            compares = f"{folder}/{relative}" in layers.statement_tests
            for number, literal in string_literals(file.read_text(errors="replace")):
                if SQL_WRITE.search(literal):
                    problems.append(f"{folder}/{relative}:{number}: SQL that writes rows in a test; plant them "
                                    "through the store (lab/store/testing/planted.h)")
                elif not compares and SQL_STATEMENT.search(literal):
                    problems.append(f"{folder}/{relative}:{number}: SQL in a test; read rows through the store "
                                    "(lab/store/testing/reads.h)")
    return problems


def quoted_includes(src, layers):
    """(file path relative to src/, its layer, line number, header, the header's layer or None) of each quoted
    include of a file whose folder belongs to a layer."""
    for file, relative in source_files(src):
        own = layers.of(relative)
        if own is None:
            continue
        for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                yield relative, own, number, match.group(1), layers.of(match.group(1))


def check(src, layers):
    """The problems found, one text each."""
    problems = [f"src/{relative}: its folder belongs to no layer in layers.txt"
                for _, relative in source_files(src) if layers.of(relative) is None]
    for relative, own, number, header, target in quoted_includes(src, layers):
        # Paths of no layer are the folder's own (relative) headers or ones from outside src/.
        if target is None or target[0] <= own[0] or header in layers.allowed:
            continue
        problems.append(f"src/{relative}:{number}: {own[1]} includes {header} of the higher layer {target[1]}")
    return problems


def check_entrances(src, layers):
    """The includes of another layer's inner header."""
    problems = []
    for relative, own, number, header, target in quoted_includes(src, layers):
        if target is None or target[1] == own[1] or header in layers.allowed or not layers.is_inner(header):
            continue
        problems.append(f"src/{relative}:{number}: {own[1]} includes {header}, an inner header of "
                        f"{target[1]}; include a header directly in {layers.folder_of(header)}/")
    return problems


def check_namespaces(src, layers):
    """The namespace blocks that declare into a namespace the file's layer does not own."""
    problems = []
    for file, relative in source_files(src):
        folder = layers.folder_of(relative)
        if folder is None:
            continue
        for number, name in declared_namespaces(file.read_text(errors="replace")):
            if name.split("::")[0] != "orvo":
                continue
            owner = layers.namespace_owner(name)
            if owner == "" or owner == folder or (owner and folder.startswith(owner + "/")):
                continue
            whose = f"the layer {layers.rank[owner][1]}" if owner else "no layer"
            problems.append(f"src/{relative}:{number}: namespace {name} belongs to {whose}, "
                            f"not to {layers.rank[folder][1]}")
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
    names = check_entrances(src, layers) + check_namespaces(src, layers)
    sql = check_sql(src, layers) + check_test_sql(src.resolve().parent, layers)
    for problem in problems + names + sql:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or link(s) break the layer order of {layers_file}")
    if names:
        print(f"{len(names)} include(s) or namespace(s) reach into another layer of {layers_file}")
    if sql:
        print(f"{len(sql)} SQL statement(s) outside the folders the sql line of {layers_file} names, or in the "
              "folders its tests line names")
    return 1 if problems or names or sql else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
