"""Custom analysis code, first step: the syntax-tree gate (the run under bubblewrap is bubblewrap.py).

The gate lets through only names and attributes on an allow-list: the names the runner hands the code, the safe
built-ins and the code's own names, the attributes of the research functions of numpy, pandas, math, statistics and
scipy.stats, of itertools, functools, collections and dataclasses as exposed.py holds them, and of their data types,
and those of the classes (and namedtuples) the code defines; no file readers or writers, no submodules besides
numpy's linalg, random and fft, nothing with a leading underscore but a namedtuple's own methods, no bit generator's
capsule, lock or seed sequence, no built-in it is not given bound to a name of the code's (an engine that compiled
the code would take it for the built-in), and no engine but pandas' own (numba compiles the code's functions
unchecked). Text never becomes an attribute: pandas' dispatching methods (agg, apply, transform, pipe, map and their
groupby, window and resample forms) take functions, not method names as text (agg, apply and transform take the names
of exposed.AGGREGATIONS, the running transforms among them); str.format only a text written in the code whose fields
are plain; and no text the gate can work out from the code's texts holds a double underscore. Memory is never read as
objects: an array laid over a buffer or walked with strides of the code's needs a written-out dtype without objects,
and no array's strides, shape or dtype are set nor is it resized in place (np.resize makes a copy): an array a
library alone holds passes numpy's reference check and would grow past what the library checked it against. Codes
stay within their categories or levels: no flag skips pandas' check of them, and no array's flags are set (a
library's read-only view made writable). No object's address is shown: an array's raw bytes (tobytes, its buffer as
text, bytes or a number) are not read. Code nested too deeply to check is refused with a sentence, not an internal
error. Inside the sandbox the code gets stand-ins of the modules that hold only those functions, built-ins without
open, eval, exec, getattr or type, and pandas sealed (exposed.seal): its dispatching methods refuse the code's texts
there too, in whatever container they come, its methods every engine but its own (numba is not there to import), and
its eval, query and writers refuse every caller, and every categorical and MultiIndex checks its codes and hands out
copies of them, views included; numpy's ndarray, recarray and frombuffer stand-ins refuse objects over memory and
read no array of objects as bytes; numpy's bit generators take only states of their own form; scipy's objects keep
the attributes they were made with, groupby and window objects theirs and the object they were made over, and the
code's classes subclass only the library classes that make their compiled state themselves, defining none of their
names anew; and neither hash() nor an array's buffer shows an address.
"""

import ast
import functools
import re
import string
import sys
from typing import Any, cast

from . import exposed

ALLOWED_IMPORTS = ("numpy", "pandas", "math", "statistics", "scipy.stats", *exposed.STANDARD)
# The names the runner hands the code besides the safe built-ins.
GIVEN_NAMES = frozenset({"np", "pd", "math", "statistics", "stats", "bars", "features", "arrays", "zones", "symbols",
                         "until", "result"})
# Deeper syntax trees are refused before the parser or the compiler runs out of stack.
MAX_DEPTH = 100
# The longest text the gate works out from the code's texts, and the widths it leaves to run time.
MAX_TEXT = 100_000
_WIDE = re.compile(r"\d{4,}")


# A namedtuple's own methods and fields, which the code may use though their names start with an underscore (its
# _replace is left out: pandas' categoricals have an internal method of that name).
NAMEDTUPLE_NAMES = frozenset({"_asdict", "_fields", "_make", "_field_defaults"})


# The special methods a class of the code's may define: Python's own protocols of construction, text, comparison,
# arithmetic, containers, calls and with-blocks. Others would let numpy or pandas ask the object for what it holds
# (__array_interface__ lays an array over any address, __getattr__ answers any name asked for).
ORDINARY_SPECIAL_METHODS = frozenset(f"__{name}__" for name in (
    "init", "repr", "str", "len", "iter", "next", "reversed", "contains", "getitem", "setitem", "delitem", "call",
    "eq", "ne", "lt", "le", "gt", "ge", "hash", "bool", "float", "int", "round", "enter", "exit", "neg", "pos",
    "abs", "add", "radd", "iadd", "sub", "rsub", "isub", "mul", "rmul", "imul", "truediv", "rtruediv", "itruediv",
    "floordiv", "rfloordiv", "mod", "rmod", "pow", "rpow", "matmul", "rmatmul", "post_init"))


