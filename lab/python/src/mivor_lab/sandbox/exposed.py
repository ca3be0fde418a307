"""What custom analysis code may reach: the research functions of the modules it is given and the methods of
their data. Read both by the gate (to know the allowed names) and, as source, by the runner inside the sandbox
(to hand the code stand-ins of the modules that hold only those functions, and to seal pandas against method names
given as text). Imports nothing of the lab.
"""

import builtins
import math
import re
import statistics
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
})

# pandas methods that, given a method name as text in place of a function, look that method up and call it.
DISPATCHERS = frozenset({"agg", "aggregate", "apply", "applymap", "transform", "pipe", "map"})
# Keywords of those methods that carry settings, never a function.
DISPATCH_SETTINGS = frozenset({"axis", "raw", "result_type", "args", "kwargs", "engine", "engine_kwargs", "na_action",
                               "by_row", "convert_dtype", "include_groups"})
# pandas' writers: each takes a path.
WRITERS = frozenset(n for n in HIDDEN if n.startswith("to_"))

# The given modules with the submodules kept, by the name code imports them under.
SUBMODULES = {"numpy": ("linalg", "random", "fft")}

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


def modules():
    """Stand-ins of the given modules by import name: numpy, pandas, math, statistics, scipy, scipy.stats."""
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


def safe_builtins(stand_ins):
    kept = {name: getattr(builtins, name) for name in SAFE_BUILTINS}
    kept["__import__"] = importer(stand_ins)
    kept["__build_class__"] = builtins.__build_class__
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
    would ask it what it is."""
    if isinstance(func, str):
        return "text"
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
        return (f".{method} with a method name given as text is not available in custom code; pass the function "
                "itself (np.mean, a def or a lambda).")
    if "hidden" in found:
        return (f".{method} with its functions in an iterator or in an object of a class of the code's own is not "
                "available in custom code; pass them as they are or in a list, tuple, set, dict, Series or array.")
    return None


CUSTOM_FILE = "<custom>"


def seal():
    """Inside the sandbox, before the code runs: pandas' dispatching methods refuse a method name given as text by
    the code, and pandas' eval, query and writers refuse whatever calls them, so that a name pandas looks up for
    itself (an aggregation's text, pivot_table's aggfunc) reaches none of them; no option names a module to
    import; no label answers for a special method."""
    import functools as tools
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

    def checked(method, name):
        @tools.wraps(method)
        def call(*args, **kwargs):
            # Only the code's own calls: pandas passes its own texts (pivot_table's "mean") to these methods.
            if sys._getframe(1).f_code.co_filename == CUSTOM_FILE:
                refusal = dispatch_refusal(name, args[1:], kwargs)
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

    # pandas imports the plotting backend by the name the option is set to.
    backend = config._registered_options["plotting.backend"]

    def default_backend(value):
        if value != backend.defval:
            raise ValueError("plotting.backend is not available in custom code")
    config._registered_options["plotting.backend"] = backend._replace(validator=default_backend)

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
            if name in DISPATCHERS and callable(value):
                setattr(kind, name, checked(value, name))
            elif name in ("eval", "query") or name in WRITERS:
                setattr(kind, name, refusing(name))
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
             type(stats.describe([0.0, 1.0, 2.0])), statistics.NormalDist,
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
