"""What custom analysis code may reach: the research functions of the modules it is given and the methods of
their data. Read both by the gate (to know the allowed names) and, as source, by the runner inside the sandbox
(to hand the code stand-ins of the modules that hold only those functions, and to seal pandas against method names
given as text). Imports nothing of the lab.
"""

import builtins
import functools
import math
import operator
import re
import statistics
import sys
import types

import numpy as np
import pandas as pd
from pandas.api.types import is_dict_like, is_list_like
from scipy import stats

# Names that read or write files, start processes, reach interpreter internals or evaluate text.
HIDDEN = frozenset({
    "load", "loads", "save", "savez", "savez_compressed", "savetxt", "loadtxt", "genfromtxt", "fromfile", "tofile",
    "memmap", "DataSource", "open", "ctypes", "ctypeslib", "f2py", "distutils", "system", "popen", "eval", "query",
    "to_csv", "to_parquet", "to_pickle", "to_hdf", "to_sql", "to_feather", "to_excel", "to_json", "to_html",
    "to_latex", "to_stata", "to_clipboard", "to_markdown", "to_xml", "to_orc", "read", "dump", "dumps",
    "f_globals", "gi_frame", "info", "show_config", "show_runtime", "get_include", "show_versions", "source",
    "ExcelFile", "ExcelWriter", "HDFStore", "set_printoptions", "lookfor", "plot", "style", "from_dlpack",
    "__array_namespace_info__", "fromregex", "to_gbq",
    # Readers of an array's raw bytes, which for objects are their addresses.
    "tobytes", "tostring", "hex", "from_bytes",
    # A bit generator's insides: its C state's capsule (which Generator takes from any object and which outlives
    # the bit generator), its addresses for cffi, its lock and its seed sequence.
    "capsule", "cffi", "lock", "seed_seq",
})

# pandas methods that, given a method name as text in place of a function, look that method up and call it.
DISPATCHERS = frozenset({"agg", "aggregate", "apply", "applymap", "transform", "pipe", "map"})
# Keywords of those methods that carry settings, never a function.
DISPATCH_SETTINGS = frozenset({"axis", "raw", "result_type", "args", "kwargs", "engine", "engine_kwargs", "na_action",
                               "by_row", "convert_dtype", "include_groups"})
# The running transforms among them, which give a value a row (a groupby's transform("cumsum")).
RUNNING_TRANSFORMS = frozenset({"cumsum", "cumprod", "cummax", "cummin", "rank", "shift", "diff", "pct_change"})
# The aggregations and running transforms pandas' agg, apply and transform may be given by name as text: each reads
# the data and looks up nothing else.
AGGREGATIONS = frozenset({"sum", "mean", "median", "min", "max", "first", "last", "std", "var", "count", "size",
                          "nunique", "prod"}) | RUNNING_TRANSFORMS
NAME_TAKERS = frozenset({"agg", "aggregate", "apply", "transform"})
# The engines pandas' window, groupby and apply methods may run the code's functions with: its own loops. Any other
# (numba) compiles the code's function into machine code without bounds checks, outside every stand-in.
ENGINES = (None, "cython", "python")
ENGINE_SETTINGS = ("engine", "engine_kwargs")
# pandas' writers: each takes a path.
WRITERS = frozenset(n for n in HIDDEN if n.startswith("to_"))

# The given modules with the submodules kept, by the name code imports them under.
SUBMODULES = {"numpy": ("linalg", "random", "fft")}
# The standard modules the code may import besides, by what each hands it.
STANDARD = ("itertools", "functools", "collections", "dataclasses")
# The module name of the code's own classes and functions (the runner's scope's __name__).
CUSTOM_MODULE = "custom"

SAFE_BUILTINS = (
    "abs", "all", "any", "bool", "chr", "complex", "dict", "divmod", "enumerate", "filter", "float", "format",
    "frozenset", "hasattr", "hash", "int", "isinstance", "iter", "len", "list", "map", "max", "min", "next", "ord", "pow",
    "print", "range", "repr", "reversed", "round", "set", "slice", "sorted", "str", "sum", "tuple", "zip",
    "super", "property", "staticmethod", "classmethod",
    "ArithmeticError", "AttributeError", "Exception", "FloatingPointError", "ImportError", "IndexError", "KeyError",
    "LookupError", "NameError", "OverflowError", "RuntimeError", "StopIteration", "TypeError", "ValueError", "ZeroDivisionError",
    "True", "False", "None",
)


def _public(module, names=None):
    names = getattr(module, "__all__", None) or dir(module) if names is None else names
    kept = {}
    missing = object()
    for name in names:
        if name.startswith("_") or name in HIDDEN or name.startswith("read_"):
            continue
        try:
            value = getattr(module, name, missing)
        except Exception:
            continue
        if value is missing or isinstance(value, types.ModuleType):
            continue
        kept[name] = value
    return kept


def _stand_in(name, members):
    space = types.SimpleNamespace(**members)
    space.__name__ = name
    return space


# numpy's array classes whose constructors lay an array over memory the caller hands them (a buffer) or walk
# it with the caller's strides, by name: their parameters in order, the buffer's third.
MEMORY_TAKERS = {
    "ndarray": ("shape", "dtype", "buffer", "offset", "strides", "order"),
    "recarray": ("shape", "dtype", "buf", "offset", "strides", "formats", "names", "titles", "byteorder", "aligned",
                 "order"),
}