# Built-ins the code may give a meaning of its own (everyday variable names, none of which reaches an attribute,
# code or a module), as it may the built-in exceptions' names; every other built-in it is not given it may not bind
# either, so that its name never stands for the built-in anywhere.
ORDINARY_BOUND_BUILTINS = frozenset({"id", "type", "input", "exit", "quit", "license", "credits", "copyright", "bin",
                                     "hex", "oct", "ascii", "callable", "issubclass", "bytes", "bytearray"})


class GateRefusal(Exception):
    pass


@functools.lru_cache(maxsize=1)
def _withheld_builtins() -> frozenset:
    import builtins
    exceptions = {name for name, value in vars(builtins).items()
                  if isinstance(value, type) and issubclass(value, BaseException)}
    return frozenset(dir(builtins)) - set(exposed.SAFE_BUILTINS) - ORDINARY_BOUND_BUILTINS - exceptions


def _engine_refusal(call: ast.Call) -> str | None:
    """pandas' own loops run the code's functions; any other engine (numba) compiles them unchecked."""
    for keyword in call.keywords:
        if keyword.arg in exposed.ENGINE_SETTINGS:
            value = keyword.value
            if not (isinstance(value, ast.Constant) and (value.value is None or keyword.arg == "engine" and
                                                         value.value in exposed.ENGINES)):
                return (f"Line {call.lineno}: {keyword.arg} may only be left out in custom code (or be None): "
                        "pandas' own engine runs the code's functions.")
    return None


def _import_allowed(name: str) -> bool:
    return name in ALLOWED_IMPORTS or \
        any(name.startswith(allowed + ".") for allowed in ALLOWED_IMPORTS if allowed not in exposed.STANDARD)


@functools.lru_cache(maxsize=1)
def _allowed_attributes() -> frozenset:
    return exposed.allowed_attributes()


def _too_deep(tree: ast.AST) -> bool:
    stack = [(tree, 1)]
    while stack:
        node, depth = stack.pop()
        if depth > MAX_DEPTH:
            return True
        stack.extend((child, depth + 1) for child in ast.iter_child_nodes(node))
    return False


def _bound_names(tree: ast.AST, assigned: bool = True, aliases: bool = True,
                 skip: frozenset | set = frozenset()) -> set:
    """Names the code binds itself: assignment and loop targets (unless not `assigned`), functions, classes,
    arguments and aliases (unless not `aliases`), but by the nodes in `skip` (by id)."""
    bound = set()
    for node in ast.walk(tree):
        if id(node) in skip:
            continue
        if isinstance(node, ast.Name) and isinstance(node.ctx, (ast.Store, ast.Del)):
            if assigned:
                bound.add(node.id)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, ast.alias) and aliases:
            bound.add((node.asname or node.name).split(".")[0])
        elif isinstance(node, ast.ExceptHandler) and node.name:
            bound.add(node.name)
        elif isinstance(node, (ast.MatchAs, ast.MatchStar)) and node.name:
            bound.add(node.name)
        elif isinstance(node, ast.MatchMapping) and node.rest:
            bound.add(node.rest)
    return bound


