#!/usr/bin/env python3
"""The layer check on small trees of its own: a clean tree passes, an upward include or link fails."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).with_name("check_layers.py")

LAYERS = """\
# lowest first
base
middle mid extra/part
top
allow top/shared.h
allow orvo_shared
"""


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.src = Path(self.dir.name) / "src"
        self.write("layers.txt", LAYERS)
        self.write("base/value.h", "#pragma once\n#include <string>\n")
        self.write("mid/use.cpp", '#include "mid/use.h"\n#include "base/value.h"\n#include "local.h"\n')
        self.write("mid/use.h", "#pragma once\n")
        self.write("top/app.cpp", '#include "mid/use.h"\n#include "extra/part/x.h"\n')
        self.write("top/shared.h", "#pragma once\n")
        self.write("extra/part/x.h", '#include "base/value.h"\n')
        self.write("CMakeLists.txt", "orvo_library(orvo_base SOURCES base/value.cpp)  # the floor\n")
        self.write("mid/CMakeLists.txt", "orvo_library(orvo_mid\n  SOURCES use.cpp\n  DEPS orvo_base)\n")
        self.write("top/CMakeLists.txt", "orvo_library(orvo_top SOURCES app.cpp DEPS orvo_mid)\n"
                                         "orvo_library(orvo_shared SOURCES shared.cpp)\n"
                                         "target_link_libraries(orvo_top PRIVATE orvo_base)\n")

    def write(self, path, text):
        file = self.src / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)

    def run_check(self):
        return subprocess.run([sys.executable, str(CHECK), str(self.src)], capture_output=True, text=True)

    def assert_each_fails(self, cases):
        """Each (path, text, expected line) planted on a fresh tree fails the check with that line."""
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.setUp()
                self.write(path, text)
                result = self.run_check()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)

    def test_clean_tree_passes(self):
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_upward_includes_fail(self):
        cases = [
            ("base/value.h", '#include "mid/use.h"\n', "src/base/value.h:1: base includes mid/use.h of the higher layer middle"),
            ("mid/use.cpp", '\n  #  include "top/other.h"\n', "src/mid/use.cpp:2: middle includes top/other.h of the higher layer top"),
            ("extra/part/x.h", '#include "top/app.h"\n', "src/extra/part/x.h:1: middle includes top/app.h"),
            ("base/deep/inner.cpp", '#include "extra/part/x.h"\n', "src/base/deep/inner.cpp:1: base includes extra/part/x.h"),
        ]
        self.assert_each_fails(cases)

    def test_upward_links_fail(self):
        cases = [
            ("CMakeLists.txt", "orvo_library(orvo_base SOURCES base/value.cpp DEPS orvo_top)\n",
             "src/CMakeLists.txt: orvo_base (base) links orvo_top of the higher layer top"),
            ("mid/CMakeLists.txt", "orvo_library(orvo_mid SOURCES use.cpp)\ntarget_link_libraries(orvo_mid PUBLIC orvo_top)\n",
             "src/mid/CMakeLists.txt: orvo_mid (middle) links orvo_top of the higher layer top"),
        ]
        self.assert_each_fails(cases)

    def test_the_lab_layers_are_checked_against_each_other(self):
        """The lab's own layers, in the order src/layers.txt gives them, hold like any others."""
        real = (Path(__file__).parents[2] / "src" / "layers.txt").read_text()
        cases = [
            ("lab/store/db.cpp", '#include "lab/home/state.h"\n',
             "src/lab/store/db.cpp:1: lab_store includes lab/home/state.h of the higher layer lab_home"),
            ("lab/research/worker/pool.cpp", '#include "lab/agents/inbox.h"\n',
             "lab_research includes lab/agents/inbox.h of the higher layer lab_agents"),
            ("lab/agents/tools/view/records.cpp", '#include "lab/orchestrator/session/session.h"\n',
             "lab_agents includes lab/orchestrator/session/session.h of the higher layer lab_orchestrator"),
            ("lab/orchestrator/loop.cpp", '#include "lab/lab.h"\n',
             "lab_orchestrator includes lab/lab.h of the higher layer lab"),
            ("lab/home/CMakeLists.txt", "orvo_library(orvo_lab_home SOURCES ${sources} DEPS orvo_lab_store)\n"
                                        "target_link_libraries(orvo_lab_home PUBLIC orvo_lab_agents)\n",
             "src/lab/home/CMakeLists.txt: orvo_lab_home (lab_home) links orvo_lab_agents of the higher layer lab_agents"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.setUp()
                self.write("layers.txt", real)
                self.write("lab/agents/CMakeLists.txt", "orvo_library(orvo_lab_agents SOURCES ${sources})\n")
                self.write(path, text)
                result = self.run_check()
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)

    def test_allowed_library_may_be_linked_from_below(self):
        self.write("mid/CMakeLists.txt", "orvo_library(orvo_mid SOURCES use.cpp DEPS orvo_base orvo_shared)\n")
        self.assertEqual(self.run_check().returncode, 0)

    def test_allowed_header_may_be_included_from_below(self):
        self.write("base/value.h", '#include "top/shared.h"\n')
        self.assertEqual(self.run_check().returncode, 0)

    def test_folder_of_no_layer_fails(self):
        self.write("stray/file.cpp", '#include "base/value.h"\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("src/stray/file.cpp: its folder belongs to no layer", result.stdout)

    def test_broken_layers_file_is_an_error(self):
        self.write("layers.txt", "base\nmiddle base\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 2)
        self.assertIn("already in layer base", result.stderr)


if __name__ == "__main__":
    unittest.main()