def memory_dtype(kind: str, given: dict):
    """The dtype of the items of a `kind` array built with the parameters `given`, as its constructor makes it."""
    if kind == "recarray" and given.get("dtype") is None:
        return np.rec.format_parser(given.get("formats"), given.get("names"), given.get("titles"),
                                    given.get("aligned", False), given.get("byteorder")).dtype
    return np.dtype(given.get("dtype", float))


def memory_refusal(kind: str) -> str:
    return (f"np.{kind} over a buffer or with strides of its own is not available in custom code for items that "
            "hold objects: numpy would take the memory's bytes for objects.")


def holds_objects(buffer) -> bool:
    """Whether `buffer` lends its memory as object references (an array of objects, or a view of one): its bytes
    are the objects' addresses."""
    try:
        with memoryview(buffer) as view:
            form = view.format
    except (TypeError, ValueError, BufferError):
        return False
    return "O" in re.sub(r":[^:]*:", "", form)  # a record's field names stand between colons


def address_refusal(kind: str) -> str:
    return (f"np.{kind} over the memory of an array of objects is not available in custom code: its bytes are "
            "the objects' addresses.")


def _buffer_checked(real):
    """A stand-in of np.frombuffer that reads no array of objects as bytes."""
    def frombuffer(buffer, *args, **kwargs):
        if holds_objects(buffer):
            raise TypeError(address_refusal("frombuffer"))
        return real(buffer, *args, **kwargs)
    frombuffer.__doc__ = real.__doc__
    return frombuffer


class _StandIn(type):
    """The type of a stand-in array class: an array of the class it stands in for is an instance of it, so that
    isinstance and issubclass answer as they do for numpy's own."""
    def __instancecheck__(cls, value):
        real = vars(cls).get("_real")
        return isinstance(value, real) if real is not None else super().__instancecheck__(value)

    def __subclasscheck__(cls, kind):
        real = vars(cls).get("_real")
        return issubclass(kind, real) if real is not None else super().__subclasscheck__(kind)


def _memory_checked(real):
    """A stand-in of numpy's array class `real` (and of any subclass the code makes of it) that refuses items
    holding objects over memory the code supplies or walks with strides of its own: numpy reads whatever bytes are
    there as object addresses. The dtype is worked out once and handed on as it was checked."""
    kind = real.__name__
    params = MEMORY_TAKERS[kind]

    def construct(cls, *args, **kwargs):
        made = real if cls is stand_in else cls
        given = dict(zip(params, args))
        if len(args) > len(params) or given.keys() & kwargs.keys():
            return real.__new__(made, *args, **kwargs)  # numpy names the mistake
        given.update(kwargs)
        if holds_objects(given.get(params[2])):
            raise TypeError(address_refusal(kind))
        if given.get(params[2]) is None and given.get("strides") is None:
            return real.__new__(made, *args, **kwargs)
        try:
            dtype = memory_dtype(kind, given)
        except Exception:
            raise TypeError(memory_refusal(kind)) from None
        if dtype.hasobject:
            raise TypeError(memory_refusal(kind))
        given["dtype"] = dtype
        return real.__new__(made, **given)

    stand_in = _StandIn(kind, (real,), {"__new__": construct, "_real": real, "__module__": real.__module__,
                                        "__doc__": real.__doc__, "__qualname__": real.__qualname__})
    return stand_in


def _code_class(kind) -> bool:
    return isinstance(kind, type) and kind.__module__ == CUSTOM_MODULE


def _code_function(func) -> bool:
    return isinstance(func, types.FunctionType) and func.__code__.co_filename == CUSTOM_FILE


def _own_classes_only(module: str, real):
    """A stand-in of the class decorator `real` that works on the code's own classes only: on a class of the
    libraries' it would add methods that their compiled code then meets."""
    def decorate(cls=None, /, **settings):
        def apply(kind):
            if not _code_class(kind):
                raise TypeError(f"{module}.{real.__name__} is available in custom code only on the code's own classes")
            return real(kind, **settings)
        return apply if cls is None else apply(cls)
    decorate.__name__, decorate.__doc__ = real.__name__, real.__doc__
    return decorate


def _standard() -> dict:
    """Stand-ins of the standard modules the code may import besides the given ones, by import name: itertools
    whole, and of functools, collections and dataclasses what works on the code's own functions, classes and
    data. Left out or held: whatever names an attribute or a module by text (make_dataclass, namedtuple's
    module, update_wrapper's lists of attribute names) or changes a class of the libraries' (dataclass and
    total_ordering take the code's own classes, wraps the code's own functions)."""
    import collections
    import dataclasses
    import functools
    import itertools

    def wraps(wrapped):
        def decorate(wrapper):
            if not _code_function(wrapper):
                raise TypeError("functools.wraps is available in custom code only on the code's own functions")
            return functools.update_wrapper(wrapper, wrapped)
        return decorate
    wraps.__doc__ = functools.wraps.__doc__

    def namedtuple(typename, field_names, *, rename=False, defaults=None):
        # Its class is the code's own, as a class statement's would be.
        return collections.namedtuple(typename, field_names, rename=rename, defaults=defaults, module=CUSTOM_MODULE)
    namedtuple.__doc__ = collections.namedtuple.__doc__

    return {
        "itertools": _stand_in("itertools", _public(itertools, dir(itertools))),
        "functools": _stand_in("functools", {
            "reduce": functools.reduce, "partial": functools.partial, "lru_cache": functools.lru_cache,
            "cache": functools.cache, "cached_property": functools.cached_property,
            "cmp_to_key": functools.cmp_to_key,
            "total_ordering": _own_classes_only("functools", functools.total_ordering),
            "wraps": wraps}),
        "collections": _stand_in("collections", {
            "Counter": collections.Counter, "OrderedDict": collections.OrderedDict,
            "defaultdict": collections.defaultdict, "deque": collections.deque, "ChainMap": collections.ChainMap,
            "namedtuple": namedtuple}),
        "dataclasses": _stand_in("dataclasses", {
            "dataclass": _own_classes_only("dataclasses", dataclasses.dataclass), "field": dataclasses.field,
            "Field": dataclasses.Field, "fields": dataclasses.fields, "asdict": dataclasses.asdict,
            "astuple": dataclasses.astuple, "replace": dataclasses.replace, "is_dataclass": dataclasses.is_dataclass,
            "FrozenInstanceError": dataclasses.FrozenInstanceError, "InitVar": dataclasses.InitVar,
            "KW_ONLY": dataclasses.KW_ONLY, "MISSING": dataclasses.MISSING}),
    }