def _class_definitions(tree: ast.AST) -> set:
    """The nodes by which class bodies define their attributes (what _own_attributes reads), by id."""
    inside: set[int] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ClassDef):
            for statement in node.body:
                if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                    inside.add(id(statement))
                elif isinstance(statement, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
                    targets = statement.targets if isinstance(statement, ast.Assign) else [statement.target]
                    inside.update(id(name) for target in targets for name in ast.walk(target))
    return inside


def _numpy_names(tree: ast.AST) -> set:
    """Names that can hold nothing but numpy: the given np and the code's imports of numpy, each bound by nothing
    else."""
    numpy_aliases: set[str] = set()
    other: set[str] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                whole = alias.name == "numpy" or alias.asname is None and alias.name.startswith("numpy.")
                (numpy_aliases if whole else other).add((alias.asname or alias.name).split(".")[0])
        elif isinstance(node, ast.ImportFrom):
            other.update(alias.asname or alias.name for alias in node.names)
    return ({"np"} | numpy_aliases) - other - _bound_names(tree, aliases=False)


def _constant_texts(tree: ast.AST) -> dict:
    """Names the code binds once only, by an assignment at the top level, to a text the gate can work out."""
    counts: dict[str, int] = {}
    values: dict[str, Any] = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and isinstance(node.ctx, (ast.Store, ast.Del)):
            counts[node.id] = counts.get(node.id, 0) + 1
    # Names bound otherwise too (an argument, a function, an import) may hold anything.
    for name in _bound_names(tree, assigned=False):
        counts[name] = 2
    for statement in getattr(tree, "body", []):
        if isinstance(statement, ast.Assign) and len(statement.targets) == 1 and \
                isinstance(statement.targets[0], ast.Name):
            value = _text(statement.value, values)
            if value is not None and counts.get(statement.targets[0].id) == 1:
                values[statement.targets[0].id] = value
    return values


def _text(node: ast.AST, names: dict, depth: int = 0):
    """The text `node` makes when the gate can work it out from texts and numbers in the code, else None."""
    if depth > MAX_DEPTH:
        return None
    if isinstance(node, ast.Constant):
        value = node.value
        return value if isinstance(value, str) or type(value) is int and abs(value) < 10 ** 100 else None
    if isinstance(node, ast.Name):
        return names.get(node.id)
    if isinstance(node, ast.BinOp) and isinstance(node.op, (ast.Add, ast.Mult, ast.Mod)):
        left, right = _text(node.left, names, depth + 1), _text(node.right, names, depth + 1)
        if left is None or right is None or not (isinstance(left, str) or isinstance(right, str)):
            return None
        try:
            if isinstance(node.op, ast.Mult):
                text, count = (left, right) if isinstance(left, str) else (right, left)
                if not isinstance(count, int) or len(text) * count > MAX_TEXT:
                    return None
            elif isinstance(node.op, ast.Mod) and (not isinstance(left, str) or _WIDE.search(left)):
                return None
            value = {ast.Add: lambda: left + right, ast.Mult: lambda: left * right,
                     ast.Mod: lambda: left % right}[type(node.op)]()
        except (TypeError, ValueError, OverflowError):
            return None
        return value if isinstance(value, str) and len(value) <= MAX_TEXT else None
    if isinstance(node, ast.JoinedStr):
        parts = []
        for part in node.values:
            if isinstance(part, ast.FormattedValue):
                value = _text(part.value, names, depth + 1)
                spec = "" if part.format_spec is None else _text(part.format_spec, names, depth + 1)
                if value is None or not isinstance(spec, str) or _WIDE.search(spec):
                    return None
                value = {-1: lambda v: v, 115: str, 114: repr, 97: ascii}[part.conversion](value)
                try:
                    value = format(value, spec)
                except (TypeError, ValueError, OverflowError):
                    return None
            else:
                value = _text(part, names, depth + 1)
            if value is None:
                return None
            parts.append(str(value))
            if sum(map(len, parts)) > MAX_TEXT:
                return None
        return "".join(parts)
    if isinstance(node, ast.Call) and not node.keywords:
        func, args = node.func, node.args
        if isinstance(func, ast.Name) and func.id == "chr" and len(args) == 1:
            code = _text(args[0], names, depth + 1)
            return chr(code) if isinstance(code, int) and 0 <= code < 0x110000 else None
        if isinstance(func, ast.Name) and func.id == "str" and len(args) == 1:
            value = _text(args[0], names, depth + 1)
            return None if value is None else str(value)
        if isinstance(func, ast.Attribute) and func.attr in ("join", "format") and \
                isinstance(func.value, ast.Constant) and isinstance(func.value.value, str):
            items = args[0].elts if func.attr == "join" and len(args) == 1 and \
                isinstance(args[0], (ast.List, ast.Tuple)) else args if func.attr == "format" else None
            values = None if items is None else [_text(item, names, depth + 1) for item in items]
            if values is None or any(value is None for value in values):
                return None
            form = func.value.value
            if sum(len(str(value)) for value in values) * max(1, form.count("{")) + len(form) > MAX_TEXT or \
                    func.attr == "format" and (_WIDE.search(form) or _format_fields_refusal(func.value, "format")):
                return None
            try:
                return form.join(map(str, values)) if func.attr == "join" else form.format(*values)
            except (IndexError, KeyError, TypeError, ValueError, OverflowError):
                return None
    return None


# Calls that make a container of what they are given (its data: the first argument or the keyword named).
_BUILDERS = {"Series": "data", "DataFrame": "data", "Index": "data", "Categorical": "values", "array": "object",
             "asarray": "a", "asanyarray": "a", "list": None, "tuple": None, "set": None, "frozenset": None,
             "dict": None, "iter": None, "sorted": None, "reversed": None}


def _names_by_text(node: ast.AST, method: str, names: dict, top: bool = False) -> bool:
    """The gate's reading of exposed.text_inside over the code's own texts and containers: literal ones, those
    its calls build (a Series, an array, an Index, a dict(...)) and comprehensions."""
    value = _text(node, names)
    if isinstance(value, str):
        return not (method in exposed.NAME_TAKERS and value in exposed.AGGREGATIONS)
    if isinstance(node, ast.Starred):
        return _names_by_text(node.value, method, names)
    if isinstance(node, ast.Dict):
        return method != "map" and any(_names_by_text(value, method, names) for value in node.values)
    if not top and isinstance(node, ast.Tuple) and len(node.elts) == 2 and isinstance(_text(node.elts[0], names), str):
        return _names_by_text(node.elts[1], method, names)
    if isinstance(node, (ast.List, ast.Tuple, ast.Set)):
        return any(_names_by_text(item, method, names) for item in node.elts)
    if isinstance(node, (ast.ListComp, ast.SetComp, ast.GeneratorExp, ast.DictComp)):
        made = node.value if isinstance(node, ast.DictComp) else node.elt
        targets = {n.id for g in node.generators for n in ast.walk(g.target) if isinstance(n, ast.Name)}
        if isinstance(made, ast.Name) and made.id in targets:
            return any(_names_by_text(g.iter, method, names) for g in node.generators)
        return _names_by_text(made, method, names)
    if isinstance(node, ast.Call) and isinstance(node.func, (ast.Name, ast.Attribute)):
        callee = getattr(node.func, "attr", getattr(node.func, "id", None))
        if callee == "NamedAgg":
            parts = node.args[1:2] + [k.value for k in node.keywords if k.arg == "aggfunc"]
            return any(_names_by_text(part, method, names) for part in parts)
        if callee in _BUILDERS:
            if method == "map" and callee in ("Series", "DataFrame", "dict"):
                return False  # a mapping map looks its values up in
            keyword = _BUILDERS[callee]
            parts = node.args[:1] + [k.value for k in node.keywords if k.arg == keyword or
                                     (callee == "dict" and k.arg is not None)]
            return any(_names_by_text(part, method, names) for part in parts)
    return False


def _dispatch_by_text(call: ast.Call, names: dict) -> bool:
    method = cast(ast.Attribute, call.func).attr
    func = call.args[0] if call.args and not isinstance(call.args[0], ast.Starred) else \
        next((k.value for k in call.keywords if k.arg in ("func", "arg")), None)
    named = [k.value for k in call.keywords if k.arg not in exposed.DISPATCH_SETTINGS | {"func", "arg"}] \
        if func is None and method in ("agg", "aggregate") else []
    if method == "pipe" and isinstance(func, ast.Tuple) and len(func.elts) == 2:
        func = func.elts[0]
    return (func is not None and _names_by_text(func, method, names, top=True)) or \
        any(_names_by_text(value, method, names) for value in named)


def _written_dtype(node: ast.AST | None, names: dict, default):
    """The numpy dtype `node` writes out (a text, a numpy number type, a built-in number type or a literal
    record description), the default when there is no node, else None."""
    import numpy
    if node is None:
        return default
    value = _text(node, names)
    if value is None and isinstance(node, ast.Name) and node.id in ("float", "int", "bool", "complex"):
        value = {"float": float, "int": int, "bool": bool, "complex": complex}[node.id]
    elif value is None and isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) and \
            node.value.id in ("np", "numpy"):
        kind = getattr(numpy, node.attr, None)
        value = kind if isinstance(kind, type) and issubclass(kind, numpy.generic) else None
    elif value is None:
        try:
            value = ast.literal_eval(node)
        except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
            return None
    try:
        return None if value is None else numpy.dtype(value)
    except (TypeError, ValueError):
        return None


