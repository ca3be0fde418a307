"""Where the lab keeps its files: the lab home that Orvo passes in MIVOR_LAB_HOME."""

import os
from pathlib import Path


def lab_home() -> Path:
    home = os.environ.get("MIVOR_LAB_HOME")
    if not home:
        raise RuntimeError("MIVOR_LAB_HOME is not set; the worker cannot find the lab's folders.")
    return Path(home)


def data_dir() -> Path:
    return lab_home() / "data"


def artifacts_dir() -> Path:
    return lab_home() / "artifacts"