def modules():
    """Stand-ins of the given modules by import name: numpy, pandas, math, statistics, scipy, scipy.stats, and of
    the standard modules the code may import (STANDARD)."""
    numpy = _public(np)
    for kind in MEMORY_TAKERS:
        numpy[kind] = _memory_checked(getattr(np, kind))
    numpy["frombuffer"] = _buffer_checked(np.frombuffer)
    for sub in SUBMODULES["numpy"]:
        numpy[sub] = _stand_in("numpy." + sub, _public(getattr(np, sub)))
    scipy_stats = _stand_in("scipy.stats", _public(stats))
    return {
        "numpy": _stand_in("numpy", numpy),
        **{"numpy." + sub: numpy[sub] for sub in SUBMODULES["numpy"]},
        "pandas": _stand_in("pandas", _public(pd)),
        "math": _stand_in("math", _public(math, dir(math))),
        "statistics": _stand_in("statistics", _public(statistics, statistics.__all__)),
        "scipy": _stand_in("scipy", {"stats": scipy_stats}),
        "scipy.stats": scipy_stats,
        **_standard(),
    }


# The libraries' own helper modules, which their compiled code imports on first use, and the standard modules
# that compiled code imports (datetime's strftime imports time, its strptime _strptime; warnings).
LIBRARY_ROOTS = frozenset({"numpy", "pandas", "scipy", "pyarrow"})
LIBRARY_STANDARD = frozenset({"time", "_strptime", "warnings", "datetime", "locale", "calendar", "copyreg"})


def _libraries_import(name: str, fromlist) -> bool:
    """Whether this is compiled code importing a module of the libraries or one they need. C's PyImport_Import
    calls the running frame's __import__ (the code's, when the code called the compiled function) with a list
    for its names (an empty one, or __doc__ alone in older Pythons), then takes the module from sys.modules and
    hands the caller nothing of this answer; an import statement passes None or a tuple of names."""
    return type(fromlist) is list and fromlist in ([], ["__doc__"]) and \
        (name.split(".")[0] in LIBRARY_ROOTS or name in LIBRARY_STANDARD)


def importer(stand_ins):
    """An __import__ that answers the stand-ins to the code, the libraries' compiled code's own imports of their
    helper modules, and refuses every other module."""
    import importlib

    def load(name, globals=None, locals=None, fromlist=(), level=0):
        if not level and _libraries_import(name, fromlist):
            importlib.import_module(name)
            return None
        if level or name not in stand_ins:
            raise ImportError(f"import {name} is not available in custom code")
        if fromlist or "." not in name:
            return stand_ins[name]
        return stand_ins[name.split(".")[0]]
    return load


def _hashed_by_value(value, depth: int = 0) -> bool:
    """Whether hash(value) is made from what `value` holds: a number, a text, a date, a numpy number, a tuple or
    frozenset of such, an object of the code's own classes whose __hash__ the code wrote (it hashes through
    this check) or a dataclass of the code's of such fields. Every other object's hash is made from its address."""
    import dataclasses
    import datetime
    import decimal
    import fractions
    if depth > 100:
        return False
    kind = type(value)
    hashing = getattr(kind, "__hash__", None)
    if _code_function(hashing):
        return True
    if value is None or isinstance(value, (bool, int, float, complex, str, bytes, datetime.date, datetime.time,
                                           datetime.timedelta, fractions.Fraction, decimal.Decimal, pd.Period,
                                           type(pd.NaT), np.dtype)):
        return True
    if isinstance(value, np.generic):
        return value.dtype.kind in "biufcmMSU"
    if isinstance(value, (tuple, frozenset)) and hashing in (tuple.__hash__, frozenset.__hash__):
        return all(_hashed_by_value(item, depth + 1) for item in value)
    if _code_class(kind) and dataclasses.is_dataclass(value):
        return all(_hashed_by_value(getattr(value, f.name), depth + 1) for f in dataclasses.fields(value))
    return False


def _hash(value, /):
    if not _hashed_by_value(value):
        raise TypeError("hash() in custom code takes numbers, texts, dates and tuples or frozensets of them, and "
                        "objects of the code's own classes that define __hash__: another object's hash is made "
                        "from its address.")
    return hash(value)


# The libraries with compiled parts, which may trust what their objects' attributes and methods answer.
COMPILED_LIBRARIES = frozenset({"numpy", "pandas", "scipy"})
# What the classes that make up a class's own bookkeeping hold, never a meaning given by the code.
_CLASS_BOOKKEEPING = frozenset({"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__annotations__",
                                "__firstlineno__", "__static_attributes__", "__orig_bases__", "__classcell__",
                                "__type_params__"})