def _memory_refusal(call: ast.Call, names: dict) -> str | None:
    """An array laid over memory the code hands numpy (a buffer) or walked with strides of its own needs items
    whose dtype the code writes out and that hold no objects: numpy would read the memory's bytes as objects.
    Run time holds the same (exposed.MEMORY_TAKERS) for what the gate cannot see."""
    import numpy
    callee = getattr(call.func, "attr", getattr(call.func, "id", None))
    if callee not in exposed.MEMORY_TAKERS:
        return None
    params = exposed.MEMORY_TAKERS[callee]
    unpacked = any(isinstance(a, ast.Starred) for a in call.args) or any(k.arg is None for k in call.keywords)
    given = dict(zip(params, call.args)) | {k.arg: k.value for k in call.keywords if k.arg is not None}

    def supplied(name):
        value = given.get(name)
        return value is not None and not (isinstance(value, ast.Constant) and value.value is None)
    if not unpacked and not supplied(params[2]) and not supplied("strides"):
        return None
    if callee == "recarray" and not supplied("dtype"):
        formats = given.get("formats")
        try:
            dtype = numpy.rec.format_parser(ast.literal_eval(formats), None, None).dtype if formats else None
        except Exception:
            dtype = None
    else:
        dtype = _written_dtype(given.get("dtype"), names, numpy.dtype(float))
    if unpacked or dtype is None or dtype.hasobject:
        return (f"Line {call.lineno}: np.{callee} over a buffer or with strides of its own needs its dtype written "
                "out in the code (a text such as 'f8' or a numpy number type) and one that holds no objects: numpy "
                "would take the memory's bytes for objects.")
    return None


