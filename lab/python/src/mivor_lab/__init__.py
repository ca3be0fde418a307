"""The lab's research package: the worker that Orvo drives over JSON lines, and the research code behind it."""

import hashlib
from pathlib import Path

__version__ = "0.1.0"


def code_version() -> str:
    """The package version and a short fingerprint of its source files, so a changed file shows."""
    digest = hashlib.sha256()
    root = Path(__file__).resolve().parent
    for path in sorted(root.rglob("*.py")):
        digest.update(path.relative_to(root).as_posix().encode("utf-8"))
        digest.update(b"\0")
        digest.update(path.read_bytes())
        digest.update(b"\0")
    return f"{__version__}+{digest.hexdigest()[:12]}"