# The distributions' methods scipy asks a subclass to define (its density, distribution function and the like).
DISTRIBUTION_HOOKS = frozenset({"_pdf", "_logpdf", "_cdf", "_logcdf", "_sf", "_logsf", "_ppf", "_isf", "_rvs",
                                "_stats", "_munp", "_entropy", "_argcheck", "_pmf", "_logpmf"})


def _library_class(kind) -> bool:
    return kind.__module__.split(".")[0] in COMPILED_LIBRARIES


@functools.lru_cache(maxsize=1)
def subclassable() -> dict:
    """The classes of the libraries the code may make subclasses of, each with the names of theirs such a subclass
    may define anew: numpy's arrays (whose data its compiled code keeps in the array itself), the bit generators
    that make their own C state, gaussian_kde (scipy's own setters check what its objects hold) and the
    distributions (by the methods scipy asks for)."""
    random = np.random
    return {np.ndarray: frozenset(), np.recarray: frozenset(), stats.gaussian_kde: frozenset(),
            **{kind: frozenset() for kind in (random.MT19937, random.PCG64, random.PCG64DXSM, random.Philox,
                                              random.SFC64)},
            stats.rv_continuous: DISTRIBUTION_HOOKS, stats.rv_discrete: DISTRIBUTION_HOOKS}


@functools.lru_cache(maxsize=1)
def _instance_names() -> dict:
    """The attributes the objects of the subclassable classes that hold a dictionary set on themselves when made,
    by class: a class attribute of a subclass's by such a name (a property) would answer for the object's own."""
    return {stats.gaussian_kde: frozenset(vars(stats.gaussian_kde(np.arange(10.0)))),
            stats.rv_continuous: frozenset(vars(stats.norm)), stats.rv_discrete: frozenset(vars(stats.poisson))}


def subclass_refusal(kind: type) -> str | None:
    """The sentence refusing the code's class `kind` when it is a subclass of a library class outside subclassable()
    or gives one of that class's own names (its methods, properties and special methods, and the attributes its
    objects set on themselves) a meaning of the code's:
    the library's compiled parts trust what those answer (a kde's weights, a bit generator's C state). None when it
    holds."""
    own = [k for k in kind.__mro__ if _code_class(k)]
    library = [k for k in kind.__mro__ if _library_class(k)]
    if not library:
        return None
    allowed = subclassable()
    nearest = {base for k in own for base in k.__bases__ if _library_class(base)}
    for base in sorted(nearest, key=lambda k: k.__name__):
        if vars(base).get("_real", base) not in allowed:
            return (f"class {kind.__name__}: a subclass of {base.__module__.split('.')[0]}'s {base.__name__} is not "
                    "available in custom code, whose compiled parts trust what its attributes answer; hold one in an "
                    "attribute of a class of the code's own instead.")
    hooks = frozenset().union(*(allowed.get(vars(k).get("_real", k), frozenset()) for k in library))
    defined = {name for k in own for name in vars(k)} - _CLASS_BOOKKEEPING - hooks
    made = _instance_names()
    for name in sorted(defined):
        holder = next((k for k in library if name in vars(k) or name in made.get(vars(k).get("_real", k), ())), None)
        if holder is not None:
            return (f"class {kind.__name__} may not define {name} in custom code: {holder.__name__} has its own, which "
                    "its compiled parts trust; give the code's own another name.")
    return None


def _build_class(func, name, *bases, **settings):
    """The class statement's own work, for a class that is no subclass a library would trust (subclass_refusal)
    and takes no settings (a metaclass of a library's)."""
    if settings:
        raise TypeError(f"class {name}: a class of custom code takes no keywords ({', '.join(settings)})")
    made = builtins.__build_class__(func, name, *bases)
    refusal = subclass_refusal(made) if isinstance(made, type) else None
    if refusal:
        raise TypeError(refusal)
    return made


def safe_builtins(stand_ins):
    kept = {name: getattr(builtins, name) for name in SAFE_BUILTINS}
    kept["hash"] = _hash
    kept["__import__"] = importer(stand_ins)
    kept["__build_class__"] = _build_class
    return kept


def _kept_by_the_libraries(value) -> bool:
    """Whether `value` is of a type of Python's or of the given libraries, which answer for themselves what it
    holds; an object of a class of the code's (or a subclass it made of one of theirs) answers with the code's
    own methods, which may tell pandas another thing than they told the seal."""
    return type(value).__module__.split(".")[0] in ("builtins", "numpy", "pandas", "scipy", "statistics", "math")


def _one_shot(value) -> bool:
    """Whether `value` is an iterator of its own, used up by being read."""
    try:
        return iter(value) is value
    except TypeError:
        return False