def _format_fields_refusal(receiver: ast.AST, attr: str, names: dict | None = None) -> str | None:
    """str.format and format_map turn field names into attribute and item look-ups; only a written-out text
    whose fields are plain positions or names may be formatted."""
    refusal = (f".{attr} is available only on a text written in the code whose fields are plain positions or "
               "names ({}, {0}, {name:.2f}); use an f-string for anything else.")
    form = receiver.value if isinstance(receiver, ast.Constant) else \
        (names or {}).get(receiver.id) if isinstance(receiver, ast.Name) else None
    if not isinstance(form, str):
        return refusal
    pending = [form]
    try:
        while pending:
            for _, field, spec, _ in string.Formatter().parse(pending.pop()):
                if field is not None and ("." in field or "[" in field):
                    return refusal
                if spec:
                    pending.append(spec)
    except ValueError:
        return refusal
    return None


_FLAGS_REFUSAL = ("An array's flags may not be set in custom code: a library's read-only view made writable would "
                  "let the code write where the library trusts what it wrote; copy the array instead.")

# Calls that take codes (positions in a categorical's categories or a MultiIndex's levels) and the flag that skips
# their bounds check, by name: (the flag's keyword, its place among the positional arguments).
_CODE_TAKERS = {"from_codes": ("validate", 4), "MultiIndex": ("verify_integrity", 7),
                "set_codes": ("verify_integrity", None), "set_levels": ("verify_integrity", None)}


