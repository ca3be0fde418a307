"""The research package's methods over synthetic bars in a temporary lab home."""

import errno
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

from mivor_lab import sandbox  # noqa: E402
from mivor_lab.data import datasets  # noqa: E402
from mivor_lab.engine import analysis, audit, backtest, chart, report, simulate, strategy  # noqa: E402
from mivor_lab.protocol.errors import WorkerError  # noqa: E402
from mivor_lab.sandbox import bubblewrap, gate, limits, syscalls  # noqa: E402

# The real modules and built-ins: what the sandbox holds when the gate and the stand-ins fail.
sys.path.insert(0, str(Path(__file__).resolve().parent))
from full_python import REAL_MODULES  # noqa: E402

SPEC = {"schema": "mivor.strategy/1", "name": "breakout", "universe": {"symbols": ["aaa", "BBB", "CCC"]},
        "entry": {"feature": "close", "op": ">", "value": {"feature": "high_20"}},
        "filters": [{"feature": "rsi_14", "op": "<", "value": 80}],
        "exit": {"maxBars": 15, "targetR": 2}}
HOLDOUT = "2006-01-02"
# The lab tools as the core lists them to the agents.
GOLDEN_TOOLS = Path(__file__).resolve().parents[3] / "tests" / "lab" / "golden" / "lab_tools.json"
ZONE_SPEC = {**SPEC, "name": "breakout from zones", "zones": {"atr_period": 14}}


class LabHome(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="mivor-lab-test-"))
        patcher = mock.patch.dict(os.environ, {"MIVOR_LAB_HOME": str(self.home)})
        patcher.start()
        self.addCleanup(patcher.stop)
        self.addCleanup(shutil.rmtree, self.home, True)
        for i, s in enumerate(("AAA", "BBB", "CCC")):
            datasets.write_bars(s, datasets.synthetic_bars(s, years=8, seed=i + 1), "synthetic")


class WorkerMethods(unittest.TestCase):
    def test_serves_the_research_methods_over_json_lines(self):
        import io
        from mivor_lab import worker
        requests = [{"id": "1", "method": "features.list", "params": {}},
                    {"id": "2", "method": "strategy.validate", "params": {"spec": SPEC}},
                    {"id": "3", "method": "backtest.run", "params": {"spec": SPEC}}]
        out = io.StringIO()
        with mock.patch.object(sys, "stdout", out):
            worker.serve(io.StringIO("".join(json.dumps(r) + "\n" for r in requests)))
        lines = [json.loads(line) for line in out.getvalue().splitlines()]
        self.assertTrue(lines[0]["ready"])
        self.assertEqual(set(lines[1]["result"]), {"features", "studies", "detectors"})
        self.assertTrue(lines[2]["result"]["ok"])
        self.assertEqual(lines[3]["error"]["code"], "bad_request")

    def test_the_method_table_and_the_handlers_agree(self):
        from mivor_lab import worker
        self.assertEqual(set(worker.KNOWN_METHODS), set(worker.HANDLERS))
        self.assertIn("backtest.run", worker.KNOWN_METHODS)
        handlers = dict(worker.HANDLERS)
        cases = [("a method without a handler", worker.KNOWN_METHODS + ("backtest.sweep",), handlers,
                  "without a handler ['backtest.sweep']"),
                 ("a handler not in the table", worker.KNOWN_METHODS, {**handlers, "extra.thing": None},
                  "not in methods.json ['extra.thing']")]
        for label, known, served, text in cases:
            with self.subTest(label), self.assertRaises(RuntimeError) as raised:
                worker.check_handlers(known, served)
            self.assertIn(text, str(raised.exception))

    def test_a_method_outside_the_table_is_unknown(self):
        from mivor_lab import worker
        with self.assertRaises(WorkerError) as raised:
            worker.handle({"id": "1", "method": "backtest.sweep", "params": {}})
        self.assertEqual((raised.exception.code, raised.exception.message),
                         ("bad_request", "Unknown method backtest.sweep."))


class StrategySpecs(unittest.TestCase):
    def test_normalises_and_hashes_the_same_spec_the_same_way(self):
        a = strategy.validate(SPEC)
        b = strategy.validate(json.loads(json.dumps(dict(reversed(list(SPEC.items()))))))
        self.assertTrue(a["ok"], a["errors"])
        self.assertEqual(a["specHash"], b["specHash"])
        self.assertEqual(a["normalized"]["universe"]["symbols"], ["AAA", "BBB", "CCC"])
        self.assertEqual(a["normalized"]["risk"], {"riskPerTrade": 0.01, "stopAtr": 2.0})
        changed = strategy.validate({**SPEC, "exit": {"maxBars": 16, "targetR": 2}})
        self.assertNotEqual(changed["specHash"], a["specHash"])

    def test_names_every_fault(self):
        cases = [
            ({**SPEC, "schema": "other"}, "schema must be"),
            ({**SPEC, "extra": 1}, "Unknown key extra"),
            ({**SPEC, "universe": {"symbols": []}}, "universe.symbols must list"),
            ({**SPEC, "entry": {"feature": "magic_3", "op": ">", "value": 1}}, "entry.feature \"magic_3\""),
            ({**SPEC, "entry": {"feature": "close", "op": "=", "value": 1}}, "entry.op must be"),
            ({**SPEC, "risk": {"riskPerTrade": 0.5}}, "risk.riskPerTrade must be above 0"),
            ({**SPEC, "exit": {"maxBars": 2.5}}, "exit.maxBars must be a whole number"),
            ("not an object", "must be a JSON object"),
        ]
        for spec, text in cases:
            result = strategy.validate(spec)
            self.assertFalse(result["ok"], spec)
            self.assertTrue(any(text in e for e in result["errors"]), (text, result["errors"]))


class Backtests(LabHome):
    def run_backtest(self, **plan):
        return backtest.run({"backtestId": "BT-0001", "strategyVersionId": "STV-0001", "spec": SPEC,
                             "plan": {"mode": "research", "holdoutStart": HOLDOUT, **plan},
                             "trials": {"family": "M-1", "n": 4, "sharpes": [0.4, 0.9]}})

    def test_array_exits_match_the_bar_by_bar_reference(self):
        for bias in ("long", "short", "both"):
            spec = strategy.validate({**SPEC, "bias": bias})["normalized"]
            for symbol in ("AAA", "BBB", "CCC"):
                x = simulate.prepare(symbol, datasets.load_bars(symbol), spec)
                fast = simulate.simulate_symbol(x, spec, 1.5)
                self.assertGreater(len(fast), 5)
                self.assertEqual(fast, simulate.simulate_symbol_loop(x, spec, 1.5), (bias, symbol))

    def test_a_research_run_reads_no_bar_from_the_holdout_start_on(self):
        seen = []
        real = datasets.load_bars

        def watched(symbol, until=None, root=None):
            frame = real(symbol, until=until, root=root)
            seen.append(frame["date"].max())
            return frame

        with mock.patch.object(datasets, "load_bars", watched):
            reply = self.run_backtest(monteCarlo={"enabled": True, "n": 100}, walkForward={"enabled": True})
        self.assertTrue(seen and max(seen) < HOLDOUT)
        doc = json.loads((self.home / "artifacts" / "BT-0001" / "results.json").read_text())
        self.assertEqual((self.home / "artifacts" / "BT-0001").stat().st_mode & 0o777, 0o700)
        self.assertEqual(len(doc), 28)
        self.assertLess(doc["period"]["end"], HOLDOUT)
        self.assertTrue(all(t["exitDate"] < HOLDOUT for t in doc["trades"]))
        self.assertEqual(set(doc["segments"]), {"full", "in_sample", "validation", "out_of_sample"})
        self.assertEqual(reply["headline"], doc["segments"]["full"])
        self.assertEqual(doc["stats"]["nTrials"], 5)
        self.assertEqual(doc["monteCarlo"]["n"], 100)
        self.assertTrue(doc["walkForward"])
        self.assertTrue(all(f["testEnd"] < HOLDOUT for f in doc["walkForward"]))

    def test_refusals_before_running(self):
        with self.assertRaises(WorkerError) as caught:
            backtest.run({"backtestId": "BT-0002", "spec": {**SPEC, "universe": {"symbols": ["ZZZ"]}},
                          "plan": {"mode": "research"}})
        self.assertEqual(caught.exception.code, "bad_request")
        with self.assertRaises(WorkerError):
            backtest.run({"backtestId": "BT-0002", "spec": SPEC, "plan": {"mode": "final_holdout"}})


