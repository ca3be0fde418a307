"""The methods Orvo sends, one table (methods.json beside the package's entry) that Orvo's build reads as well:
each with its pool, its time limit, whether it sends progress lines and the JSON Schema of its parameters."""

import json
from collections.abc import Iterable, Mapping
from pathlib import Path
from typing import Any

METHOD_TABLE = Path(__file__).resolve().parents[1] / "methods.json"


def read_table(path: Path = METHOD_TABLE) -> list[dict[str, Any]]:
    with open(path, encoding="utf-8") as table:
        methods: list[dict[str, Any]] = json.load(table)["methods"]
    return methods


KNOWN_METHODS: tuple[str, ...] = tuple(entry["name"] for entry in read_table())


def check_handlers(known: Iterable[str], handlers: Mapping[str, object]) -> None:
    """Stops the worker before its ready line when the method table and the handlers disagree."""
    known = tuple(known)
    unserved = [name for name in known if name not in handlers]
    unlisted = [name for name in handlers if name not in known]
    if unserved or unlisted:
        raise RuntimeError(f"The worker's method table and its handlers differ: without a handler {unserved}, "
                           f"not in {METHOD_TABLE.name} {unlisted}.")