def text_inside(func, method: str, top: bool = True, seen: frozenset = frozenset()) -> str | None:
    """What `func`, as the function argument of the pandas method `method`, gives pandas in a function's place:
    "text" when a method name given as text, "hidden" when a container whose items cannot be read without
    using them up or running the code's own methods, else None. Containers are told as pandas tells them: its
    dict-likes (dict, Series, DataFrame, any class with keys, item look-up and membership) hand over their values,
    its list-likes (list, tuple, set, ndarray, Index, an extension array, anything iterable but a text) their
    items. A (label, function) pair inside a list or given by keyword is a named aggregation: its label names the
    output, not a method; a pair given as the function itself is two functions. `map` looks a mapping's values
    up, never calls them. An object of a class of the code's own is "hidden" whatever it holds, where pandas
    would ask it what it is. The names of AGGREGATIONS are no method names to agg, apply and transform."""
    if isinstance(func, str):
        return None if method in NAME_TAKERS and func in AGGREGATIONS else "text"
    if not _kept_by_the_libraries(func):
        # pipe and map call what they are given, or look a mapping's values up, and read no names out of it.
        return None if method in ("pipe", "map", "applymap") else "hidden"
    if isinstance(func, np.ndarray) and func.ndim == 0:
        return text_inside(func.item(), method, top, seen)
    mapping = is_dict_like(func)
    if not mapping and not is_list_like(func):
        return None
    if mapping and method == "map":
        return None
    if _one_shot(func):
        return "hidden"  # read here, it would reach pandas empty
    if id(func) in seen:
        return None
    seen = seen | {id(func)}
    if isinstance(func, np.ndarray):
        if func.dtype.kind in "biufcmM":
            return None
        items = func.ravel().tolist()
    elif mapping:
        items = [value for _, value in func.items()] if hasattr(func, "items") else [func[k] for k in func.keys()]
    elif not top and isinstance(func, tuple) and len(func) == 2 and isinstance(func[0], str):
        items = [func[1]]
    else:
        items = list(func)
    found = None
    for item in items:
        found = text_inside(item, method, False, seen) or found
        if found == "text":
            break
    return found


def names_by_text(func, method: str, top: bool = True) -> str | None:
    """text_inside, with a container nested too deeply to read taken as hiding its items."""
    try:
        return text_inside(func, method, top)
    except RecursionError:
        return "hidden"


def engine_refusal(method: str, given: dict) -> str | None:
    """The sentence refusing a call of a pandas method that asks for an engine other than pandas' own loops (or
    settings for one), or None."""
    engine = given.get("engine")
    if (engine is None or type(engine) is str and engine in ENGINES) and given.get("engine_kwargs") is None:
        return None
    return (f".{method} runs the code's functions with pandas' own engine only in custom code: leave engine and "
            "engine_kwargs out (another engine compiles the function outside the sandbox's checks).")


def text_refusal(method: str) -> str:
    named = (f" (only the aggregations and running transforms {', '.join(sorted(AGGREGATIONS))} may be named as "
             f"text to {'/'.join(sorted(NAME_TAKERS))})") if method in NAME_TAKERS else ""
    return (f".{method} with a method name given as text is not available in custom code{named}; pass the "
            "function itself (np.mean, a def or a lambda).")


def dispatch_refusal(method: str, args: tuple, kwargs: dict) -> str | None:
    """The sentence refusing a call of a dispatching pandas method whose function is a method name given as text,
    or a container that may hide one (None when the call passes functions)."""
    func = args[0] if args else kwargs.get("func", kwargs.get("arg"))
    named = [] if func is not None or method not in ("agg", "aggregate") else \
        [value for key, value in kwargs.items() if key not in DISPATCH_SETTINGS]
    if method == "pipe" and isinstance(func, tuple) and len(func) == 2:
        func = func[0]  # (function, the keyword the data goes to)
    found = [names_by_text(func, method)] + [names_by_text(value, method, top=False) for value in named]
    if "text" in found:
        return text_refusal(method)
    if "hidden" in found:
        return (f".{method} with its functions in an iterator or in an object of a class of the code's own is not "
                "available in custom code; pass them as they are or in a list, tuple, set, dict, Series or array.")
    return None


CUSTOM_FILE = "<custom>"


