"""The method table's parameter schemas against the typed parameters the handlers are written against, and the
handlers' reads of their parameters against those."""

import ast
import json
import sys
import types
import typing
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

from mivor_lab.data import reads, sync  # noqa: E402
from mivor_lab.engine import analysis, audit, backtest, chart  # noqa: E402
from mivor_lab.protocol import methods, params  # noqa: E402

PACKAGE = Path(__file__).resolve().parents[1] / "src" / "mivor_lab"
SCALARS = {str: "string", bool: "boolean", int: "integer", float: "number", type(None): "null"}


def schema_of(annotation) -> dict:
    """The JSON Schema a parameter's annotation stands for, in the form the method table writes it."""
    if typing.is_typeddict(annotation):
        hints = typing.get_type_hints(annotation)
        out = {"type": "object"}
        required = [name for name in hints if name in annotation.__required_keys__]
        if required:
            out["required"] = required
        out["properties"] = {name: schema_of(hint) for name, hint in hints.items()}
        return out
    if annotation in SCALARS:
        return {"type": SCALARS[annotation]}
    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if origin is list:
        return {"type": "array", "items": schema_of(args[0])}
    if origin is dict:
        return {"type": "object"}
    if origin in (typing.Union, types.UnionType):
        choices = [schema_of(arg) for arg in args]
        merged: dict = {"type": [c["type"] for c in choices]}
        for choice in choices:
            merged.update({k: v for k, v in choice.items() if k != "type"})
        return merged
    raise AssertionError(f"no schema for {annotation!r}")


def undeclared_reads(source: str) -> list[str]:
    """Keys that functions read from a `params` argument typed with one of the methods' parameters, and that those
    do not declare: `params.get("key")`, `params["key"]` and helpers called as `helper(params, "key", ...)`."""
    typed = {cls.__name__: cls for cls in params.PARAMS.values()}
    out = []
    for function in ast.walk(ast.parse(source)):
        if not isinstance(function, (ast.FunctionDef, ast.AsyncFunctionDef)):
            continue
        hint = next((a.annotation for a in function.args.args if a.arg == "params"), None)
        if not isinstance(hint, ast.Name) or hint.id not in typed:
            continue
        declared = set(typing.get_type_hints(typed[hint.id]))
        for node in ast.walk(function):
            key = None
            if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == "get" \
                    and isinstance(node.func.value, ast.Name) and node.func.value.id == "params" and node.args:
                key = node.args[0]
            elif isinstance(node, ast.Subscript) and isinstance(node.value, ast.Name) and node.value.id == "params":
                key = node.slice
            elif isinstance(node, ast.Call) and len(node.args) > 1 and isinstance(node.args[0], ast.Name) \
                    and node.args[0].id == "params":
                key = node.args[1]
            if isinstance(key, ast.Constant) and isinstance(key.value, str) and key.value not in declared:
                out.append(f"{function.name} reads {key.value}, which {hint.id} does not declare")
    return out


class ParameterSchemas(unittest.TestCase):
    def test_every_method_has_its_typed_parameters_and_the_schema_they_stand_for(self):
        table = {entry["name"]: entry for entry in methods.read_table()}
        self.assertEqual(set(table), set(params.PARAMS))
        for name, entry in table.items():
            with self.subTest(method=name):
                self.assertEqual(entry.get("params"), schema_of(params.PARAMS[name]))

    def test_a_drift_between_the_table_and_the_types_is_found(self):
        entry = next(e for e in methods.read_table() if e["name"] == "data.bars")
        drifted = json.loads(json.dumps(entry["params"]))
        drifted["properties"]["maxRows"] = {"type": "integer"}
        self.assertNotEqual(drifted, schema_of(params.BarsParams))
        renamed = json.loads(json.dumps(entry["params"]))
        renamed["properties"]["startDate"] = renamed["properties"].pop("start")
        self.assertNotEqual(renamed, schema_of(params.BarsParams))
        optional = json.loads(json.dumps(entry["params"]))
        del optional["required"]
        self.assertNotEqual(optional, schema_of(params.BarsParams))

    def test_each_handler_reads_its_methods_typed_parameters(self):
        handlers = {"data.sync": sync.run, "data.bars": reads.bars, "data.cot": reads.cot, "data.fred": reads.fred,
                    "data.sec": reads.sec, "analysis.run": analysis.run, "analysis.custom": analysis.custom,
                    "backtest.run": backtest.run, "audit.run": audit.run, "backtest.trade_chart": chart.trade_chart}
        for name, handler in handlers.items():
            with self.subTest(method=name):
                self.assertIs(typing.get_type_hints(handler)["params"], params.PARAMS[name])

    def test_the_handlers_read_only_keys_their_parameters_declare(self):
        for path in sorted(PACKAGE.rglob("*.py")):
            with self.subTest(module=str(path.relative_to(PACKAGE))):
                self.assertEqual(undeclared_reads(path.read_text(encoding="utf-8")), [])
        planted = ("def bars(params: BarsParams):\n    return params.get('maxrows'), params['symbol']\n"
                   "def fred(params: FredParams):\n    return _date(params, 'asof'), params['series']\n"
                   "def other(params: dict):\n    return params.get('anything')\n")
        self.assertEqual(undeclared_reads(planted), ["bars reads maxrows, which BarsParams does not declare",
                                                     "fred reads asof, which FredParams does not declare"])


if __name__ == "__main__":
    unittest.main()