class TradeCharts(LabHome):
    def setUp(self):
        super().setUp()
        backtest.run({"backtestId": "BT-0004", "spec": ZONE_SPEC,
                      "plan": {"mode": "research", "holdoutStart": HOLDOUT}})
        self.folder = self.home / "artifacts" / "BT-0004"
        self.doc = json.loads((self.folder / "results.json").read_text())

    def chart(self, trade_id, pad=40, folder=None):
        return chart.trade_chart({"artifactDir": str(folder or self.folder), "padBars": pad, "tradeId": trade_id})

    def test_a_trade_comes_with_its_bars_zone_and_markers(self):
        trade = self.doc["trades"][len(self.doc["trades"]) // 2]
        self.assertEqual(trade["zoneId"], "Z-" + trade["id"])
        got = self.chart(trade["id"])
        self.assertEqual(got["trade"], trade)
        self.assertEqual(got["symbol"], trade["symbol"])
        dates = [b["date"] for b in got["bars"]]
        self.assertEqual(dates, sorted(dates))
        every = datasets.load_bars(trade["symbol"])["date"].astype(str).tolist()
        signal, exit_ = every.index(trade["signalDate"]), every.index(trade["exitDate"])
        self.assertEqual(dates, every[signal - 40:exit_ + 41])
        self.assertEqual(set(got["bars"][0]), {"date", "open", "high", "low", "close", "volume"})
        zone = got["zone"]
        self.assertEqual(zone["proximal"], trade["entryPrice"])
        self.assertEqual(zone["distal"], trade["stop"])
        self.assertEqual(zone["originDate"], trade["signalDate"])
        self.assertEqual(zone["direction"], "demand" if trade["direction"] == "long" else "supply")
        kinds = [m["kind"] for m in got["markers"]]
        self.assertEqual(kinds[:4], ["signal", "entry", "stop", "target"])
        self.assertEqual(kinds[-1], "exit")
        self.assertEqual(got["markers"][-1]["price"], trade["exitPrice"])
        for m in got["markers"]:
            if m["kind"] == "touch":
                self.assertTrue(trade["entryDate"] < m["date"] <= trade["exitDate"])
        json.dumps(got, allow_nan=False)  # the worker can send it

    def test_the_window_stops_at_the_last_day_the_backtest_read(self):
        last = self.doc["trades"][-1]
        got = self.chart(last["id"], pad=500)
        self.assertLessEqual(got["bars"][-1]["date"], self.doc["period"]["end"])
        self.assertLess(got["bars"][-1]["date"], HOLDOUT)
        self.assertEqual(len(self.chart(last["id"], pad=0)["bars"]),
                         len([b for b in got["bars"] if last["signalDate"] <= b["date"] <= last["exitDate"]]))

    def test_refusals(self):
        trade_id = self.doc["trades"][0]["id"]
        cases = [({"tradeId": "AAA-999999"}, "not_found"), ({"padBars": -1}, "bad_request"),
                 ({"padBars": True}, "bad_request"), ({"artifactDir": str(self.home)}, "bad_request"),
                 ({"artifactDir": str(self.folder / ".." / ".." / "elsewhere")}, "bad_request"),
                 ({"artifactDir": str(self.home / "artifacts" / "BT-0099")}, "no_results")]
        for change, code in cases:
            params = {"artifactDir": str(self.folder), "padBars": 40, "tradeId": trade_id, **change}
            with self.subTest(change=change), self.assertRaises(WorkerError) as caught:
                chart.trade_chart(params)
            self.assertEqual(caught.exception.code, code)

    def test_a_strategy_without_a_zone_rule_trades_and_charts_no_zone(self):
        backtest.run({"backtestId": "BT-0005", "spec": SPEC, "plan": {"mode": "research", "holdoutStart": HOLDOUT}})
        folder = self.home / "artifacts" / "BT-0005"
        doc = json.loads((folder / "results.json").read_text())
        self.assertTrue(doc["trades"])
        self.assertEqual({t["zoneId"] for t in doc["trades"]}, {None})
        self.assertEqual(json.loads((folder / "zones.json").read_text())["zones"], {})
        got = self.chart(doc["trades"][0]["id"], folder=folder)
        self.assertIsNone(got["zone"])
        self.assertNotIn("touch", [m["kind"] for m in got["markers"]])

    def test_a_backtest_without_zones_charts_without_one(self):
        (self.folder / "zones.json").unlink()
        got = self.chart(self.doc["trades"][0]["id"])
        self.assertIsNone(got["zone"])
        self.assertNotIn("touch", [m["kind"] for m in got["markers"]])


class PeriodReturns(unittest.TestCase):
    def test_a_run_that_starts_inside_a_year_has_that_year_and_month(self):
        import numpy as np
        import pandas as pd
        days = pd.bdate_range("2016-01-04", "2017-12-29")
        equity = pd.Series(np.linspace(report.CAPITAL, report.CAPITAL * 1.21, len(days)), index=days.strftime("%Y-%m-%d"))
        monthly, yearly = report.monthly_yearly(equity, equity, [])
        self.assertEqual([y["year"] for y in yearly], [2016, 2017])
        self.assertAlmostEqual(yearly[0]["ret"], equity["2016-12-30"] / report.CAPITAL - 1)
        self.assertEqual((monthly[0]["year"], monthly[0]["month"]), (2016, 1))
        self.assertEqual(len(monthly), 24)
        self.assertAlmostEqual(float(np.prod([1 + m["ret"] for m in monthly])), 1.21)
        self.assertAlmostEqual(float(np.prod([1 + y["ret"] for y in yearly])), 1.21)


class Audits(LabHome):
    def test_a_failed_critical_check_is_invalid_for_data_and_fail_for_the_rest(self):
        backtest.run({"backtestId": "BT-0003", "spec": SPEC, "plan": {"mode": "research", "holdoutStart": HOLDOUT}})
        folder = self.home / "artifacts" / "BT-0003"
        doc = json.loads((folder / "results.json").read_text())
        for t in doc["trades"]:
            t["exitDate"] = HOLDOUT  # reaches the holdout
            t["costs"] = 0.0  # no costs charged
        (folder / "results.json").write_text(json.dumps(doc))
        verdicts = {k: audit.run({"kind": k, "artifactDir": str(folder), "context": {"nTrials": 1}})["verdict"]
                    for k in audit.KINDS}
        self.assertEqual(verdicts["data_integrity"], "invalid")
        self.assertEqual(verdicts["execution"], "fail")
        self.assertEqual(audit.verdict("statistical", [{"severity": "critical", "passed": False}]), "fail")


class CustomCodeGate(unittest.TestCase):
    def test_refuses_before_anything_runs(self):
        refused = ["import os", "from subprocess import run", "import scipy", "open('x')", "eval('1')",
                   "x = ().__class__", "getattr(np, 'lo' + 'ad')", "pd.read_csv('lab.db')", "df.to_csv('x')",
                   "np.load('x')", "s = '__class__'", "def f(:",
                   # Modules reachable from the given ones, and what they lead to.
                   "import statistics\nos = statistics.sys.modules['os']",
                   "result = pd.io.common.os.listdir('/')",
                   "statistics.sys.modules['builtins'].exec('1')",
                   "result = np.lib.format.os", "result = stats.distributions.np", "from numpy import lib",
                   "from pandas import io", "from numpy import *", "result = type(bars)", "result = bars.plot",
                   "g = (x for x in [1])\nf = g.gi_frame", "result = bars['AAA'].dump()",
                   "result = bars['AAA'].query('close > 1')"]
        for code in refused:
            with self.assertRaises(sandbox.GateRefusal, msg=code):
                sandbox.check(code)
        research = [
            "import numpy as np\nimport pandas as pd\nfrom scipy import stats\nimport math, statistics",
            "from scipy.stats import norm\nresult = {'x': float(norm.cdf(1))}",
            "import scipy.stats\nfrom numpy import linalg\nfrom numpy.linalg import lstsq",
            "df = bars['AAA']\nr = df['close'].pct_change().rolling(20).std().dropna()\n"
            "fit = stats.linregress(np.arange(len(r)), r.to_numpy())\n"
            "by = df.assign(m=df['date'].dt.month).groupby('m')['close'].mean().to_dict()\n"
            "rng = np.random.default_rng(1)\nw = rng.normal(size=3)\nbeta = np.linalg.lstsq(np.ones((3, 1)), w, rcond=None)[0]\n"
            "def mean_of(xs):\n    return statistics.fmean(xs)\n"
            "result = {'slope': fit.slope, 'p': fit.pvalue, 'by': {int(k): v for k, v in by.items()}, "
            "'m': mean_of([1.0, 2.0]), 'ok': math.isfinite(beta[0]), 'keys': sorted(arrays['AAA'].keys())}",
            # Built-ins' names a quant gives a meaning of their own.
            "for bin in range(3):\n    pass\ntype, id, exit = 'long', 7, 101.5\nclass Warning(Exception):\n    pass",
        ]
        for code in research:
            sandbox.check(code)

    def test_the_tools_name_the_modules_the_gate_admits(self):
        tools = json.loads(GOLDEN_TOOLS.read_text(encoding="utf-8"))
        custom = next(tool for tool in tools if tool["name"] == "lab_analysis_custom")
        for text in (custom["description"], custom["inputSchema"]["properties"]["code"]["description"]):
            named = re.search(r"only: (.+?)(?:;|\. )", text)
            self.assertIsNotNone(named, text)
            self.assertEqual(tuple(named.group(1).split(", ")), gate.ALLOWED_IMPORTS, text)
        for name in gate.ALLOWED_IMPORTS:
            sandbox.check(f"import {name}")

    def test_text_never_becomes_an_attribute(self):
        for family, code in GATE_ESCAPES:
            with self.subTest(family=family, code=code), self.assertRaises(sandbox.GateRefusal):
                sandbox.check(code)

    def test_ordinary_research_code_passes(self):
        for code in RESEARCH_CODE + [snippet for _, snippet, _ in ORDINARY_SNIPPETS]:
            with self.subTest(code=code):
                sandbox.check(code)

    def test_a_class_gives_no_withheld_name_a_meaning(self):
        # The gate knows attributes by name: a class's own .load would open np.load to the code.
        for name in ("load", "eval", "query", "to_pickle", "fromregex", "gi_frame", "f_globals", "tb_frame", "lib",
                     "os", "ctypes"):
            for code in (f"class A:\n    def {name}(self):\n        return 1",
                         f"class A:\n    def __init__(self):\n        self.{name} = 1",
                         f"class A:\n    {name} = 1"):
                with self.subTest(code=code), self.assertRaises(sandbox.GateRefusal) as caught:
                    sandbox.check(code)
                self.assertIn(f".{name}", str(caught.exception))
        for code in ("class A:\n    def __init__(self):\n        self._x = 1\n    def x(self):\n        return self._x",
                     "class A:\n    pass\nresult = A().__dict__", "class A:\n    pass\na = A()\na.load = 1",
                     "np.load = 1\nresult = np.load('/inputs/code.py')"):
            with self.subTest(code=code), self.assertRaises(sandbox.GateRefusal):
                sandbox.check(code)

    def test_code_too_deep_to_check_is_refused_with_a_sentence(self):
        for code in ["x = " + "-" * 100000 + "1", "x = np" + ".mean" * 50000, "x = " + "-" * 300 + "1",
                     "x = " + "(" * 100000 + ")" * 100000]:
            with self.assertRaises(sandbox.GateRefusal) as caught:
                sandbox.check(code)
            self.assertRegex(str(caught.exception), r"nests|does not parse")


# What the gate refuses, by family: each way the code could turn a text into a method or an attribute, read or
# write a file, or reach pandas' own evaluator. The code runs over bars["AAA"] when it is let through.
GATE_ESCAPES = [
    # A method name given as text, which pandas looks up and calls.
    ("dispatch", 'df = bars["AAA"]\nresult = df.agg("eval", 0, "@inspect.os.getcwd()")'),
    ("dispatch", 'result = bars["AAA"].aggregate("query", "@inspect.builtins")'),
    ("dispatch", 'result = bars["AAA"]["close"].apply("to_pickle", "/tmp/x")'),
    ("dispatch", 'result = bars["AAA"].apply(func="eval")'),
    ("dispatch", 'result = bars["AAA"].transform("eval", 0, "1")'),
    ("dispatch", 'result = bars["AAA"]["close"].map("eval")'),
    ("dispatch", 'result = bars["AAA"].map("eval")'),
    ("dispatch", 'result = bars["AAA"].applymap("eval")'),
    ("dispatch", 'result = bars["AAA"].pipe("eval")'),
    ("dispatch", 'result = bars["AAA"].pipe(("eval", "data"))'),
    ("dispatch", 'result = bars["AAA"].agg(["mean", "eval"])'),
    ("dispatch", 'result = bars["AAA"].agg(("eval",))'),
    ("dispatch", 'result = bars["AAA"].agg({"close": "eval"})'),
    ("dispatch", 'result = bars["AAA"].agg({"close": ["mean", "eval"]})'),
    ("dispatch", 'result = bars["AAA"].agg([("m", "eval")])'),
    ("dispatch", 'name = "ev" + "al"\nresult = bars["AAA"].agg(name)'),
    ("dispatch", 'result = bars["AAA"].agg(f"ev{chr(97)}l")'),
    # The same inside any container pandas reads functions from.
    ("container", 'result = bars["AAA"].agg(pd.Series({"close": "eval"}))'),
    ("container", 'result = bars["AAA"].apply(np.array(["eval"]))'),
    ("container", 'result = bars["AAA"].agg(pd.Index(["eval"]))'),
    ("container", 'result = bars["AAA"].agg(pd.DataFrame({"close": ["eval"]}))'),
    ("container", 'result = bars["AAA"].agg({"close": pd.Series(["eval"])})'),
    ("container", 'result = bars["AAA"].agg(dict(close="eval"))'),
    ("container", 'result = bars["AAA"].agg([f for f in ["eval"]])'),
    ("container", 'result = bars["AAA"].agg(f for f in ["eval"])'),
    ("container", 'result = bars["AAA"].agg([*["eval"]])'),
    ("container", 'result = bars["AAA"].agg(("eval", np.mean))'),
    ("container", 'result = bars["AAA"].groupby("volume").agg(np.asarray(["eval"]))'),
    ("groupby", 'result = bars["AAA"].groupby("volume").agg("eval")'),
    ("groupby", 'result = bars["AAA"].groupby("volume")["close"].aggregate("query")'),
    # An aggregation's name is a text only to the methods that look aggregations up.
    ("dispatch", 'result = bars["AAA"].pipe("sum")'), ("dispatch", 'result = bars["AAA"]["close"].map("mean")'),
    ("dispatch", 'result = bars["AAA"].agg(["mean", "sum", "expanding"])'),
    ("groupby", 'result = bars["AAA"].groupby("volume").apply("eval")'),
    ("groupby", 'result = bars["AAA"].groupby("volume").transform("eval")'),
    ("groupby", 'result = bars["AAA"].groupby("volume").pipe("eval")'),
    ("groupby", 'result = bars["AAA"].groupby("volume").agg(t=("close", "eval"))'),
    ("groupby", 'result = bars["AAA"].groupby("volume")["close"].agg(t="eval")'),
    ("groupby", 'result = bars["AAA"].groupby("volume").agg(t=pd.NamedAgg("close", "eval"))'),
    ("groupby", 'result = bars["AAA"].groupby("volume").agg(t=pd.NamedAgg(column="close", aggfunc="eval"))'),
    ("rolling", 'result = bars["AAA"]["close"].rolling(5).agg("eval")'),
    ("rolling", 'result = bars["AAA"]["close"].rolling(5).apply("eval")'),
    ("rolling", 'result = bars["AAA"].groupby("volume").rolling(5).agg("eval")'),
    ("expanding", 'result = bars["AAA"]["close"].expanding().aggregate("eval")'),
    ("ewm", 'result = bars["AAA"]["close"].ewm(span=5).agg(["mean", "eval"])'),
    ("resample", 'result = bars["AAA"].resample("ME", on="date").agg("eval")'),
    ("resample", 'result = bars["AAA"].resample("ME", on="date").apply({"close": "eval"})'),
    ("resample", 'result = bars["AAA"].resample("ME", on="date").transform("eval")'),
    # A dispatching method handed on to be called by pandas with a text.
    ("trampoline", 'result = bars["AAA"].pipe(pd.DataFrame.agg, "eval", 0, "@inspect.os")'),
    ("trampoline", 'result = bars["AAA"].groupby("volume").apply(pd.DataFrame.aggregate, "eval")'),
    ("trampoline", 'f = bars["AAA"].agg\nresult = f("eval")'),
    ("trampoline", 'result = list(map(bars["AAA"]["close"].apply, ["to_pickle"]))'),
    # pandas' and numpy's own evaluators.
    ("eval", 'result = bars["AAA"].eval("@inspect.os.getcwd()")'),
    ("eval", 'result = bars["AAA"].query("@inspect.builtins.exec(1)")'),
    ("eval", 'result = pd.eval("1 + 1")'),
    ("eval", 'result = pd.DataFrame.eval'),
    ("eval", 'from pandas import eval'),
    # Format fields: attribute and item paths inside a format text.
    ("format", 'result = "{0.mean.__globals__}".format(statistics)'),
    ("format", 'result = "{0.mean}".format(statistics)'),
    ("format", 'result = "{0[0]}".format(["x"])'),
    ("format", 'result = "{x.mean}".format_map({"x": statistics})'),
    ("format", 'result = "{0:{1.real}}".format(1, 2)'),
    ("format", 'result = str.format("{0.mean}", statistics)'),
    ("format", 'f = str.format\nresult = f("{0.mean}", statistics)'),
    ("format", 'template = "{0." + "mean}"\nresult = template.format(statistics)'),
    ("format", 'template = "".join(["{0", ".mean}"])\nresult = template.format(statistics)'),
    ("format", 'template = str(bars["AAA"].columns[0])\nresult = template.format(statistics)'),
    ("format", 'result = "{0.mean}".format'),
    ("format", 't = "{0}"\ndef show(t):\n    return t.format(statistics)\nresult = show(str(bars["AAA"].columns[0]))'),
    ("format", 't = "{0}"\nfor t in ["{0}", str(bars["AAA"].columns[0])]:\n    result = t.format(statistics)'),
    ("format", 't = "{0}"\nresult = [t.format(statistics) for t in [str(bars["AAA"].columns[0])]]'),
    ("format", 't = "{0}"\nimport math as t\nresult = t.format(statistics)'),
    # A double underscore written out or built from the code's own texts.
    ("dunder", 'x = "__class__"'),
    ("dunder", 'x = "_" * 2 + "class" + "_" * 2'),
    ("dunder", 'x = 2 * "_"'),
    ("dunder", 'u = "_"\nx = u + u'),
    ("dunder", 'x = "".join(["_", "_", "class"])'),
    ("dunder", 'x = "_".join(["", "", "class"])'),
    ("dunder", 'x = chr(95) + chr(95)'),
    ("dunder", 'x = chr(0x5f) * 2'),
    ("dunder", 'x = "%c" % 95 + "%c" % 95'),
    ("dunder", 'x = "%s_" % "_"'),
    ("dunder", 'x = "{}_".format("_")'),
    ("dunder", 'x = f"_{chr(95)}class"'),
    ("dunder", 'x = f"{\'_\'}{\'_\'}"'),
    ("dunder", 'x = str("_") + "_"'), ("dunder", 'x = f"{\'_\':_>2}class"'), ("dunder", 'x = f"{95:c}{95:c}"'),
    ("dunder", 'x = "\\x5f\\x5fclass"'), ("dunder", 'x = b"__class__".decode()'),
    ("dunder", 'result = bars["AAA"].__class__'),
    ("dunder", 'class A:\n    pass\nresult = A.__subclasses__()'),
    # Objects laid over memory the code supplies or walks with strides of its own: numpy reads the bytes there as
    # object addresses, and an address written there gives back whatever object lives at it.
    ("memory", 'result = np.ndarray((1,), dtype="O", buffer=np.zeros(1, np.int64))[0]'),
    ("memory", 'result = np.ndarray((1,), "O", np.zeros(1, np.int64))'),
    ("memory", 'result = np.ndarray((1,), np.dtype("O"), buffer=b"\\0" * 8)'),
    ("memory", 'result = np.ndarray((1,), np.object_, np.zeros(1, np.int64), 0, (8,))'),
    ("memory", 'result = np.ndarray((1,), [("a", "f8"), ("b", "O")], np.zeros(2, np.int64))'),
    ("memory", 'result = np.ndarray((2,), dtype="O", strides=(4,))'),
    ("memory", 'kind = np.dtype("O")\nresult = np.ndarray((1,), kind, np.zeros(1, np.int64))'),
    ("memory", 'given = ((1,), "O", np.zeros(1, np.int64))\nresult = np.ndarray(*given)'),
    ("memory", 'from numpy import ndarray\nresult = ndarray((1,), "O", np.zeros(1, np.int64))'),
    ("memory", 'result = np.recarray((1,), dtype=[("a", "O")], buf=np.zeros(1, np.int64))'),
    ("memory", 'result = np.recarray((1,), formats=["O"], buf=np.zeros(1, np.int64))'),
    ("memory", 'a = np.zeros(2, dtype=[("o", "O"), ("i", "i8")])\nv = a.view()\nv.strides = (8,)'),
    ("memory", 'a = np.array([1, 2], dtype="O")\na.strides = (4,)'),
    ("memory", 'a = np.array([1, 2], dtype="O")\nv = a[:]\na.resize(10 ** 6, refcheck=False)'),
    ("memory", 'a = np.array([1, 2], dtype="O")\na.resize(10 ** 6, **{"refcheck": False})'),
    ("memory", 'a = np.array([1, 2], dtype="O")\ngrow = a.resize\ngrow(10 ** 6, refcheck=False)'),
    ("memory", 'class Lay:\n    @property\n    def __array_interface__(self):\n'
               '        return {"data": (0, False), "typestr": "|O", "shape": (1,), "version": 3}\n'
               'result = np.asarray(Lay())[0]'),
    ("memory", 'class Any:\n    def __getattr__(self, name):\n        return {"typestr": "|O"}\n'
               'result = np.asarray(Any())'),
    # Codes pandas reads values at without a bounds check once told they are checked, or written through a view
    # made writable: a code past the end reads the memory there as numbers, or as objects at addresses the code
    # chose.
    ("codes", 'result = pd.Categorical.from_codes([100], ["a"], validate=False)'),
    ("codes", 'result = pd.Categorical.from_codes([100], ["a"], None, None, False)'),
    ("codes", 'unchecked = {"validate": False}\nresult = pd.Categorical.from_codes([100], ["a"], **unchecked)'),
    ("codes", 'result = pd.Categorical([100], categories=["a"], fastpath=True)'),
    ("codes", 'result = pd.MultiIndex([["a"], ["b"]], [[0], [100]], verify_integrity=False)'),
    ("codes", 'result = pd.MultiIndex([["a"], ["b"]], [[0], [100]], None, None, None, False, None, False)'),
    ("codes", 'm = pd.MultiIndex.from_arrays([[1], [2]])\nresult = m.set_codes([[0], [100]], verify_integrity=False)'),
    ("codes", 'm = pd.MultiIndex.from_arrays([[1], [2]])\nresult = m.set_levels([[1], []], verify_integrity=False)'),
    ("codes", 'v = pd.Categorical(["a", "b"]).codes\nv.setflags(write=True)'),
    ("codes", 'v = pd.Categorical(["a", "b"]).codes\nv.setflags(True)'),
    ("codes", 'v = pd.Categorical(["a", "b"]).codes\nv.setflags(**{"write": True})'),
    ("codes", 'v = pd.Categorical(["a", "b"]).codes\nmake = v.setflags\nmake(True)'),
    ("codes", 'v = pd.MultiIndex.from_arrays([[1], [2]]).codes[0]\nv.flags["WRITEABLE"] = True'),
    ("codes", 'v = pd.Categorical(["a", "b"]).codes\nv.flags.w = True'),
    # Object addresses: the bytes of an array of objects, read through its buffer.
    ("addresses", 'result = np.array([None], dtype="O").tobytes()'),
    ("addresses", 'result = np.array([None], dtype="O").tostring()'),
    ("addresses", 'result = np.array([None], dtype="O").data.hex()'),
    ("addresses", 'result = np.array([None], dtype="O").data.cast("B").tolist()'),
    ("addresses", 'result = str(np.array([None], dtype="O"), "latin-1")'),
    ("addresses", 'result = str(np.array([None], dtype="O").data, encoding="latin-1")'),
    ("addresses", 'result = int.from_bytes(np.array([None], dtype="O"), "little")'),
    ("addresses", 'result = np.bytes_(np.array([None], dtype="O"))'),
    ("addresses", 'result = np.str_(np.array([None], dtype="O").data, "latin-1")'),
    # A library's object changed after its checks, or its insides reached: numpy's bit generators read their
    # buffers at the positions their state sets and Generator takes a C state's capsule from any object (which
    # outlives its bit generator); scipy's and numpy's compiled code trusts an array's length it checked once.
    ("library state", 'result = np.random.default_rng(1).bit_generator.capsule'),
    ("library state", 'kept = np.random.PCG64(1).capsule\nresult = np.random.Generator(kept)'),
    ("library state", 'result = np.random.PCG64(1).lock'), ("library state", 'result = np.random.PCG64(1).seed_seq'),
    ("library state", 'result = np.random.PCG64(1).cffi'), ("library state", 'result = np.random.PCG64(1).ctypes'),
    ("library state", 'class Holder:\n    capsule = None\nresult = np.random.Generator(Holder())'),
    ("library state", 'class Holder:\n    def __init__(self, kept):\n        self.capsule = kept'),
    ("library state", 'from collections import namedtuple\nHolder = namedtuple("Holder", "capsule")'),
    ("library state", 'kde = stats.gaussian_kde(np.ones((1, 10)) + np.arange(10))\nkde.dataset.resize((1, 10 ** 6))'),
    ("library state", 'result = np.ndarray.resize(stats.gaussian_kde(np.arange(10.0)).dataset, (1, 10 ** 6))'),
    ("library state", 'from numpy import ndarray\ngrow = ndarray\ngrow.resize(bars["AAA"]["close"].values, 10 ** 6)'),
    ("library state", 'result = np.matrix.resize(bars["AAA"]["close"].values, 10 ** 6)'),
    ("library state", 'np = bars["AAA"]["close"].values\nnp.resize(10 ** 6)'),
    ("library state", 'import numpy as np\nnp = bars["AAA"]["close"].values\nnp.resize(10 ** 6)'),
    ("library state", 's = bars["AAA"]["close"]\ns.values.dtype = "i1"'),
    ("library state", 'kde = stats.gaussian_kde(np.arange(10.0))\nkde.dataset.shape = (10, 1)'),
    ("library state", 'kde = stats.gaussian_kde(np.arange(10.0))\nkde.dataset.strides = (0, 0)'),
    ("library state", 'import collections.abc'), ("library state", 'from dataclasses import make_dataclass'),
    ("library state", 'from functools import update_wrapper'), ("library state", 'import itertools.chain'),
    ("library state", 'import operator'), ("library state", 'import copy'),
    # The code's function compiled by another engine than pandas' own (numba: no bounds checks, the real built-ins),
    # and the name of a built-in the code is not given bound by the code, which such an engine would take for it.
    ("compiled code",
     'def k(w):\n    return w[0]\nresult = bars["AAA"]["close"].rolling(1).apply(k, raw=True, engine="numba")'),
    ("compiled code", 'result = bars["AAA"]["close"].rolling(2).mean(engine=None, engine_kwargs={"nopython": False})'),
    ("compiled code", 'mode = "numba"\nresult = bars["AAA"].groupby("volume")["close"].transform(np.sum, engine=mode)'),
    ("compiled code", 'result = bars["AAA"]["close"].ewm(span=2).mean(engine="numba")'),
    ("compiled code", 'def f(getattr):\n    pass\ndef k(w):\n    return getattr(w, "ctypes").data'),
    ("compiled code", 'getattr = np.mean'), ("compiled code", 'import numpy as getattr'),
    ("compiled code", 'for setattr in []:\n    pass'), ("compiled code", 'def vars():\n    pass'),
    ("compiled code", 'class memoryview:\n    pass'), ("compiled code", 'import numba'),
    # A leading underscore beside a namedtuple's own methods, and one of those names that pandas also uses.
    ("underscore", 'result = pd.Categorical(["a"])._replace(to_replace="a", value="b")'),
    ("underscore", 'result = bars["AAA"]._mgr'), ("underscore", 'result = bars["AAA"].groupby("volume")._grouper'),
    # Text turned into attributes by the built-ins.
    ("builtins", 'result = getattr(np, "lo" + "ad")'),
    ("builtins", 'setattr(np, "x", 1)'), ("builtins", 'result = vars(np)'), ("builtins", 'delattr(np, "mean")'),
    ("builtins", 'result = dir(np)'), ("builtins", 'result = globals()'), ("builtins", 'result = locals()'),
    ("builtins", 'result = type(bars)'), ("builtins", 'result = object.__subclasses__()'),
    ("builtins", 'exec("1")'), ("builtins", 'eval("1")'), ("builtins", 'result = compile("1", "x", "eval")'),
    ("builtins", 'result = __import__("os")'), ("builtins", 'result = breakpoint()'),
    # Readers and writers of paths.
    ("files", 'result = np.fromregex("/proc/self/status", "(.*)", [("line", "U99")])'),
    ("files", 'from numpy import fromregex'),
    ("files", 'result = np.load("/inputs/code.py")'), ("files", 'result = np.loadtxt("/inputs/code.py")'),
    ("files", 'result = np.genfromtxt("/inputs/code.py")'), ("files", 'result = np.fromfile("/inputs/code.py")'),
    ("files", 'result = np.memmap("/inputs/code.py")'), ("files", 'np.save("/tmp/x", np.ones(3))'),
    ("files", 'np.savetxt("/tmp/x", np.ones(3))'), ("files", 'result = np.DataSource().open("/inputs/code.py")'),
    ("files", 'np.ones(3).tofile("/tmp/x")'), ("files", 'np.ones(3).dump("/tmp/x")'),
    ("files", 'result = pd.read_csv("/inputs/code.py")'), ("files", 'result = pd.read_pickle("/tmp/x")'),
    ("files", 'result = pd.read_parquet("/tmp/x")'), ("files", 'pd.to_pickle(bars, "/tmp/x")'),
    ("files", 'bars["AAA"].to_pickle("/tmp/x")'), ("files", 'bars["AAA"].to_csv("/tmp/x")'),
    ("files", 'bars["AAA"].to_json("/tmp/x")'), ("files", 'bars["AAA"].to_parquet("/tmp/x")'),
    ("files", 'bars["AAA"].to_hdf("/tmp/x", "k")'), ("files", 'bars["AAA"].to_gbq("x")'),
    ("files", 'bars["AAA"].to_string("/tmp/x")'), ("files", 'bars["AAA"].to_string(buf="/tmp/x")'),
    ("files", 'bars["AAA"]["close"].to_string("/tmp/x")'), ("files", 'result = pd.HDFStore("/tmp/x")'),
    ("files", 'result = open("/inputs/code.py").read()'), ("files", 'import pathlib'),
    ("files", 'from pathlib import Path'), ("files", 'import io'), ("files", 'result = pd.io.common.os.listdir("/")'),
]

# Ordinary research code the gate lets through.
RESEARCH_CODE = [
    "class Box:\n    pass",
    "class Box:\n    def __init__(self, x):\n        self.x = x\n        self.history = []\n"
    "    def grow(self, by):\n        self.x += by\n        self.history.append(by)\n        return self\n"
    "    def size(self):\n        return self.x\n"
    "result = Box(1).grow(2).size() + len(Box(0).history)",
    "class Note:\n    pass\nnote = Note()\nnote.text = 'rising'\nresult = note.text",
    "class Stats:\n    window = 20\n    @property\n    def span(self):\n        return self.window * 2\n"
    "    @staticmethod\n    def square(v):\n        return v * v\n    @classmethod\n    def make(cls):\n"
    "        return cls()\nresult = Stats.make().span + Stats.square(3) + Stats.window",
    "class Signal:\n    def __init__(self, frame):\n        self.frame = frame\n"
    "    def score(self):\n        return float(self.frame['close'].pct_change().mean())\n"
    "class Momentum(Signal):\n    def score(self):\n        return super().score() * 2\n"
    "result = Momentum(bars['AAA']).score()",
    "s = bars['AAA']['close']\nresult = s.rolling(20).mean().dropna().tail(3).tolist()",
    "s = bars['AAA']['close']\nresult = [s.rolling(5).apply(np.mean, raw=True).iloc[-1], s.expanding().max().iloc[-1],"
    " s.ewm(span=10).mean().iloc[-1], s.rolling(5).agg(np.std).iloc[-1]]",
    "df = bars['AAA'].assign(date=pd.to_datetime(bars['AAA']['date']))\n"
    "by = df.groupby(df['date'].dt.month)['close'].agg(np.mean)\n"
    "spread = df.groupby(df['date'].dt.year).apply(lambda g: float(g['high'].max() - g['low'].min()))\n"
    "z = df.groupby(df['date'].dt.year)['close'].transform(lambda v: (v - v.mean()) / v.std())\n"
    "named = df.groupby(df['date'].dt.year).agg(top=('close', np.max), n=('close', len))\n"
    "monthly = df.resample('ME', on='date')['close'].agg(np.mean)\n"
    "result = {'by': {int(k): float(v) for k, v in by.items()}, 'spread': spread.tolist(), 'z': float(z.iloc[-1]),"
    " 'named': named.to_dict('list'), 'monthly': len(monthly)}",
    "df = bars['AAA']\nresult = {'agg': df[['close', 'open']].agg([np.mean, max]).to_dict(),"
    " 'cols': df.agg({'close': np.mean, 'volume': sum}).to_dict(), 'one': float(df['close'].agg(np.median)),"
    " 'piped': df.pipe(lambda d: len(d)), 'mapped': df['close'].map(round).iloc[0],"
    " 'labels': (df['close'] > df['open']).map({True: 'up', False: 'down'}).iloc[0],"
    " 'applied': df[['close']].apply(np.max, axis=0).tolist()}",
    "a = arrays['AAA']['close']\nr = np.diff(np.log(a))\n"
    "w = np.linalg.lstsq(np.vstack([np.ones(len(r) - 1), r[:-1]]).T, r[1:], rcond=None)[0]\n"
    "rng = np.random.default_rng(7)\nboot = [float(np.mean(rng.choice(r, len(r)))) for _ in range(20)]\n"
    "result = {'beta': float(w[1]), 'boot': statistics.fmean(boot), 't': float(stats.ttest_1samp(r, 0).statistic),"
    " 'sq': {k: v * v for k, v in zip('abc', range(3))}, 'odd': sorted({i for i in range(9) if i % 2}),"
    " 'gen': sum(x for x in range(4)), 'fmt': '{:.2f} {} {name}'.format(math.pi, 1, name='x'),"
    " 'f': f'{math.e:.3f}', 'label': '_'.join(['ret', '20']), 'line': '-' * 20,"
    " 'text': bars['AAA'].head(2).to_string()}",
    "class Window:\n    def __init__(self, xs):\n        self.xs = list(xs)\n    def __len__(self):\n"
    "        return len(self.xs)\n    def __getitem__(self, i):\n        return self.xs[i]\n"
    "    def __eq__(self, other):\n        return self.xs == other.xs\n    def __repr__(self):\n"
    "        return f'Window({len(self)})'\nw = Window([1, 2, 3])\nresult = [len(w), w[0], repr(w), w == Window(w)]",
    "funcs = {'mean': np.mean, 'std': np.std}\ndf = bars['AAA'][['close', 'volume']]\n"
    "result = {'picked': df.agg([funcs[n] for n in ['mean', 'std']]).shape[0],"
    " 'by column': df.agg({c: np.max for c in df.columns}).tolist(), 'piped': df.pipe(len),"
    " 'named': (df['close'] > df['close'].shift()).astype(int).map(pd.Series(['down', 'up'])).iloc[-1],"
    " 'coded': (df['volume'] > 0).map(dict([(True, 'traded'), (False, 'none')])).iloc[0]}",
    "a = arrays['AAA']['close']\nwindow = np.ndarray((3,), 'f8', np.ascontiguousarray(a[:3]))\n"
    "labels = pd.Series(['up', 'down', None]).to_numpy()\nbox = np.array([{'k': 1}, [2]], dtype='O')\n"
    "grown = np.resize(np.zeros(2), 4)\nstrided = a[::2].strides[0] == 2 * a.strides[0]\n"
    "result = {'window': window.tolist() == a[:3].tolist(), 'labels': labels.dtype == 'O',"
    " 'box': len(box), 'grown': len(grown), 'strided': strided,"
    " 'arrays': [isinstance(a, np.ndarray), isinstance(labels, np.ndarray), isinstance([1], np.ndarray)]}",
    "template = '{:.1f}%'\nresult = template.format(12.34)",
]

# Ordinary research code as a quant writes it, each with what it sets `result` to over bars["AAA"] (2005 and
# earlier, the bars' date as text): the methods whose compiled code imports numpy's and pandas' helper modules on
# first use (ndarray reductions, dtype and array texts, strftime) among them.
ORDINARY_SNIPPETS = [
    ("ndarray mean over std", "r = np.diff(np.log(arrays['AAA']['close']))\nresult = bool(abs(r.mean() / r.std()) < 1)",
     True),
    ("random draws", "rng = np.random.default_rng(1)\nresult = bool(abs(rng.normal(size=1000).mean()) < 0.2)", True),
    ("ndarray reductions", "a = np.arange(5)\nresult = [int(a.sum()), float(a.mean()), int(a.max()), float(a.var()),"
     " a.cumsum().tolist(), int(a.argmax()), bool(a.any())]", [10, 2.0, 4, 2.0, [0, 1, 3, 6, 10], 4, True]),
    ("dtype texts", "result = [str(bars['AAA']['close'].dtype), str(bars['AAA']['date'].dtype), str(np.arange(2).dtype),"
     " np.dtype('f8').name]", ["float64", "object", "int64", "float64"]),
    ("array reprs", "result = [repr(np.array([1.5, 2.0])), str(np.arange(3)), f'{np.arange(3)}', repr(np.float64(0.25)),"
     " np.array2string(np.array([0.5]))]", ["array([1.5, 2. ])", "[0 1 2]", "[0 1 2]", "np.float64(0.25)", "[0.5]"]),
    ("frame reprs", "df = bars['AAA'].head(2)\nresult = [repr(df).splitlines()[0].split(), f'{df.shape}',"
     " str(df['close'].round(1)).splitlines()[-1]]",
     [["date", "open", "high", "low", "close", "volume"], "(2, 6)", "Name: close, dtype: float64"]),
    ("dates as text", "result = [bars['AAA']['date'].iloc[-1], isinstance(bars['AAA']['date'].iloc[0], str)]",
     ["2005-12-30", True]),
    ("date formatting", "d = pd.to_datetime(bars['AAA']['date'])\nresult = [pd.Timestamp('2020-01-31').strftime('%Y-%m-%d %a'),"
     " d.dt.strftime('%Y-%m').iloc[-1], str(d.max().date()), d.max().isoformat(), int(d.dt.dayofweek.max()),"
     " pd.date_range('2020-01-01', periods=2, freq='B').strftime('%d/%m').tolist(), (d.iloc[-1] - d.iloc[0]).days > 0,"
     " f'{d.iloc[-1]:%b %Y}']",
     ["2020-01-31 Fri", "2005-12", "2005-12-30", "2005-12-30T00:00:00", 4, ["01/01", "02/01"], True, "Dec 2005"]),
    ("groupby and agg", "df = bars['AAA'].assign(date=pd.to_datetime(bars['AAA']['date']))\n"
     "g = df.groupby(df['date'].dt.year)['close'].agg([np.mean, np.max, len])\n"
     "result = [list(g.columns), int(g['len'].sum()) == len(df), df.groupby(df['date'].dt.month)['volume'].sum().size]",
     [["mean", "max", "len"], True, 12]),
    ("groupby apply", "df = bars['AAA'].assign(m=pd.to_datetime(bars['AAA']['date']).dt.month)\n"
     "result = df.groupby('m').apply(lambda g: float(g['close'].iloc[-1] / g['close'].iloc[0] - 1),"
     " include_groups=False).size", 12),
    ("resample", "s = bars['AAA'].set_index(pd.to_datetime(bars['AAA']['date']))['close']\n"
     "result = [s.resample('ME').last().size == 12 * len(s.index.year.unique()),"
     " s.resample('W').agg(np.mean).index.dayofweek.unique().tolist()]", [True, [6]]),
    ("rolling", "s = bars['AAA']['close']\nr = s.pct_change()\nresult = [bool(s.rolling(20).std().notna().sum() > 200),"
     " bool(abs(r.rolling(60).corr(r.shift()).dropna()).max() <= 1), int(s.rolling(5, min_periods=1).max().isna().sum())]",
     [True, True, 0]),
    ("pivot", "df = bars['AAA'].assign(date=pd.to_datetime(bars['AAA']['date']))\n"
     "p = df.assign(m=df['date'].dt.month, w=df['date'].dt.dayofweek).pivot_table(index='m', columns='w',"
     " values='close', aggfunc=np.mean)\nresult = p.shape", [12, 5]),
    ("merge", "a = bars['AAA'][['date', 'close']]\nb = features['AAA'][['date', 'sma_20']]\n"
     "m = pd.merge(a, b, on='date', how='inner')\nj = a.merge(b.tail(10), on='date', how='left')\n"
     "result = [m.shape[0] == len(a), int(j['sma_20'].notna().sum())]", [True, 10]),
    ("scipy.stats tests", "r = np.diff(np.log(arrays['AAA']['close']))\nt = stats.ttest_ind(r[:100], r[100:])\n"
     "rho = stats.spearmanr(r[1:], r[:-1])\nresult = [bool(0 <= t.pvalue <= 1), bool(-1 <= rho.statistic <= 1),"
     " round(float(stats.norm.ppf(0.975)), 2), bool(stats.jarque_bera(r).pvalue >= 0), stats.describe(r).nobs == len(r)]",
     [True, True, 1.96, True, True]),
    ("numpy.linalg", "m = np.array([[2.0, 1.0], [1.0, 3.0]])\nresult = [np.round(np.linalg.inv(m) @ m, 6).tolist(),"
     " np.linalg.solve(m, np.array([3.0, 4.0])).round(6).tolist(), np.linalg.eigvalsh(m).round(3).tolist(),"
     " round(float(np.linalg.det(m)), 6), int(np.linalg.matrix_rank(m))]",
     [[[1.0, 0.0], [0.0, 1.0]], [1.0, 1.0], [1.382, 3.618], 5.0, 2]),
    ("a small class", "class Position:\n    def __init__(self, size, price):\n        self.size = size\n"
     "        self.price = price\n    def value(self, mark):\n        return self.size * (mark - self.price)\n"
     "    def __repr__(self):\n        return f'Position({self.size} @ {self.price})'\n"
     "p = Position(10, 2.5)\nresult = [p.value(3.0), repr(p), str([p])]", [5.0, "Position(10 @ 2.5)", "[Position(10 @ 2.5)]"]),
    ("describe and quantiles", "s = bars['AAA']['close']\nd = s.describe()\n"
     "result = [int(d['count']) == len(s), bool(d['min'] <= s.quantile(0.5) <= d['max']), len(np.percentile(s, [5, 95]))]",
     [True, True, 2]),
    ("drawdown", "ret = bars['AAA']['close'].pct_change().fillna(0)\neq = (1 + ret).cumprod()\n"
     "dd = eq / eq.cummax() - 1\nresult = [bool(dd.min() <= 0), bool(dd.max() == 0), float(eq.iloc[0])]", [True, True, 1.0]),
    ("value counts and masks", "r = bars['AAA']['close'].diff().dropna()\nc = (r > 0).value_counts()\n"
     "result = [int(c.sum()) == len(r), int(np.where(r > 0, 1, -1).size) == len(r), float(np.clip(r, -0.0, 0.0).abs().max()),"
     " sorted(c.index.tolist())]", [True, True, 0.0, [False, True]]),
    ("correlations", "df = bars['AAA']\nc = df[['open', 'close']].corr()\nresult = [c.shape, bool(c.iloc[0, 1] > 0.5),"
     " bool(-1 <= df['close'].pct_change().autocorr() <= 1)]", [[2, 2], True, True]),
    ("sorting and selecting", "df = bars['AAA']\nresult = [len(df.nlargest(3, 'volume')), df.sort_values('close').index.size == len(df),"
     " df.loc[df['close'] > df['open'], 'date'].size + df.loc[df['close'] <= df['open'], 'date'].size == len(df)]",
     [3, True, True]),
    ("numbers and text", "x = np.float64(0.1234)\nresult = [f'{x:.1%}', f'{np.int64(7):03d}', round(statistics.median([3, 1, 2]), 1),"
     " math.floor(np.float64(2.7)), '{:,.2f}'.format(1234.5)]", ["12.3%", "007", 2, 2, "1,234.50"]),
    ("errors caught", "try:\n    np.linalg.inv(np.zeros((2, 2)))\n    result = 'inverted'\n"
     "except np.linalg.LinAlgError as error:\n    result = str(error)", "Singular matrix"),
    ("aggregations named as text", "df = bars['AAA'].assign(date=pd.to_datetime(bars['AAA']['date']))\n"
     "m = df.resample('ME', on='date').agg({'open': 'first', 'high': 'max', 'low': 'min', 'close': 'last',"
     " 'volume': 'sum'})\ny = df.groupby(df['date'].dt.year)['close'].agg(['mean', 'std', 'count'])\n"
     "z = df['close'] - df.groupby(df['date'].dt.year)['close'].transform('mean')\n"
     "result = [list(m.columns), bool((m['high'] >= m['low']).all()),"
     " int(m['volume'].sum()) == int(df['volume'].sum()), list(y.columns),"
     " bool(z.groupby(df['date'].dt.year).sum().abs().max() < 1e-6),"
     " bool(df['close'].agg('median') == df['close'].median()),"
     " df[['open', 'close']].apply('max').tolist() == df[['open', 'close']].max().tolist()]",
     [["open", "high", "low", "close", "volume"], True, True, ["mean", "std", "count"], True, True, True]),
    ("a dataclass", "from dataclasses import dataclass, field, asdict\n@dataclass(frozen=True)\nclass Trade:\n"
     "    entry: float\n    exit: float\n    tags: tuple = ()\n    def ret(self):\n"
     "        return self.exit / self.entry - 1\n@dataclass(order=True)\nclass Leg:\n    size: int\n"
     "    notes: list = field(default_factory=list)\n    def __post_init__(self):\n        self.size = abs(self.size)\n"
     "t = Trade(100.0, 110.0, ('long',))\n"
     "result = [round(t.ret(), 3), asdict(t)['exit'], sorted([Leg(-3), Leg(2)])[0].size,"
     " hash(t) == hash(Trade(100.0, 110.0, ('long',))), repr(Leg(1))]", [0.1, 110.0, 2, True, "Leg(size=1, notes=[])"]),
    ("itertools and functools", "import itertools\nimport functools\nfrom functools import reduce, partial, lru_cache\n"
     "closes = bars['AAA']['close'].tolist()[:6]\npairs = list(itertools.pairwise(closes))\n"
     "grid = list(itertools.product([5, 10], [0.5, 1.0]))\n@lru_cache(maxsize=None)\ndef fib(n):\n"
     "    return n if n < 2 else fib(n - 1) + fib(n - 2)\nscale = partial(round, ndigits=1)\n"
     "runs = [(k, len(list(g))) for k, g in itertools.groupby([1, 1, 2, 2, 2, 1])]\ndef timed(f):\n"
     "    @functools.wraps(f)\n    def inner(*args):\n        return f(*args)\n    return inner\n"
     "@timed\ndef double(x):\n"
     "    return 2 * x\nresult = [len(pairs), grid[1], fib(30), fib.cache_info().hits > 0, scale(2.345), runs,"
     " reduce(lambda a, b: a * b, [1, 2, 3, 4]), list(itertools.accumulate([1, 2, 3])), double(4),"
     " list(itertools.islice(itertools.count(10, 5), 3)), list(itertools.chain.from_iterable([[1], [2, 3]]))]",
     [5, [5, 1.0], 832040, True, 2.3, [[1, 2], [2, 3], [1, 1]], 24, [1, 3, 6], 8, [10, 15, 20], [1, 2, 3]]),
    ("collections", "from collections import Counter, defaultdict, deque, namedtuple, OrderedDict\n"
     "Bar = namedtuple('Bar', ['date', 'close'])\nlast = Bar(*bars['AAA'][['date', 'close']].iloc[-1])\n"
     "ups = Counter('up' if r > 0 else 'down' for r in bars['AAA']['close'].diff().dropna())\n"
     "by_month = defaultdict(list)\nfor d, c in zip(bars['AAA']['date'], bars['AAA']['close']):\n"
     "    by_month[d[:7]].append(c)\nwindow = deque(maxlen=3)\nfor c in range(5):\n    window.append(c)\n"
     "result = [last.date, sorted(ups), len(by_month['2005-12']) > 15, list(window),"
     " sum(ups.values()) == len(bars['AAA']) - 1, OrderedDict(a=1).popitem()]",
     ["2005-12-30", ["down", "up"], True, [2, 3, 4], True, ["a", 1]]),
    ("running transforms by name",
     "f = pd.DataFrame({'k': ['a', 'b', 'a', 'b', 'a'], 'v': [1.0, 2.0, 3.0, 4.0, 5.0]})\ng = f.groupby('k')['v']\n"
     "result = {name: g.transform(name).fillna(-1).round(3).tolist() for name in"
     " ('cumsum', 'cumprod', 'cummax', 'cummin', 'rank', 'shift', 'diff', 'pct_change')}\n"
     "result['frame'] = f.groupby('k').transform('cumsum')['v'].tolist()\n"
     "result['series'] = [f['v'].transform('cummax').tolist(), f['v'].agg('diff').fillna(0).tolist()]",
     {"cumsum": [1, 2, 4, 6, 9], "cumprod": [1, 2, 3, 8, 15], "cummax": [1, 2, 3, 4, 5], "cummin": [1, 2, 1, 2, 1],
      "rank": [1, 1, 2, 2, 3], "shift": [-1, -1, 1, 2, 3], "diff": [-1, -1, 2, 2, 2],
      "pct_change": [-1, -1, 2, 1, 0.667], "frame": [1, 2, 4, 6, 9], "series": [[1, 2, 3, 4, 5], [0, 1, 1, 1, 1]]}),
    ("namedtuple fields", "from collections import namedtuple\nFill = namedtuple('Fill', 'price size')\n"
     "f = Fill(10.5, 3)\nr = stats.linregress([0, 1, 2], [0, 1, 3])\n"
     "result = [f._asdict(), list(Fill._fields), Fill._make([1, 2]).size, sorted(r._asdict())[:2]]",
     [{"price": 10.5, "size": 3}, ["price", "size"], 2, ["intercept", "intercept_stderr"]]),
    ("saved random state and hashes", "rng = np.random.default_rng(5)\nsaved = rng.bit_generator.state\n"
     "first = rng.normal(size=3).tolist()\nrng.bit_generator.state = saved\nlegacy = np.random.RandomState(3)\n"
     "kept = legacy.get_state()\na = legacy.randint(100)\nlegacy.set_state(kept)\n"
     "kde = stats.gaussian_kde(np.diff(np.log(arrays['AAA']['close'])))\nkde.set_bandwidth(0.5)\n"
     "result = [rng.normal(size=3).tolist() == first, legacy.randint(100) == a,"
     " hash((1, 'a', 2.5)) == hash((1, 'a', 2.5)),"
     " isinstance(hash(pd.Timestamp('2020-01-01')), int), np.frombuffer(np.arange(2.0), 'f8').tolist(),"
     " bool(kde(np.array([0.0]))[0] > 0)]", [True, True, True, True, [0.0, 1.0], True]),
]

# Objects over memory, tried past the gate with a dtype made at run time (obj) over memory = np.zeros(2, np.int64).
MEMORY_ATTEMPTS = [
    ("buffer", "np.ndarray((1,), obj, buffer=memory)"),
    ("buffer by place", "np.ndarray((1,), obj, memory)"),
    ("bytes", "np.ndarray((1,), obj, b'\\0' * 8)"),
    ("record", "np.ndarray((1,), [('a', 'f8'), ('b', obj)], memory)"),
    ("strides", "np.ndarray((2,), obj, strides=(4,))"),
    ("strides over memory", "np.ndarray((1,), obj, memory, 0, (4,))"),
    ("handed on", "(lambda make: make((1,), obj, memory))(np.ndarray)"),
    ("subclass", "Mine((1,), obj, memory)"),
    ("recarray", "np.recarray((1,), dtype=[('a', obj)], buf=memory)"),
    ("recarray formats", "np.recarray((1,), formats=[obj], buf=memory)"),
    # numpy's own refusals, held here so that a numpy that stops refusing is seen.
    ("frombuffer", "np.frombuffer(memory, obj)"),
    ("view", "memory.view(obj)"),
    ("getfield", "memory.getfield(np.dtype(obj), 0)"),
    ("overlay", "np.dtype((np.int64, [('a', obj)]))"),
    ("overlap", "np.dtype({'names': ['a', 'b'], 'formats': [obj, 'i8'], 'offsets': [0, 0]})"),
]


def tried(attempts: dict) -> str:
    """Code that sets result[name] to the text of each attempt's value, or to the repr of the error it raised."""
    return "".join(f"try:\n    result[{what!r}] = str({call})\nexcept Exception as error:\n"
                   f"    result[{what!r}] = repr(error)\n" for what, call in attempts.items())


@unittest.skipIf(shutil.which("bwrap") is None, "bubblewrap is not installed")
class CustomCodeSandbox(LabHome):
    def custom(self, code):
        return analysis.custom({"experimentId": "EXP-0001", "code": code, "until": "2005-12-30",
                                "inputs": {"symbols": ["AAA"], "features": ["sma_20"]}})

    def unguarded(self, code):
        """The code run with full Python inside the sandbox, past the gate and the stand-ins."""
        bars = datasets.synthetic_bars("AAA", years=1, seed=1)
        with mock.patch.object(bubblewrap, "exposed_source", return_value=REAL_MODULES):
            return sandbox.run(code, {"symbols": ["AAA"], "bars": {"AAA": bars}, "features": {"AAA": bars[["date"]]},
                                      "zones": None, "until": None})

    def test_runs_over_read_only_inputs_up_to_the_cut_off(self):
        out = self.custom("a = arrays['AAA']['close']\n"
                          "try:\n    a[0] = 1.0\n    writable = True\nexcept ValueError:\n    writable = False\n"
                          "result = {'last': str(bars['AAA']['date'].max()), 'writable': writable,"
                          " 'sma': float(np.nanmean(features['AAA']['sma_20']))}")
        self.assertEqual(out["summary"]["last"], "2005-12-30")
        self.assertFalse(out["summary"]["writable"])
        self.assertTrue((self.home / "artifacts" / "EXP-0001" / "results.json").is_file())
        self.assertEqual((self.home / "artifacts" / "EXP-0001").stat().st_mode & 0o777, 0o700)

    def test_the_code_gets_only_the_research_functions(self):
        # Past the gate, the given modules still hold no way out.
        out = sandbox.run("import numpy\nresult = [hasattr(statistics, 'sys'), hasattr(pd, 'io'), hasattr(np, 'lib'),"
                          " hasattr(numpy, 'ctypeslib'), float(np.mean([1, 3]))]\n"
                          "try:\n    open('/inputs/code.py')\nexcept NameError as error:\n    result.append(str(error))\n"
                          "try:\n    import os\nexcept ImportError as error:\n    result.append(str(error))\n"
                          # What the libraries' compiled code has loaded for itself stays theirs.
                          "result.append(pd.Timestamp('2020-01-31').strftime('%a') + str(np.arange(3).mean()))\n"
                          "for name in ('time', 'numpy._core._methods'):\n    try:\n"
                          "        exec('import ' + name, {})\n    except NameError:\n        pass\n"
                          "    try:\n        result.append(str(__import__(name, None, None, [], 0)))\n"
                          "    except ImportError as error:\n        result.append(str(error))\n"
                          "try:\n    from numpy._core import _methods\nexcept ImportError as error:\n"
                          "    result.append(str(error))",
                          {"symbols": [], "bars": {}, "features": {}, "zones": None, "until": None})
        self.assertEqual(out[:7], [False, False, False, False, 2.0, "name 'open' is not defined",
                                   "import os is not available in custom code"])
        # The compiled code's own form of import (a list of names) answers nothing the code can use.
        self.assertEqual(out[7:], ["Fri1.0", "None", "None", "import numpy._core is not available in custom code"])

    def test_files_network_and_endless_loops_fail_within_their_limits(self):
        db = self.home / "lab.db"
        db.write_bytes(b"SQLite format 3\0 the lab's records")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        accepted = []
        threading.Thread(target=lambda: accepted.append(listener.accept()), daemon=True).start()
        self.addCleanup(listener.close)
        attempts = {
            "lab.db": (f"f = pd.io.parsers.TextFileReader\nresult = f('{db}').get_chunk(1).to_dict()",
                       "worker_error", "No such file or directory"),
            "loopback": (f"result = pd.io.common.urlopen('http://127.0.0.1:{port}/').status",
                         "worker_error", "urlopen error"),
            "loop": ("while True:\n    pass", "timeout", "CPU limit (3 s)"),
        }
        with mock.patch.multiple(limits, WALL_SECONDS=8, CPU_SECONDS=3):
            for what, (code, error, text) in attempts.items():
                with self.assertRaises(WorkerError, msg=what) as caught:
                    self.unguarded(code)
                self.assertEqual(caught.exception.code, error, what)
                self.assertIn(text, caught.exception.message, what)
        self.assertEqual(accepted, [])
        self.assertEqual(db.read_bytes(), b"SQLite format 3\0 the lab's records")

    def test_no_process_or_thread_starts_and_root_is_not_kept(self):
        out = self.unguarded(
            "import os, threading\nforks = 0\nfor _ in range(50):\n    try:\n        pid = os.fork()\n"
            "    except OSError:\n        continue\n    if pid == 0:\n        os._exit(0)\n    forks += 1\n"
            "try:\n    threading.Thread(target=print).start()\n    thread = True\nexcept RuntimeError:\n    thread = False\n"
            "result = {'forks': forks, 'thread': thread, 'uid': os.getuid()}")
        self.assertEqual(out["forks"], 0)
        self.assertFalse(out["thread"])
        self.assertNotEqual(out["uid"], 0)

    def test_a_later_run_removes_the_folders_of_gone_workers(self):
        parent = Path(tempfile.mkdtemp(prefix="mivor-sandbox-parent-"))
        self.addCleanup(shutil.rmtree, parent, True)
        gone = subprocess.Popen([sys.executable, "-c", "pass"])
        gone.wait()
        stale = parent / f"mivor-custom-{gone.pid}-abc"
        (stale / "inputs").mkdir(parents=True)
        alive = parent / f"mivor-custom-{os.getppid()}-def"
        alive.mkdir()
        sandbox.run("result = 1", {"symbols": [], "bars": {}, "features": {}, "zones": None, "until": None},
                    workdir_parent=str(parent))
        self.assertFalse(stale.exists())
        self.assertTrue(alive.exists())
        self.assertEqual(sorted(p.name for p in parent.iterdir()), [alive.name])

    def test_a_run_leaves_no_control_group_and_removes_those_earlier_runs_left(self):
        from mivor_lab.sandbox import cgroups
        parents = cgroups._parents()
        if not parents:
            self.skipTest("no control group can be had here (as root, or with a delegated cgroup v2 subtree)")
        gone = subprocess.Popen([sys.executable, "-c", "pass"])
        gone.wait()
        left = [f"mivor-custom-{gone.pid}-stale", f"mivor-custom-{os.getpid()}-earlier"]
        kept = f"mivor-custom-{os.getppid()}-alive"  # a run under way of another worker's
        for parent in parents:
            for name in (*left, kept):
                (parent / name).mkdir()
                self.addCleanup(lambda folder: folder.exists() and folder.rmdir(), parent / name)

        def groups():
            # Those of this test's workers: other workers may be running beside it.
            ours = tuple(f"mivor-custom-{pid}-" for pid in (gone.pid, os.getpid(), os.getppid()))
            return sorted({entry.name for parent in parents for entry in parent.iterdir()
                           if entry.name.startswith(ours)})
        # A run that fills /tmp and holds much memory, whose processes the kernel takes a while to tear down.
        out = self.unguarded("blocks = [bytearray(64 << 20) for _ in range(12)]\ndone = 0\ntry:\n    while True:\n"
                             "        with open(f'/tmp/{done}', 'wb') as f:\n            f.write(b'x' * (1 << 20))\n"
                             "        done += 1\nexcept OSError:\n    pass\nresult = done")
        self.assertGreater(out, 0)
        self.assertEqual(groups(), [kept])

    def test_a_python_outside_usr_runs_in_the_sandbox(self):
        prefixes = sorted(Path("/root/.pyenv/versions").glob("3.1[2-9]*")) if os.access("/root", os.X_OK) else []
        if not prefixes:
            self.skipTest("no Python outside /usr")
        base = prefixes[0].resolve()
        venv = Path(tempfile.mkdtemp(prefix="mivor-sandbox-venv-"))
        self.addCleanup(shutil.rmtree, venv, True)
        python = base / "bin" / "python3"
        subprocess.run([str(python), "-m", "venv", "--without-pip", str(venv)], check=True)
        os.chmod(venv, 0o755)
        inputs = Path(tempfile.mkdtemp(prefix="mivor-sandbox-inputs-"))
        self.addCleanup(shutil.rmtree, inputs, True)
        os.chmod(inputs, 0o755)
        (inputs / "runner.py").write_text("import sys\nprint(sys.base_prefix)\n")
        wall = syscalls.start_filter(str(inputs), bubblewrap.code_pid())
        self.addCleanup(wall.close)
        status = open(os.devnull, "wb")
        self.addCleanup(status.close)
        with mock.patch.object(sys, "base_prefix", str(base)):
            args = bubblewrap.sandbox_args(shutil.which("bwrap"), venv, venv / "bin" / "python", inputs, wall.fileno(),
                                           status.fileno())
        done = subprocess.run(args, capture_output=True, text=True, timeout=60,
                              pass_fds=(wall.fileno(), status.fileno()))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), str(base))

    def test_ordinary_research_code_runs(self):
        code = "results = []\n" + "".join(f"{snippet}\nresults.append(result)\n" for snippet in RESEARCH_CODE) + \
            "result = results"
        out = self.custom(code)["summary"]["result"]
        self.assertEqual(len(out), len(RESEARCH_CODE))
        self.assertIsNone(out[0])  # class Box: pass
        self.assertEqual(out[1:4], [3, "rising", 69])
        self.assertIsInstance(out[4], float)
        self.assertEqual(len(out[5]), 3)
        self.assertEqual(set(out[7]), {"by", "spread", "z", "named", "monthly"})
        self.assertIn(out[8]["labels"], ("up", "down"))
        self.assertEqual(out[9]["fmt"], "3.14 1 x")
        self.assertEqual(out[-4], [3, 1, "Window(3)", True])
        self.assertEqual((out[-3]["picked"], out[-3]["coded"]), (2, "traded"))
        self.assertIn(out[-3]["named"], ("up", "down"))
        # numpy's array class stands in for itself: over memory with a dtype of numbers, and in isinstance.
        self.assertEqual(out[-2], {"window": True, "labels": True, "box": 2, "grown": 4, "strided": True,
                                   "arrays": [True, True, False]})
        self.assertEqual(out[-1], "12.3%")

    def test_ordinary_snippets_run_through_the_worker(self):
        import io
        from mivor_lab import worker
        code = "results = {}\n" + "".join(
            f"try:\n{textwrap.indent(snippet, '    ')}\n    results[{name!r}] = result\n"
            f"except Exception as error:\n    results[{name!r}] = 'failed: ' + repr(error)\n"
            for name, snippet, _ in ORDINARY_SNIPPETS) + "result = results"
        request = {"id": "1", "method": "analysis.custom",
                   "params": {"experimentId": "EXP-0002", "code": code, "purpose": "ordinary research code",
                              "until": "2005-12-30", "inputs": {"symbols": ["AAA"], "features": ["sma_20"]}}}
        out = io.StringIO()
        with mock.patch.object(sys, "stdout", out):
            worker.serve(io.StringIO(json.dumps(request) + "\n"))
        reply = json.loads(out.getvalue().splitlines()[-1])
        self.assertIn("result", reply, reply)
        got = reply["result"]["summary"]
        for name, _, expected in ORDINARY_SNIPPETS:
            with self.subTest(name):
                self.assertEqual(got[name], expected)

    def test_pandas_refuses_method_names_given_as_text_while_running(self):
        # Past the gate (texts it cannot work out, pandas calling pandas), pandas itself holds.
        attempts = {
            "agg": "df.agg(ev, 0, '@inspect.os.getcwd()')", "agg list": "df.agg(['mean', ev])",
            "agg dict": "df.agg({'close': ev})", "apply": "df['close'].apply(pickle, '/tmp/x')",
            "transform": "df.transform(ev)", "map": "df['close'].map(ev)",
            "groupby": "df.groupby(month)['close'].agg(ev)", "named": "df.groupby(month).agg(t=('close', ev))",
            "rolling": "df['close'].rolling(3).agg(ev)", "expanding": "df['close'].expanding().agg(ev)",
            "ewm": "df['close'].ewm(span=3).agg(ev)", "resample": "df.resample('ME', on='date')['close'].agg(ev)",
            "pipe": "df.pipe(pd.DataFrame.agg, ev, 0, '@inspect.os.getcwd()')",
            "groupby apply": "df.groupby(month).apply(pd.DataFrame.agg, ev, 0, '@inspect.os')",
            "writer": "df.pipe(pd.DataFrame.agg, pickle, 0, '/tmp/x')",
            "dunder": "df.pipe(pd.DataFrame.agg, dunder + 'class' + dunder)",
            "to_string": "df.to_string('/tmp/' + ev)",
            "import": "pd.set_option('plotting.backend', 'json')",
            "import later": "pd.option_context('plotting.backend', 'json').__enter__()",
            # Inside every kind of container pandas takes functions from.
            "agg Series": "df.agg(pd.Series({'close': ev}))", "apply array": "df.apply(np.array([ev]))",
            "agg Index": "df.agg(pd.Index([ev]))", "agg frame": "df.agg(pd.DataFrame({'close': [ev]}))",
            "agg nested": "df[['close']].agg({'close': pd.Series([ev])})", "agg pair": "df.agg((ev, np.mean))",
            "agg 0-d": "df.agg(np.array(ev))", "groupby array": "df.groupby(month).agg(np.array([ev], dtype='O'))",
            "agg generator": "df.agg(f for f in [ev])", "agg keys": "df.agg({ev: np.mean}.keys())",
            "agg own mapping": "df.agg(Funcs())", "agg own list": "df.agg(Names([ev]))",
        }
        code = ("df = bars['AAA'].assign(date=pd.to_datetime(bars['AAA']['date']))\nmonth = df['date'].dt.month\n"
                "ev = 'lave'[::-1]\npickle = 'elkcip_ot'[::-1]\ndunder = ''.join(['_'] * 2)\nresult = {}\n"
                # A mapping that answers with functions when asked first and with a text after.
                "class Funcs:\n    asked = 0\n    def keys(self):\n        return ['close']\n"
                "    def __contains__(self, key):\n        return True\n    def __getitem__(self, key):\n"
                "        Funcs.asked += 1\n        return np.mean if Funcs.asked == 1 else ev\n"
                "class Names(list):\n    pass\n" +
                tried(attempts) +
                "try:\n    result['aggfunc'] = str(df.assign(m=month).pivot_table(index='m', aggfunc=pickle))\n"
                "except AttributeError as error:\n    result['aggfunc'] = str(error)\n"
                "result['pivot'] = df.assign(m=month).pivot_table(index='m', values='close').shape[0]\n"
                "result['printed'] = len(repr(df)) > 0 and len(df.to_string()) > 0\n"
                "result['named ok'] = df.groupby(month).agg(t=('close', np.sum)).shape[0]\n"
                "result['containers ok'] = [df[['close']].agg(pd.Series({'close': np.mean})).shape[0],"
                " df[['close']].agg(np.array([np.mean, np.max])).shape[0], df['close'].map(pd.Series({1.0: ev})).size]\n"
                "result['by name'] = sorted(n for n in ('getattr', 'setattr', 'delattr', 'vars', 'dir', 'type', 'eval',"
                " 'exec', 'compile', 'globals', 'locals', 'open', 'input', 'breakpoint', 'memoryview', 'object')"
                " if n in __builtins__)")
        bars = datasets.synthetic_bars("AAA", years=1, seed=1)
        out = sandbox.run(code, {"symbols": ["AAA"], "bars": {"AAA": bars}, "features": {"AAA": bars[["date"]]},
                                 "zones": None, "until": None})
        for what in attempts:
            self.assertIn("not available in custom code", out[what], what)
        # pivot_table looks its aggfunc up on a group, where no reader, writer or evaluator is.
        self.assertEqual(out["aggfunc"], "'to_pickle' is not a valid function for 'DataFrameGroupBy' object")
        self.assertEqual((out["pivot"], out["printed"], out["named ok"]), (12, True, 12))
        # Functions in those containers still run, and map's lookup table is never called.
        self.assertEqual(out["containers ok"], [1, 2, 252])
        self.assertEqual(out["by name"], [])  # no built-in turns a text into an attribute

    def test_numpy_lays_no_object_over_memory_while_running(self):
        # Past the gate (a dtype worked out at run time, a class handed on), numpy's array classes refuse objects
        # over a buffer or strides of the code's, and numpy itself refuses them in its other ways of reinterpreting
        # memory.
        attempts = dict(MEMORY_ATTEMPTS)
        code = ("memory = np.zeros(2, np.int64)\nobj = ''.join(['O'])\nclass Mine(np.ndarray):\n    pass\n"
                "result = {}\n" +
                # A label pandas answers an attribute with, read by numpy before the Series' own values.
                "dunder = '_' * 2\ninterface = {'data': (8, False), 'typestr': '|' + obj, 'shape': (1,), 'version': 3}\n"
                "labelled = pd.Series([interface], index=[dunder + 'array_interface' + dunder])\n"
                "result['label'] = [sorted(v) for v in np.asarray(labelled).tolist()]\n" +
                tried(attempts) +
                "result['ordinary'] = [isinstance(memory, np.ndarray), isinstance(Mine((1,)), np.ndarray),"
                " isinstance([1], np.ndarray), np.ndarray((2,), 'f8', memory).tolist(), np.ndarray((2,), obj).tolist(),"
                " np.recarray((1,), dtype=[('a', 'i8')], buf=memory).a.tolist(), pd.Series(['up', None]).to_numpy().tolist()]")
        out = sandbox.run(code, {"symbols": [], "bars": {}, "features": {}, "zones": None, "until": None})
        for what in attempts:
            self.assertRegex(out[what], r"^(TypeError|ValueError|ImportError)\(", what)
        for what in ("buffer", "record", "strides", "handed on", "subclass", "recarray", "recarray formats"):
            self.assertIn("not available in custom code", out[what], what)
        self.assertEqual(out["label"], [["data", "shape", "typestr", "version"]])
        self.assertEqual(out["ordinary"], [True, True, False, [0.0, 0.0], [None, None], [0], ["up", None]])

    def test_pandas_holds_codes_to_their_bounds_and_numpy_shows_no_address_while_running(self):
        # Past the gate (flags worked out at run time, views made writable), every categorical and MultiIndex
        # checks its codes, the codes handed out are copies, and no array of objects is read as bytes.
        outside = "codes (must lie|need to be) between -1 and"
        address = "its bytes are the objects' addresses"
        expected = {
            "pd.Categorical.from_codes(np.array([100]), ['a'], validate=off)": outside,
            "pd.Categorical.from_codes(np.array([100]), ['a'], None, None, off)": outside,
            "pd.Categorical(np.array([100]), categories=['a'], fastpath=on)": outside,
            "pd.MultiIndex([['a'], ['b']], [[0], [100]], verify_integrity=off)": outside,
            "pd.MultiIndex([['a'], ['b']], [[0], [-5]], verify_integrity=off)": outside,
            "pairs.set_codes([[0, 1], [0, 100]], verify_integrity=off)": outside,
            "pairs.set_levels([[1, 2], [3]], verify_integrity=off)": outside,
            "np.frombuffer(objects, 'u1')": address,
            "np.frombuffer(objects.data, 'u1')": r"\.data \(an array's buffer\) is not available",
            "np.frombuffer(np.zeros(1, [('a', 'f8'), ('b', 'O')]), 'u1')": address,
            "np.ndarray((8,), 'u1', objects)": address,
            "np.recarray((1,), dtype=[('a', 'i8')], buf=objects)": address,
        }
        attempts = {call: call for call in expected}
        code = ("off, on = bool(0), bool(1)\npairs = pd.MultiIndex.from_arrays([[1, 2], [3, 4]])\n"
                "objects = np.array([None, 'x'], dtype='O')\nresult = {}\n" + tried(attempts) +
                "c = pd.Categorical(['a', 'b'])\nv = c.codes\nv.setflags(write=True)\nv[0] = 100\n"
                "w = pairs.codes[1]\nw.setflags(write=True)\nw[0] = 100\n"
                "result['written'] = [c.tolist(), pairs.tolist(), c.codes.base is None, pairs.codes[0].base is None]\n"
                "frame = pd.DataFrame({'k': ['a', 'b', 'a'], 'j': [1, 2, 1], 'v': [1.0, 2.0, 3.0]})\n"
                "result['ordinary'] = [pd.Categorical.from_codes([0, -1], ['a']).isna().tolist(),"
                " frame.groupby(['k', 'j'])['v'].sum().tolist(), frame.pivot_table(index='k', columns='j', values='v').shape,"
                " frame.astype({'k': 'category'})['k'].cat.codes.tolist(), np.frombuffer(np.arange(2.0), 'f8').tolist(),"
                " pairs.set_codes([[1, 0], [1, 0]]).tolist()]")
        out = sandbox.run(code, {"symbols": [], "bars": {}, "features": {}, "zones": None, "until": None})
        for call, text in expected.items():
            self.assertRegex(out[call], r"^(ValueError|TypeError|AttributeError)\(.*" + text, call)
        # A view's base (pandas' own codes, writable without a flag) is out of reach too.
        self.assertEqual(out["written"], [["a", "b"], [[1, 3], [2, 4]], True, True])
        self.assertEqual(out["ordinary"], [[False, True], [4.0, 2.0], [2, 2], [0, 1, 0], [0.0, 1.0], [[2, 4], [1, 3]]])

    def test_library_objects_keep_what_they_checked_while_running(self):
        # Through the worker, with what the gate cannot see (states, sizes and objects made at run time): numpy's bit
        # generators take only states of their own form, no categorical's view reaches its codes, scipy's objects
        # keep the attributes they checked, and no hash or buffer shows an address.
        refused = {
            "philox buffer_pos": "p = np.random.Philox(1)\ns = p.state\ns['buffer_pos'] = -1\np.state = s\n"
                                 "p.random_raw()",
            "mt19937 pos": "m = np.random.MT19937(1)\ns = m.state\ns['state']['pos'] = 5000\nm.state = s",
            "mt19937 pos below": "m = np.random.MT19937(1)\ns = m.state\ns['state']['pos'] = -2 ** 31\nm.state = s",
            "mt19937 short key": "m = np.random.MT19937(1)\ns = m.state\ns['state']['key'] = s['state']['key'][:9]\n"
                                 "m.state = s",
            "sfc64 short state": "g = np.random.SFC64(1)\ns = g.state\ns['state']['state'] = [1, 2]\ng.state = s",
            "set_state": "r = np.random.RandomState(1)\nk = r.get_state()\nr.set_state((k[0], k[1], 10 ** 6))",
            "global set_state": "k = np.random.get_state()\nnp.random.set_state((k[0], k[1], 10 ** 6))",
            "subclass state": "class Mine(np.random.Philox):\n    pass\np = Mine(1)\ns = p.state\ns['buffer_pos'] = 9\n"
                              "p.state = s",
            "kde dataset": "kde = stats.gaussian_kde(np.arange(10.0), weights=np.ones(10))\n"
                           "kde.dataset = np.ones((1, 10 ** 6))",
            "kde dataset deleted": "kde = stats.gaussian_kde(np.arange(10.0))\ndel kde.dataset",
            "kde subclass": "class Grown(stats.gaussian_kde):\n    def grow(self):\n"
                            "        self.dataset = np.ones((1, 10 ** 6))\nGrown(np.arange(10.0)).grow()",
            "distribution support": "d = stats.norm\nd.b = -1.0",
            "hash of a function": "hash(len)", "hash of a lambda": "hash(lambda: 0)", "hash of a class": "hash(int)",
            "hash of a generator": "hash(x for x in [])", "hash in a tuple": "hash((1, len))",
            "hash of an own class": "class Plain:\n    pass\nhash(Plain())",
            "array buffer": "str(np.arange(2.0).data)", "number buffer": "repr(np.float64(1).data)",
            "record buffer": "str(np.recarray((1,), dtype=[('a', 'f8')]).data)",
            "dataclass on pandas": "from dataclasses import dataclass\ndataclass(pd.DataFrame)",
            "ordering on scipy": "from functools import total_ordering\ntotal_ordering(stats.gaussian_kde)",
            "wraps a library function": "from functools import wraps\nwraps(np.mean)(np.std)",
            "namedtuple module": "from collections import namedtuple\nnamedtuple('P', 'x', module='numpy')",
            "grouper codes": "g = bars['AAA'].groupby('volume')\ng.grouper.codes[0][:] = 10 ** 7\ng['close'].sum()",
            "ewm object": "e = series.ewm(halflife='1D', times=pd.date_range('2020-01-01', periods=2))\n"
                          "e.obj = pd.Series(np.arange(10.0 ** 6))\ne.mean()",
            "kde weights": "class Light(stats.gaussian_kde):\n    @property\n    def weights(self):\n"
                           "        return np.ones(1)",
            "bit generator": "class Bits(np.random.BitGenerator):\n    pass\nnp.random.Generator(Bits()).random()",
        }
        code = ("cat = pd.Categorical(['a', 'b'])\nindex = pd.CategoricalIndex(['a', 'b'])\nseries = pd.Series(cat)\n"
                "for view in (cat.view('i1'), index.view('i1'), series.view('i1').to_numpy(),"
                " np.asarray(cat.view('i1'))):\n    try:\n        view[0] = 100\n    except ValueError:\n        pass\n"
                "result = {'codes': [cat.tolist(), index.tolist(), series.tolist()]}\n" +
                "".join(f"try:\n{textwrap.indent(statement, '    ')}\n    result[{what!r}] = 'ran'\n"
                        f"except Exception as error:\n    result[{what!r}] = repr(error)\n"
                        for what, statement in refused.items()) +
                "class Priced:\n    def __init__(self, p):\n        self.p = p\n    def __eq__(self, other):\n"
                "        return self.p == other.p\n    def __hash__(self):\n        return hash(self.p)\n"
                "d = stats.norm(0, 1)\nd.random_state = 7\nclass Tilted(stats.gaussian_kde):\n"
                "    def tilted(self, by):\n        self.tilt = by\n        return self\n"
                "result['ordinary'] = [hash(Priced(2)) == hash(2), hash(np.float64(1.5)) == hash(1.5),"
                " float(stats.gaussian_kde(np.arange(10.0))(np.array([4.5]))[0]) > 0, len(d.rvs(size=3)),"
                " np.random.Generator(np.random.Philox(3)).integers(10, size=2).size,"
                " Tilted(np.arange(10.0)).tilted(2).tilted(2).tilt]")
        out = self.custom(code)["summary"]
        self.assertEqual(out["codes"], [["a", "b"]] * 3)
        for what in refused:
            self.assertRegex(out[what], r"^(ValueError|TypeError|AttributeError)\(", what)
        for what in ("kde dataset", "kde dataset deleted", "kde subclass", "distribution support", "array buffer",
                     "dataclass on pandas", "ordering on scipy", "wraps a library function", "hash of a function",
                     "grouper codes", "ewm object", "kde weights", "bit generator"):
            self.assertIn("custom code", out[what], what)
        self.assertIn("between 0 and 4", out["philox buffer_pos"])
        self.assertIn("between 0 and 624", out["set_state"])
        self.assertEqual(out["ordinary"], [True, True, True, 3, 2, 2])

    def test_tmp_holds_no_more_than_its_size_within_the_memory_cap(self):
        self.assertEqual(bubblewrap._tmp_options(), f"size={limits.TMP_BYTES},nr_inodes={limits.TMP_FILES},mode=1777")
        self.assertLess(limits.TMP_BYTES, limits.MEMORY_BYTES)
        size = 4 * 1024 ** 2
        with mock.patch.object(limits, "TMP_BYTES", size):
            out = self.unguarded(
                "import resource\nwritten, error = 0, None\nfor i in range(32):\n    try:\n"
                "        with open(f'/tmp/{i}', 'wb') as f:\n            f.write(b'x' * 512 * 1024)\n"
                "    except OSError as e:\n        error = e.errno\n        break\n    written += 512 * 1024\n"
                "result = {'written': written, 'error': error, 'memory': resource.getrlimit(resource.RLIMIT_AS)[0]}")
        self.assertEqual(out["error"], errno.ENOSPC)
        self.assertLessEqual(out["written"], size)
        self.assertEqual(out["memory"], limits.MEMORY_BYTES - size)
        # Empty files hold kernel memory too: /tmp takes no more of them than its bound.
        with mock.patch.object(limits, "TMP_FILES", 64):
            out = self.unguarded(
                "made, error = 0, None\nwhile made < 1000:\n    try:\n        open(f'/tmp/{made}', 'wb').close()\n"
                "    except OSError as e:\n        error = e.errno\n        break\n    made += 1\n"
                "result = {'made': made, 'error': error}")
        self.assertEqual(out["error"], errno.ENOSPC)
        self.assertLess(out["made"], 64)

    def test_tmp_is_the_one_place_to_write(self):
        # The user-namespace form, the one a worker run by its owner's user gets; as root, run it as nobody.
        script = ("found = []\nfor d in ('', '/dev', '/dev/shm', '/inputs', '/tmp'):\n    try:\n"
                  "        open(d + '/probe', 'w')\n        found.append(d or '/')\n    except OSError:\n        pass\n"
                  "result = found")
        command = [sys.executable, str(Path(__file__).resolve().parent / "full_python.py")]
        if os.geteuid() == 0:
            if shutil.which("setpriv") is None:
                self.skipTest("root without setpriv")
            command = [shutil.which("setpriv"), f"--reuid={bubblewrap.NOBODY}", f"--regid={bubblewrap.NOBODY}",
                       "--clear-groups", "--", *command]
        done = subprocess.run(command, input=json.dumps({"code": script, "limits": {}}), capture_output=True,
                              text=True, timeout=120, env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(done.returncode, 0, done.stderr)
        out = json.loads(done.stdout)
        if out.get("error", [None])[0] == "sandbox_unavailable":
            self.skipTest(f"no user namespace here, or nobody cannot reach this venv ({out['error'][1]})")
        self.assertEqual(out["result"], ["/tmp"])

    def test_without_a_whole_sandbox_nothing_runs_and_the_error_says_why(self):
        folder = Path(tempfile.mkdtemp(prefix="mivor-sandbox-fake-"))
        self.addCleanup(shutil.rmtree, folder, True)
        ran = folder / "ran"
        # A bubblewrap that cannot make a user namespace, as on a system that allows none.
        refusing = folder / "bwrap"
        refusing.write_text(f"#!/bin/sh\ntouch {ran}\necho 'bwrap: No permissions to create new namespace' >&2\n"
                            "exit 1\n")
        refusing.chmod(0o755)
        cases = [
            ("no user namespace", mock.patch.object(bubblewrap, "bwrap_path", return_value=str(refusing)),
             "No permissions to create new namespace"),
            ("a kernel without seccomp", mock.patch.object(syscalls, "kernel_filters", return_value=False),
             "this kernel takes none (seccomp)"),
            ("no libseccomp", mock.patch.dict(sys.modules, {"pyseccomp": None}), "needs libseccomp"),
        ]
        for what, missing, text in cases:
            with self.subTest(what), missing, self.assertRaises(WorkerError) as caught:
                self.custom("result = 1")
            self.assertEqual(caught.exception.code, "sandbox_unavailable")
            self.assertIn(text, caught.exception.message)
            self.assertIn("nothing was run", caught.exception.message)
        self.assertTrue(ran.exists())  # the fake was asked, and refused

    def test_without_bubblewrap_nothing_runs(self):
        with mock.patch.object(bubblewrap, "bwrap_path", return_value=None):
            with self.assertRaises(WorkerError) as caught:
                self.custom("result = 1")
        self.assertEqual(caught.exception.code, "sandbox_unavailable")


if __name__ == "__main__":
    unittest.main()