def seal():
    """Inside the sandbox, before the code runs: pandas' dispatching methods refuse a method name given as text by
    the code, and pandas' eval, query and writers refuse whatever calls them, so that a name pandas looks up for
    itself (an aggregation's text, pivot_table's aggfunc) reaches none of them; no option names a module to
    import; no label answers for a special method; categoricals and MultiIndexes hold their codes (_seal_codes),
    bit generators their states (_seal_random), scipy's objects their attributes (_seal_scipy), groupby and window
    objects their groupers and what they were made over (_seal_groupings) and arrays their buffers
    (_seal_buffers)."""
    import functools as tools
    import inspect
    import sys
    from pandas._config import config
    from pandas.core import apply, base, generic, resample
    from pandas.core.groupby import groupby
    from pandas.core.window import rolling

    def refusing(name):
        def refused(*args, **kwargs):
            raise AttributeError(f"{name} is not available in custom code")
        refused.__name__ = name
        return refused

    def engine_settings(method):
        """The signature that places the engine settings among `method`'s arguments, when it takes any."""
        try:
            signature = inspect.signature(method)
        except (TypeError, ValueError):
            return None
        return signature if any(name in signature.parameters for name in ENGINE_SETTINGS) else None

    def checked(method, name, dispatching):
        settings = engine_settings(method)

        @tools.wraps(method)
        def call(*args, **kwargs):
            # Only the code's own calls: pandas passes its own texts (pivot_table's "mean") to these methods.
            if sys._getframe(1).f_code.co_filename == CUSTOM_FILE:
                refusal = dispatch_refusal(name, args[1:], kwargs) if dispatching else None
                if refusal is None and settings is not None:
                    try:
                        given = settings.bind(*args, **kwargs).arguments
                    except TypeError:
                        given = {}  # pandas names the mistake
                    refusal = engine_refusal(name, given)
                if refusal:
                    raise TypeError(refusal)
            return method(*args, **kwargs)
        return call

    def to_string(method):
        @tools.wraps(method)
        def call(self, buf=None, *args, **kwargs):
            if isinstance(buf, (str, bytes)) or hasattr(buf, "__fspath__"):
                raise TypeError("to_string into a file is not available in custom code")
            return method(self, buf, *args, **kwargs)
        return call

    def labels_only(method):
        # pandas answers a missing attribute with the column or item of that label; a label of special-method form
        # would answer numpy's questions (__array_interface__ lays an array over any address it is given).
        @tools.wraps(method)
        def call(self, name):
            if name.startswith("__"):
                raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")
            return method(self, name)
        return call

    look_up = apply.Apply._apply_str

    def by_name(self, obj, func, *args, **kwargs):
        # A name built at run time reaches this through pandas' own calls; none of pandas' names has an underscore
        # in front.
        if isinstance(func, str) and func.startswith("_"):
            raise AttributeError(f"{func} is not available in custom code")
        return look_up(self, obj, func, *args, **kwargs)
    apply.Apply._apply_str = by_name

    _seal_codes()
    _seal_groupings()
    _seal_random()
    _seal_buffers()
    _seal_scipy()

    # pandas imports the plotting backend by the name the option is set to.
    backend = config._registered_options["plotting.backend"]

    def default_backend(value):
        if value != backend.defval:
            raise ValueError("plotting.backend is not available in custom code")
    config._registered_options["plotting.backend"] = backend._replace(validator=default_backend)
    # Nor one that makes numba every window's and groupby's engine; and numba is not there to be imported by
    # anything in the sandbox, so that no engine can compile the code's functions.
    numba_option = config._registered_options["compute.use_numba"]

    def no_numba(value):
        if value:
            raise ValueError("compute.use_numba is not available in custom code")
    config._registered_options["compute.use_numba"] = numba_option._replace(validator=no_numba)
    for name in ("numba", "llvmlite"):
        if name not in sys.modules:
            sys.modules[name] = None  # type: ignore[assignment]  # how Python marks a module not there to import

    classes, stack = set(), [base.PandasObject, base.SelectionMixin, generic.NDFrame, groupby.BaseGroupBy,
                             rolling.BaseWindow, resample.Resampler]
    while stack:
        kind = stack.pop()
        if kind not in classes:
            classes.add(kind)
            stack.extend(kind.__subclasses__())
    for kind in classes:
        if kind.__module__.startswith("pandas.core.internals"):
            continue  # the block managers' apply takes method names by design and is never the code's to call
        for name, value in list(vars(kind).items()):
            if name in ("eval", "query") or name in WRITERS:
                setattr(kind, name, refusing(name))
            elif callable(value) and (name in DISPATCHERS or not name.startswith("_") and engine_settings(value)):
                setattr(kind, name, checked(value, name, name in DISPATCHERS))
            elif name == "to_string" and callable(value):
                setattr(kind, name, to_string(value))
            elif name == "__getattr__" and callable(value):
                setattr(kind, name, labels_only(value))


def codes_refusal(codes, size: int):
    """The sentence refusing codes that point outside `size` categories or level values (-1 is a missing one),
    or None when every code holds."""
    if len(codes) and (int(codes.max()) >= size or int(codes.min()) < -1):
        return f"codes must lie between -1 and {size - 1} (the number of categories or level values less one)"
    return None


def _seal_codes():
    """pandas reads a categorical's or a MultiIndex level's values at its codes without a bounds check: a code
    past the end reads whatever memory lies there, as numbers or as objects. Every categorical and MultiIndex is
    held to its codes' bounds however it is made (the unchecked from_codes, fastpath and verify_integrity flags
    included), and the codes it hands out are copies, so that no code can be written through them."""
    import functools as tools
    from pandas.core.arrays import categorical
    from pandas.core.indexes import multi
    from pandas.core.indexes.frozen import FrozenList

    kind, index = categorical.Categorical, multi.MultiIndex

    def check(codes, size):
        refusal = codes_refusal(codes, size)
        if refusal:
            raise ValueError(refusal)

    def check_index(made):
        if isinstance(made, index):
            for level, codes in zip(made._levels, made._codes):
                check(codes, len(level))
        return made

    real_from_codes = vars(kind)["from_codes"].__func__

    @tools.wraps(real_from_codes)
    def from_codes(cls, codes, categories=None, ordered=None, dtype=None, validate=True):
        return real_from_codes(cls, codes, categories, ordered, dtype, validate=True)
    kind.from_codes = classmethod(from_codes)

    real_init = kind.__init__

    @tools.wraps(real_init)
    def init(self, *args, **kwargs):
        real_init(self, *args, **kwargs)
        check(self._codes, len(self.dtype.categories))
    kind.__init__ = init

    def frozen_copy(codes):
        copied = codes.copy()
        copied.flags.writeable = False
        return copied
    kind.codes = property(lambda self: frozen_copy(self._codes), doc=vars(kind)["codes"].__doc__)
    real_view = kind.view

    # A view with a dtype is the codes themselves (an array, or a datetime array over them; a Series' and a
    # CategoricalIndex's view come here too): it is taken of a copy.
    @tools.wraps(real_view)
    def view(self, dtype=None):
        return real_view(self.copy(), dtype)
    kind.view = view
    index.codes = property(lambda self: FrozenList(frozen_copy(codes) for codes in self._codes),
                           doc=vars(index)["codes"].__doc__)

    real_new = index.__new__

    @tools.wraps(real_new)
    def new(cls, *args, **kwargs):
        return check_index(real_new(cls, *args, **kwargs))
    index.__new__ = new

    def checked_result(method):
        @tools.wraps(method)
        def call(self, *args, **kwargs):
            return check_index(method(self, *args, **kwargs))
        return call
    for name in ("set_codes", "set_levels"):
        setattr(index, name, checked_result(getattr(index, name)))


