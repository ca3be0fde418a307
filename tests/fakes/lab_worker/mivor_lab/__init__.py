"""Stand-in for the lab's research package: speaks the worker protocol with scripted behaviour, stdlib only."""

__version__ = "0.0.0-stand-in"


def code_version() -> str:
    return "stand-in"