def _literal(node: ast.AST | None, value) -> bool:
    return isinstance(node, ast.Constant) and node.value is value


def _codes_refusal(call: ast.Call) -> str | None:
    """pandas reads values at a categorical's or MultiIndex's codes without a bounds check where it is told they
    were checked: the code may not say so, nor make an array writable that a library handed out read-only."""
    callee = getattr(call.func, "attr", getattr(call.func, "id", None))
    keywords = {k.arg: k.value for k in call.keywords}
    if "fastpath" in keywords:
        return (f"Line {call.lineno}: fastpath is not available in custom code: pandas would take the values for "
                "codes unchecked; use pd.Categorical.from_codes.")
    if callee == "setflags":
        write = call.args[0] if call.args else keywords.get("write")
        if None in keywords or any(isinstance(a, ast.Starred) for a in call.args) or \
                write is not None and not (_literal(write, False) or _literal(write, None)):
            return f"Line {call.lineno}: {_FLAGS_REFUSAL}"
    if callee in _CODE_TAKERS:
        flag, place = _CODE_TAKERS[callee]
        given = keywords.get(flag, call.args[place] if place is not None and len(call.args) > place else None)
        if None in keywords or any(isinstance(a, ast.Starred) for a in call.args) or \
                given is not None and not _literal(given, True):
            return (f"Line {call.lineno}: {callee} checks its codes in custom code: {flag} may only be left out "
                    "(or be True), and its arguments must be written out.")
    return None


def _bytes_refusal(call: ast.Call) -> str | None:
    """A buffer's bytes made into text or bytes: for an array of objects, those are the objects' addresses."""
    callee = getattr(call.func, "attr", getattr(call.func, "id", None))
    if callee in ("str", "str_") and (len(call.args) > 1 or call.keywords) or \
            callee == "bytes_" and not all(isinstance(a, ast.Constant) for a in call.args):
        return (f"Line {call.lineno}: {callee} of a buffer's bytes is not available in custom code (for an array of "
                "objects they are the objects' addresses); use str(value) or .tolist().")
    return None


@functools.lru_cache(maxsize=1)
def _withheld_attributes() -> frozenset:
    """Public attribute names of what the code can reach that the gate keeps from it: a class the code defines
    may not give one of them a meaning, since the gate knows attributes by name only."""
    import math as math_module
    import statistics as statistics_module
    import numpy
    import pandas
    from scipy import stats as scipy_stats

    def generator():
        yield

    async def coroutine():
        pass

    async def async_generator():
        yield

    running = coroutine()
    running.close()
    try:
        raise ValueError
    except ValueError as error:
        trace = error.__traceback__
    objects = [numpy, numpy.linalg, numpy.random, numpy.fft, pandas, math_module, statistics_module, scipy_stats,
               generator(), running, async_generator(), sys._getframe(), generator.__code__, trace, generator, len,
               "".join, cast(tuple, (lambda: generator).__closure__)[0], memoryview(b""), type,
               numpy.random.default_rng().bit_generator, numpy.arange(1).flat, *exposed._data_types()]
    # And the modules that lead out wherever they are found.
    names = set(exposed.HIDDEN) | {"os", "sys", "builtins", "subprocess", "importlib", "inspect", "ctypes", "shutil",
                                   "pathlib", "socket", "io", "gc", "types", "operator", "functools", "codecs",
                                   "pickle", "marshal"}
    for item in objects:
        names.update(name for name in dir(item) if not name.startswith("_"))
    return frozenset(names - _allowed_attributes())


def _field_names(call: ast.Call) -> list:
    """The field names a namedtuple(...) call writes out ("a b", "a, b" or a list of texts)."""
    given = call.args[1] if len(call.args) > 1 else next((k.value for k in call.keywords if k.arg == "field_names"),
                                                          None)
    try:
        names = ast.literal_eval(given) if given is not None else None
    except (ValueError, TypeError, SyntaxError, MemoryError, RecursionError):
        return []
    if isinstance(names, str):
        names = names.replace(",", " ").split()
    return [name for name in names if isinstance(name, str)] if isinstance(names, (list, tuple)) else []