def _subclasses(*roots) -> set:
    found, stack = set(), list(roots)
    while stack:
        kind = stack.pop()
        if kind not in found:
            found.add(kind)
            stack.extend(kind.__subclasses__())
    return found


def _seal_groupings():
    """pandas' groupby, resample and window objects work their groups' codes, bins and time steps out of the object
    they are made over once, and their compiled loops trust them against that object after. The code sets or
    deletes no attribute of theirs, nor of the groupers inside them, which it is not handed; and each holds a copy of
    its object of its own (its values shared), which the code's growing the object later (setting with enlargement,
    an inplace drop) does not reach."""
    import functools as tools
    from pandas.core import generic, resample
    from pandas.core.groupby import groupby, grouper, ops
    from pandas.core.window import rolling

    made_over = _subclasses(groupby.BaseGroupBy, rolling.BaseWindow, resample.Resampler)
    inner = (ops.BaseGrouper, grouper.Grouping)

    guards: set = set()

    def guarded(real, hook):
        def check(self, name, *value):
            if _code_calls():
                raise AttributeError(f"{type(self).__name__}.{name} may not be set or deleted in custom code: pandas "
                                     "worked its groups or windows out when it was made; make a new one.")
            return real(self, name, *value)
        check.__name__ = hook
        guards.add(check)
        return check

    def not_inner(prop):
        def get(self):
            value = prop.__get__(self)
            # Not an AttributeError, which would send the look-up on to pandas' column by that name.
            if isinstance(value, inner) and _code_calls():
                raise TypeError(f"{type(self).__name__}'s grouper is not available in custom code: its codes are "
                                     "what pandas' compiled loops trust; use ngroup(), groups or indices.")
            return value
        return property(get, prop.fset, prop.fdel, prop.__doc__)

    def own_copy(init):
        @tools.wraps(init)
        def call(self, *args, **kwargs):
            if args and isinstance(args[0], generic.NDFrame):
                args = (args[0].copy(deep=False), *args[1:])
            elif isinstance(kwargs.get("obj"), generic.NDFrame):
                kwargs["obj"] = kwargs["obj"].copy(deep=False)
            init(self, *args, **kwargs)
        return call

    for kind in made_over | _subclasses(grouper.Grouper, *inner):
        for hook in ("__setattr__", "__delattr__"):
            real = getattr(kind, hook)
            if real not in guards:  # else it is the guard its base was given
                setattr(kind, hook, guarded(real, hook))
        for name, value in list(vars(kind).items()):
            if isinstance(value, property) and not name.startswith("_"):
                setattr(kind, name, not_inner(value))
        if kind in made_over and "__init__" in vars(kind):
            kind.__init__ = own_copy(vars(kind)["__init__"])


def _set_on_type(kind: type, name: str, value) -> None:
    """Sets an attribute of one of numpy's compiled classes, which Python holds immutable: in the class's own
    dictionary, after which the interpreter is told the class changed so that no cached look-up keeps the old."""
    import ctypes
    import gc
    (own,) = [d for d in gc.get_referents(kind.__dict__) if isinstance(d, dict)]
    own[name] = value
    ctypes.pythonapi.PyType_Modified(ctypes.py_object(kind))


def _code_calls() -> bool:
    """Whether the code itself asked for the attribute whose getter or setter calls this: the caller's frame, or the
    frame above an attribute look-up hook (recarray's __getattribute__) acting for it."""
    frame: types.FrameType | None = sys._getframe(2)
    while frame is not None and frame.f_code.co_name in ("__getattribute__", "__getattr__", "__setattr__"):
        frame = frame.f_back
    return frame is not None and frame.f_code.co_filename == CUSTOM_FILE


# The positions a bit generator's state sets inside its buffer, by kind, and the most each may be: numpy reads
# the buffer at them unchecked.
STATE_POSITIONS: dict[str, dict[tuple, int]] = {"MT19937": {("state", "pos"): 624}, "Philox": {("buffer_pos",): 4}}


def checked_state(new, current, kind: str, path: tuple = ()):
    """The state `new` given to a `kind` bit generator, held to the form of `current` (its own state): the same
    keys, arrays of the same shape and dtype, whole numbers of 0 or more, positions within their buffers. Made
    afresh from what was checked, so that numpy reads nothing else."""
    where = "state" + "".join(f"[{step!r}]" for step in path)
    if isinstance(current, dict):
        if not isinstance(new, dict):
            raise ValueError(f"{where} of a {kind} bit generator must be a dict like the one .state gives")
        missing = [key for key in current if key not in new]
        if missing:
            raise ValueError(f"{where} of a {kind} bit generator lacks {', '.join(map(repr, missing))}")
        return {key: checked_state(new[key], value, kind, path + (key,)) for key, value in current.items()}
    if isinstance(current, np.ndarray):
        try:
            made = np.array(new, dtype=current.dtype)
        except (TypeError, ValueError, OverflowError):
            made = None
        if made is None or made.shape != current.shape:
            raise ValueError(f"{where} of a {kind} bit generator must hold {current.size} numbers of {current.dtype}")
        return made
    if isinstance(current, str):
        if new != current:
            raise ValueError(f"{where} of a {kind} bit generator must be {current!r}")
        return current
    try:
        number = operator.index(new)
    except TypeError:
        raise ValueError(f"{where} of a {kind} bit generator must be a whole number") from None
    most = STATE_POSITIONS.get(kind, {}).get(path)
    if number < 0 or most is not None and number > most:
        raise ValueError(f"{where} of a {kind} bit generator must lie between 0 and "
                         f"{'any number' if most is None else most}")
    return number


