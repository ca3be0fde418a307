"""Holds lab/python/requirements.txt to the wheels it pins: every pin's hashes are the wheels named in the comment
lines above it, every package with a compiled wheel has one for each CPython the lab's set-up can choose (3.11,
3.12 and 3.13 on x86-64 Linux), and, when the fetched wheelhouse is given, each of its files has the pinned hash."""
import hashlib
import os
import re
import sys
import unittest
from pathlib import Path

PYTHONS = ("cp311", "cp312", "cp313")
WHEEL_LINE = re.compile(r"^#\s+(\S+\.whl)\s+([0-9a-f]{64})\s*$")
PIN = re.compile(r"^([A-Za-z0-9._-]+)==(\S+)$")


def normalise(name):
    return re.sub(r"[-_.]+", "_", name).lower()


def read_pins(text):
    """[(name, version, hashes, wheels)] where wheels maps a wheel file name to its hash."""
    pins, wheels, lines = [], {}, text.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        listed = WHEEL_LINE.match(line)
        if listed:
            wheels[listed.group(1)] = listed.group(2)
            continue
        if not line.strip() or line.startswith("#"):
            continue
        while line.endswith("\\") and i < len(lines):
            line = line[:-1] + " " + lines[i]
            i += 1
        words = line.split()
        pin = PIN.match(words[0])
        if not pin:
            raise ValueError(f"not a pinned requirement: {words[0]}")
        hashes = {w.split("sha256:", 1)[1] for w in words[1:] if w.startswith("--hash=sha256:")}
        pins.append((pin.group(1), pin.group(2), hashes, wheels))
        wheels = {}
    return pins


def wheel_tags(file_name):
    """(name, version, python tags, abi tags, platform tags) of a wheel file name."""
    parts = file_name[: -len(".whl")].split("-")
    if len(parts) == 6:
        del parts[2]  # the build tag
    name, version, python, abi, platform = parts
    return name, version, set(python.split(".")), set(abi.split(".")), set(platform.split("."))


def serves(file_name, python):
    _, _, pythons, abis, platforms = wheel_tags(file_name)
    if platforms == {"any"}:
        return any(p.startswith("py3") or p == python for p in pythons)
    on_linux = any(p.startswith("manylinux") and p.endswith("_x86_64") for p in platforms)
    if python in pythons and python in abis:
        return on_linux
    # A stable-ABI wheel serves every CPython from its own version on.
    return on_linux and "abi3" in abis and any(p.startswith("cp3") and int(p[3:]) <= int(python[3:]) for p in pythons)


def faults(text):
    out = []
    for name, version, hashes, wheels in read_pins(text):
        if not hashes:
            out.append(f"{name}: no hash")
        for file_name, digest in wheels.items():
            wheel_name, wheel_version = wheel_tags(file_name)[:2]
            if normalise(wheel_name) != normalise(name) or wheel_version != version:
                out.append(f"{name}: {file_name} is another package or version")
        if set(wheels.values()) != hashes:
            out.append(f"{name}: its hashes are not those of the wheels listed above it")
        binary = any(wheel_tags(f)[4] != {"any"} for f in wheels)
        if not wheels:
            out.append(f"{name}: no wheel listed")
        elif binary:
            for python in PYTHONS:
                if not any(serves(f, python) for f in wheels):
                    out.append(f"{name}: no x86-64 Linux wheel for {python}")
    return out


class Requirements(unittest.TestCase):
    def test_every_package_has_its_wheels_pinned_for_each_python(self):
        self.assertEqual(faults(REQUIREMENTS.read_text()), [])

    def test_the_fetched_wheelhouse_holds_the_pinned_files(self):
        wheelhouse = os.environ.get("ORVO_LAB_TEST_WHEELS")
        if not wheelhouse or not (Path(wheelhouse) / ".complete").is_file():
            self.skipTest("the lab wheelhouse was not fetched (scripts/lab-wheels)")
        listed = {f: d for pin in read_pins(REQUIREMENTS.read_text()) for f, d in pin[3].items()}
        # The tests' own packages (requirements-test.txt beside it) are held by their hashes alone.
        beside = REQUIREMENTS.with_name("requirements-test.txt")
        test_hashes = set(re.findall(r"--hash=sha256:([0-9a-f]{64})", beside.read_text())) if beside.is_file() else set()
        files = sorted(p for p in Path(wheelhouse).glob("*.whl"))
        self.assertTrue(files)
        for path in files:
            with self.subTest(path.name):
                digest = hashlib.sha256(path.read_bytes()).hexdigest()
                if path.name in listed:
                    self.assertEqual(digest, listed[path.name])
                else:
                    self.assertIn(digest, test_hashes, "a wheel that no requirements file pins")

    def test_the_check_finds_each_kind_of_fault(self):
        h = lambda c: c * 64  # noqa: E731
        good = (f"#   numpy-2.2.1-cp311-cp311-manylinux_2_17_x86_64.manylinux2014_x86_64.whl {h('a')}\n"
                f"#   numpy-2.2.1-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl {h('b')}\n"
                f"#   numpy-2.2.1-cp313-cp313-manylinux_2_17_x86_64.manylinux2014_x86_64.whl {h('c')}\n"
                f"numpy==2.2.1 \\\n    --hash=sha256:{h('a')} \\\n    --hash=sha256:{h('b')} \\\n"
                f"    --hash=sha256:{h('c')}\n"
                f"#   idna-3.22-py3-none-any.whl {h('d')}\nidna==3.22 --hash=sha256:{h('d')}\n")
        self.assertEqual(faults(good), [])
        cases = [
            ("a Python without its wheel", good.replace("cp313-cp313", "cp313-cp313t"), "numpy: no x86-64 Linux wheel for cp313"),
            ("a hash without its wheel", good.replace(f"#   numpy-2.2.1-cp312-cp312-manylinux_2_17_x86_64.manylinux2014_x86_64.whl {h('b')}\n", ""),
             "numpy: its hashes are not those of the wheels listed above it"),
            ("a macOS wheel only", good.replace("manylinux_2_17_x86_64.manylinux2014_x86_64", "macosx_11_0_arm64"),
             "numpy: no x86-64 Linux wheel for cp311"),
            ("another version", good.replace("idna-3.22-", "idna-3.21-"), "idna: idna-3.21-py3-none-any.whl is another package or version"),
            ("no hash", good.replace(f"idna==3.22 --hash=sha256:{h('d')}", "idna==3.22"), "idna: no hash"),
        ]
        for name, text, fault in cases:
            with self.subTest(name):
                self.assertIn(fault, faults(text))
        # A stable-ABI wheel of an older CPython serves the newer ones.
        abi3 = f"#   x-1-cp311-abi3-manylinux_2_28_x86_64.whl {h('e')}\nx==1 --hash=sha256:{h('e')}\n"
        self.assertEqual(faults(abi3), [])


if __name__ == "__main__":
    REQUIREMENTS = Path(sys.argv.pop(1))
    unittest.main(verbosity=2)
