"""Custom analysis code: the syntax-tree gate (gate.py), then the run under bubblewrap (bubblewrap.py) with the
stand-ins of the modules the code may use (exposed.py) and the limits of limits.py."""

from .bubblewrap import run
from .gate import GateRefusal, check

__all__ = ["GateRefusal", "check", "run"]