def _seal_random():
    """numpy's bit generators (and so RandomState.set_state and np.random.set_state, which go through
    MT19937's) take only states of their own form, their positions within their buffers."""
    kinds, stack = [], list(np.random.BitGenerator.__subclasses__())
    while stack:
        kind = stack.pop()
        kinds.append(kind)
        stack.extend(kind.__subclasses__())
    for kind in kinds:
        real = vars(kind).get("state")
        if real is None:
            continue

        def set_state(self, value, real=real, kind=kind):
            real.__set__(self, checked_state(value, real.__get__(self), kind.__name__))
        _set_on_type(kind, "state", property(real.__get__, set_state, doc=real.__doc__))


def _seal_buffers():
    """An array's or numpy number's buffer (.data, a memoryview) is not handed to the code: a memoryview's text
    is its address."""
    for kind in (np.ndarray, np.generic):
        real = vars(kind)["data"]

        def data(self, real=real):
            if _code_calls():
                raise AttributeError(".data (an array's buffer) is not available in custom code: its text shows "
                                     "its address; use the array itself or np.frombuffer(array, dtype).")
            return real.__get__(self)
        _set_on_type(kind, "data", property(data, doc=real.__doc__))


# Attributes of scipy's objects the code may set: their setters check what they are given.
SCIPY_SETTABLE = frozenset({"random_state"})
# Where an object of the code's subclass of a scipy class keeps the names of the attributes the code gave it.
CODE_ATTRIBUTES = "_custom_attributes"


def _seal_scipy():
    """scipy's objects check what they are made with when they are made (gaussian_kde its dataset against its
    weights, a distribution its support) and their compiled code trusts their attributes after: the code sets
    none of them (but SCIPY_SETTABLE) nor deletes any. Held on every class of scipy's loaded, so on the code's
    subclasses of them too, whose objects may take attributes of the code's own (ones scipy did not set)."""
    immutable = 1 << 8  # Py_TPFLAGS_IMMUTABLETYPE

    def guarded(kind, hook):
        real = getattr(kind, hook)

        def check(self, name, *value):
            # An object of the code's own subclass may take attributes of its own, ones scipy did not set.
            if name in SCIPY_SETTABLE or not _code_calls():
                return real(self, name, *value)
            own = getattr(self, "__dict__", {}).get(CODE_ATTRIBUTES, ())
            mine = _code_class(type(self)) and (name in own or not hasattr(self, name))
            if not mine:
                raise AttributeError(f"{type(self).__name__}.{name} may not be set or deleted in custom code: "
                                     "scipy checks its objects' attributes when they are made; make a new one.")
            done = real(self, name, *value)
            if value and hasattr(self, "__dict__"):
                self.__dict__.setdefault(CODE_ATTRIBUTES, set()).add(name)
            return done
        check.__name__ = hook
        return check

    kinds = set()
    for name, module in list(sys.modules.items()):
        if module is None or not (name == "scipy" or name.startswith("scipy.")):
            continue
        for value in list(vars(module).values()):
            if isinstance(value, type) and value.__module__.startswith("scipy") and not value.__flags__ & immutable:
                kinds.add(value)
            elif type(value).__module__.startswith("scipy") and not type(value).__flags__ & immutable:
                kinds.add(type(value))
    for kind in kinds:
        for hook in ("__setattr__", "__delattr__"):
            try:
                setattr(kind, hook, guarded(kind, hook))
            except (TypeError, AttributeError):
                continue


def _lru_cached():
    import functools
    return functools.lru_cache(maxsize=None)(len)


def _data_types():
    frame = pd.DataFrame({"d": pd.to_datetime(["2020-01-01", "2020-01-02"]), "x": [1.0, 2.0], "s": ["a", "b"]})
    series = frame["x"]
    kinds = [pd.DataFrame, pd.Series, pd.Index, pd.DatetimeIndex, pd.RangeIndex, pd.MultiIndex, pd.Timestamp,
             pd.Timedelta, pd.Period, pd.Categorical, type(frame.groupby("s")), type(series.groupby(frame["s"])),
             type(series.rolling(2)), type(series.expanding()), type(series.ewm(span=2)), type(frame["s"].str),
             type(frame["d"].dt), type(frame.loc), type(frame.iloc), type(frame.at), type(frame.iat),
             np.ndarray, np.generic, np.float64, np.int64, np.bool_, np.dtype, np.ufunc, type(np.random.default_rng()),
             type(np.errstate()), stats.rv_continuous, stats.rv_discrete, type(stats.norm(0, 1)),
             type(stats.linregress([0, 1, 2], [0, 1, 3])), type(stats.ttest_1samp([0.0, 1.0, 2.0], 0)),
             type(stats.describe([0.0, 1.0, 2.0])), statistics.NormalDist, type(_lru_cached()),
             type(_lru_cached().cache_info()),
             dict, list, tuple, set, frozenset, str, int, float, complex, bool, range, slice, property]
    return kinds


def allowed_attributes():
    """Every attribute name custom code may use: the stand-ins' members and the data types' public members."""
    names = set()
    for space in modules().values():  # the submodules are there under their dotted names too
        for name, value in vars(space).items():
            if not name.startswith("_"):
                names.add(name)
                if isinstance(value, type):
                    names.update(_public(value, dir(value)))
    for kind in _data_types():
        names.update(_public(kind, dir(kind)))
    return frozenset(names)
