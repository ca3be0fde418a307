"""What custom analysis code may reach: the research functions of the modules it is given and the methods of
their data. Read both by the gate (to know the allowed names) and, as source, by the runner inside the sandbox
(to hand the code stand-ins of the modules that hold only those functions). Imports nothing of the lab.
"""

import builtins
import math
import statistics
import types

import numpy as np
import pandas as pd
from scipy import stats

# Names that read or write files, start processes, reach interpreter internals or evaluate text.
HIDDEN = frozenset({
    "load", "loads", "save", "savez", "savez_compressed", "savetxt", "loadtxt", "genfromtxt", "fromfile", "tofile",
    "memmap", "DataSource", "open", "ctypes", "ctypeslib", "f2py", "distutils", "system", "popen", "eval", "query",
    "to_csv", "to_parquet", "to_pickle", "to_hdf", "to_sql", "to_feather", "to_excel", "to_json", "to_html",
    "to_latex", "to_stata", "to_clipboard", "to_markdown", "to_xml", "to_orc", "read", "dump", "dumps",
    "f_globals", "gi_frame", "info", "show_config", "show_runtime", "get_include", "show_versions", "source",
    "ExcelFile", "ExcelWriter", "HDFStore", "set_printoptions", "lookfor", "plot", "style", "from_dlpack",
    "__array_namespace_info__",
})

# The given modules with the submodules kept, by the name code imports them under.
SUBMODULES = {"numpy": ("linalg", "random", "fft")}

SAFE_BUILTINS = (
    "abs", "all", "any", "bool", "chr", "complex", "dict", "divmod", "enumerate", "filter", "float", "format",
    "frozenset", "hasattr", "hash", "int", "isinstance", "iter", "len", "list", "map", "max", "min", "next", "ord", "pow",
    "print", "range", "repr", "reversed", "round", "set", "slice", "sorted", "str", "sum", "tuple", "zip",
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


def modules():
    """Stand-ins of the given modules by import name: numpy, pandas, math, statistics, scipy, scipy.stats."""
    numpy = _public(np)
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


def importer(stand_ins):
    """An __import__ that answers the stand-ins and refuses every other module."""
    def load(name, globals=None, locals=None, fromlist=(), level=0):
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
             dict, list, tuple, set, frozenset, str, int, float, complex, bool, range, slice]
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