def _own_attributes(tree: ast.AST, bound: set) -> dict:
    """Attributes of the classes the code defines: their methods, what their bodies assign, what their methods
    assign on their first argument (self or cls) and what the code assigns on its own names (an instance's new
    attribute), each with the line that defines it."""
    own: dict[str, int] = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.ctx, ast.Store) and isinstance(node.value, ast.Name) \
                and node.value.id in bound - GIVEN_NAMES:
            own.setdefault(node.attr, node.lineno)
        if isinstance(node, ast.Call) and getattr(node.func, "attr", getattr(node.func, "id", None)) == "namedtuple":
            for field in _field_names(node):
                own.setdefault(field, node.lineno)
        if not isinstance(node, ast.ClassDef):
            continue
        for statement in node.body:
            if isinstance(statement, (ast.FunctionDef, ast.AsyncFunctionDef)):
                own.setdefault(statement.name, statement.lineno)
                arguments = statement.args.posonlyargs + statement.args.args
                if not arguments:
                    continue
                first = arguments[0].arg
                for inner in ast.walk(statement):
                    if isinstance(inner, ast.Attribute) and isinstance(inner.ctx, ast.Store) and \
                            isinstance(inner.value, ast.Name) and inner.value.id == first:
                        own.setdefault(inner.attr, inner.lineno)
            elif isinstance(statement, (ast.Assign, ast.AnnAssign, ast.AugAssign)):
                targets = statement.targets if isinstance(statement, ast.Assign) else [statement.target]
                for target in targets:
                    for name in ast.walk(target):
                        if isinstance(name, ast.Name):
                            own.setdefault(name.id, statement.lineno)
    return own


