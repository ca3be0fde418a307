"""The type checker over the package (its settings in pyproject.toml): the package checks clean, and code that
indexes a method's parameters by a key they do not have, passes a value of the wrong type or leaves out a required
key does not. (A `.get` of an unknown key passes the checker; test_protocol.py holds the handlers' reads.)"""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def mypy(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "mypy", *args], cwd=ROOT, capture_output=True, text=True)


class TypeCheck(unittest.TestCase):
    def test_the_package_checks_clean(self):
        ran = mypy()
        self.assertEqual(ran.returncode, 0, ran.stdout + ran.stderr)

    def test_a_key_the_parameters_do_not_have_fails_the_check(self):
        planted = {"a misspelt key": ("from mivor_lab.protocol.params import BarsParams\n\n\n"
                                      "def bars(params: BarsParams) -> object:\n"
                                      "    return params[\"maxrows\"]\n", 'has no key "maxrows"'),
                   "a value of the wrong type": ("from mivor_lab.data import reads\n\n"
                                                 "reads.bars({\"symbol\": 3})\n", 'item "symbol" has type "str"'),
                   "a required key left out": ("from mivor_lab.engine import chart\n\n"
                                               "chart.trade_chart({\"artifactDir\": \"/x\"})\n", '"tradeId"')}
        for case, (text, expected) in planted.items():
            with self.subTest(case), tempfile.TemporaryDirectory() as folder:
                path = Path(folder) / "planted.py"
                path.write_text(text, encoding="utf-8")
                ran = mypy(str(path))
                self.assertEqual(ran.returncode, 1, ran.stdout + ran.stderr)
                self.assertIn(expected, ran.stdout)


if __name__ == "__main__":
    unittest.main()
