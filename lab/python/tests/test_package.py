"""The package's shape: each layer imports only the layers below it."""

import ast
import tempfile
import unittest
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[1] / "src" / "mivor_lab"
# Bottom first; a layer may import itself and the layers before it, and the package root's code_version.
LAYERS = ("protocol", "data", "sandbox", "engine")


def package_imports(path: Path, root: Path) -> set[str]:
    """The package's own names a file imports, dotted under the package (`data.datasets`, `code_version`)."""
    inside = list(path.relative_to(root).parent.parts)
    found = set()
    for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.ImportFrom) and node.level:
            base = inside[:len(inside) - (node.level - 1)]
            if node.module:
                found.add(".".join(base + [node.module]))
            else:
                found.update(".".join(base + [alias.name]) for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and (node.module or "").startswith("mivor_lab."):
            found.add(node.module.removeprefix("mivor_lab."))
        elif isinstance(node, ast.Import):
            found.update(a.name.removeprefix("mivor_lab.") for a in node.names if a.name.startswith("mivor_lab."))
    return found


def layer_faults(root: Path = PACKAGE) -> list[str]:
    faults = []
    for path in sorted(root.rglob("*.py")):
        parts = path.relative_to(root).parts
        if len(parts) < 2:
            continue  # the package root and its entry join the layers
        if parts[0] not in LAYERS:
            faults.append(f"{path.relative_to(root)} is in no layer")
            continue
        allowed = set(LAYERS[:LAYERS.index(parts[0]) + 1])
        for module in sorted(package_imports(path, root)):
            top = module.split(".")[0]
            if top in LAYERS and top not in allowed:
                faults.append(f"{path.relative_to(root)} imports {module} of a higher layer")
    return faults


class Layers(unittest.TestCase):
    def test_each_layer_imports_only_the_layers_below_it(self):
        self.assertEqual(layer_faults(), [])

    def test_an_import_of_a_higher_layer_is_found(self):
        planted = {"data/reads.py": "from ..engine import backtest\n",
                   "protocol/wire.py": "import mivor_lab.sandbox.gate\n",
                   "sandbox/gate.py": "from .. import engine\n",
                   "engine/audit.py": "from ..data import datasets\nfrom ..sandbox import gate\n"}
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for name, text in planted.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text, encoding="utf-8")
            self.assertEqual(layer_faults(root), ["data/reads.py imports engine of a higher layer",
                                                  "protocol/wire.py imports sandbox.gate of a higher layer",
                                                  "sandbox/gate.py imports engine of a higher layer"])


if __name__ == "__main__":
    unittest.main()