def check(code: str) -> None:
    """Raises GateRefusal with the reason when `code` may not run."""
    try:
        tree = ast.parse(code, mode="exec")
    except SyntaxError as error:
        raise GateRefusal(f"The code does not parse: {error.msg} (line {error.lineno}).") from None
    except (MemoryError, RecursionError):
        raise GateRefusal("The code nests too deeply to be checked; split it into simpler statements.") from None
    if _too_deep(tree):
        raise GateRefusal(f"The code nests more than {MAX_DEPTH} levels deep (long chains of attributes, calls or "
                          "operators); split it into simpler statements.")
    bound = _bound_names(tree)
    for name in sorted(_bound_names(tree, skip=_class_definitions(tree)) & _withheld_builtins()):
        raise GateRefusal(f"{name} is not available in custom code, nor may the code name something of its own "
                          f"{name}; choose another name.")
    known = GIVEN_NAMES | set(exposed.SAFE_BUILTINS) | bound
    own = {name: line for name, line in _own_attributes(tree, bound).items() if not name.startswith("_")}
    for name, line in sorted(own.items(), key=lambda item: item[1]):
        if name in _withheld_attributes():
            raise GateRefusal(f"Line {line}: a class of the code may not define .{name}, the name of something "
                              "custom code may not use; choose another name.")
    attributes = _allowed_attributes() | own.keys() | NAMEDTUPLE_NAMES
    texts = _constant_texts(tree)
    numpy_names = _numpy_names(tree)
    called = {id(node.func) for node in ast.walk(tree) if isinstance(node, ast.Call)}
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                if not _import_allowed(alias.name):
                    raise GateRefusal(f"import {alias.name} is not allowed (only {', '.join(ALLOWED_IMPORTS)}).")
        elif isinstance(node, ast.ImportFrom):
            module = node.module or ""
            if node.level or not (_import_allowed(module) or
                                  (module == "scipy" and all(a.name == "stats" for a in node.names))):
                raise GateRefusal(f"from {module or '.'} import … is not allowed (only {', '.join(ALLOWED_IMPORTS)}).")
            for alias in node.names:
                if alias.name == "*" or (alias.name not in attributes and alias.name != "stats"):
                    raise GateRefusal(f"from {module} import {alias.name} is not available in custom code.")
        elif isinstance(node, ast.Name):
            if node.id.startswith("__") or node.id not in known:
                raise GateRefusal(f"{node.id} is not available in custom code.")
        elif isinstance(node, ast.Attribute):
            if node.attr.startswith("_") and node.attr not in NAMEDTUPLE_NAMES or node.attr not in attributes:
                raise GateRefusal(f".{node.attr} is not available in custom code (only the research functions of "
                                  f"{', '.join(ALLOWED_IMPORTS)} and the methods of their data).")
            if node.attr in exposed.DISPATCHERS | {"resize", "setflags"} and id(node) not in called:
                raise GateRefusal(f".{node.attr} may only be called, not passed on as a value.")
            if isinstance(node.value, ast.Attribute) and node.value.attr == "flags" and \
                    not isinstance(node.ctx, ast.Load):
                raise GateRefusal(_FLAGS_REFUSAL)
            if node.attr == "strides" and not isinstance(node.ctx, ast.Load):
                raise GateRefusal("An array's strides may not be set in custom code: numpy would walk its memory "
                                  "as told, and read objects where there are none; slice or reshape it instead.")
            if node.attr in ("shape", "dtype") and not isinstance(node.ctx, ast.Load):
                raise GateRefusal(f"Line {node.lineno}: .{node.attr} may not be set in custom code: on an array a "
                                  "library holds (a Series' values, a fitted object's data) it would change the "
                                  "array's length under the library; use reshape, view or astype, which make a new "
                                  f"array (and give a class's own attribute another name than {node.attr}).")
            if node.attr in ("format", "format_map"):
                refusal = _format_fields_refusal(node.value, node.attr, texts)
                if refusal:
                    raise GateRefusal(refusal)
        elif isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute):
            if node.func.attr in exposed.DISPATCHERS and _dispatch_by_text(node, texts):
                raise GateRefusal(exposed.text_refusal(node.func.attr))
            if node.func.attr == "resize" and not (isinstance(node.func.value, ast.Name) and
                                                   node.func.value.id in numpy_names):
                raise GateRefusal(f"Line {node.lineno}: an array is not resized in place in custom code: numpy's "
                                  "reference check passes for an array that a library alone holds (a fitted "
                                  "object's data, a Series' values), which would then be longer than the rest of "
                                  "what the library checked it against; use np.resize(a, shape), np.pad or "
                                  "np.concatenate, which make a new array.")
            if node.func.attr == "to_string" and (node.args or any(k.arg in ("buf", None) for k in node.keywords)):
                raise GateRefusal(".to_string into a file is not available in custom code; call it without buf.")
        elif isinstance(node, ast.Subscript) and not isinstance(node.ctx, ast.Load) and \
                isinstance(node.value, ast.Attribute) and node.value.attr == "flags":
            raise GateRefusal(_FLAGS_REFUSAL)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and node.name.startswith("__") and \
                node.name not in ORDINARY_SPECIAL_METHODS:
            raise GateRefusal(f"Line {node.lineno}: a class of the code may not define {node.name} (only "
                              "__init__, __repr__, comparisons, arithmetic, __len__, __iter__, __getitem__, "
                              "__call__ and the like).")
        elif isinstance(node, (ast.Global, ast.Nonlocal)):
            raise GateRefusal("global and nonlocal are not allowed in custom code.")
        if isinstance(node, ast.Call):
            refusal = _memory_refusal(node, texts) or _codes_refusal(node) or _bytes_refusal(node) or \
                _engine_refusal(node)
            if refusal:
                raise GateRefusal(refusal)
        if isinstance(node, ast.expr) and not isinstance(node, ast.Name):
            value = _text(node, texts) if not isinstance(node, ast.Constant) else node.value
            if isinstance(value, bytes):
                value = value.decode("latin-1")
            if isinstance(value, str) and "__" in value:
                raise GateRefusal("Texts holding a double underscore are not allowed in custom code.")
