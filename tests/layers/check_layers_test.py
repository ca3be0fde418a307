#!/usr/bin/env python3
"""The layer check on small trees of its own: a clean tree passes; an upward include or link fails, and so do
an include of another layer's inner header, a namespace of another layer and SQL outside the folders that may
hold it."""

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
entrance mid/open top/parts/public.h
sql base/db
tests tests/db
statement-tests tests/db/statements_test.cpp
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
        self.write("base/db/rows.cpp", 'auto sql = "SELECT id FROM rows WHERE id = ?1";\n'
                                       'auto make = R"(CREATE TABLE rows (id TEXT))";\n')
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

    def assert_each_fails(self, cases, write=None):
        """Each (path, text, expected line) planted on a fresh tree (under src/, or by `write`) fails the check
        with that line."""
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.setUp()
                (write or self.write)(path, text)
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
            ("lab/commands/queries.cpp", '#include "core/async/spawn.h"\n#include "lab/agents/runner/types.h"\n',
             "src/lab/commands/queries.cpp:2: lab_commands includes lab/agents/runner/types.h, an inner header of "
             "lab_agents; include a header directly in lab/agents/"),
            ("lab/agents/inbox.h", "namespace orvo::lab::orchestrator {\nstruct Wake {};\n}\n",
             "src/lab/agents/inbox.h:1: namespace orvo::lab::orchestrator belongs to the layer lab_orchestrator, "
             "not to lab_agents"),
            ("lab/commands/records.h", "namespace orvo::lab {\nnamespace store {\nint task_value();\n}\n}\n",
             "src/lab/commands/records.h:2: namespace orvo::lab::store belongs to the layer lab_store, not to lab_commands"),
            ("chat/store/records.h", "namespace orvo::chat {\nstruct ChatMessage {};\n}\n",
             "src/chat/store/records.h:1: namespace orvo::chat belongs to no layer, not to chat_store"),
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

    def test_inner_header_of_another_layer_fails(self):
        cases = [
            ("top/app.cpp", '#include "mid/inner/deep.h"\n',
             "src/top/app.cpp:1: top includes mid/inner/deep.h, an inner header of middle; include a header directly in mid/"),
            ("top/more.cpp", '#include "mid/use.h"\n#include "extra/part/sub/y.h"\n',
             "src/top/more.cpp:2: top includes extra/part/sub/y.h, an inner header of middle; include a header "
             "directly in extra/part/"),
            ("mid/use.cpp", '#include "base/db/rows.h"\n', "src/mid/use.cpp:1: middle includes base/db/rows.h, an inner header of base"),
            ("top/third.cpp", '#include "mid/open_not/z.h"\n', "src/top/third.cpp:1: top includes mid/open_not/z.h"),
        ]
        self.assert_each_fails(cases)

    def test_entrances_own_inner_headers_and_opened_parts_pass(self):
        self.write("mid/inner/deep.h", "#pragma once\n")
        self.write("mid/use.cpp", '#include "mid/inner/deep.h"\n#include "extra/part/x.h"\n')  # its own layer
        self.write("extra/part/sub/y.cpp", '#include "mid/inner/deep.h"\n')  # another folder of its layer
        self.write("top/app.cpp", '#include "mid/use.h"\n#include "mid/open/any/z.h"\n#include "top/parts/public.h"\n')
        self.write("top/parts/inner.cpp", '#include "top/parts/private.h"\n')
        self.write("mid/other.cpp", '#include "top/shared.h"\n#include <base/sys/x.h>\n')  # allowed; not quoted
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_namespace_of_another_layer_fails(self):
        cases = [
            ("mid/use.h", "#pragma once\nnamespace orvo::top {\nint count();\n}\n",
             "src/mid/use.h:2: namespace orvo::top belongs to the layer top, not to middle"),
            ("mid/n.cpp", "namespace orvo {\nnamespace base::sub {\nvoid g() {}\n}  // namespace base::sub\n}\n",
             "src/mid/n.cpp:2: namespace orvo::base::sub belongs to the layer base, not to middle"),
            ("top/t.cpp", "namespace orvo::mid {\nclass App;\nusing Id = int;\n}\n",
             "src/top/t.cpp:1: namespace orvo::mid belongs to the layer middle, not to top"),
            ("base/b.h", "namespace orvo::extra::part::deep {\nnamespace {\nint hidden = 0;\n}\n}\n",
             "src/base/b.h:2: namespace orvo::extra::part::deep belongs to the layer middle, not to base"),
            ("extra/part/x.h", "namespace orvo::extra {\ninline constexpr int limit = 3;\n}\n",
             "src/extra/part/x.h:1: namespace orvo::extra belongs to no layer, not to middle"),
        ]
        self.assert_each_fails(cases)

    def test_own_namespaces_forward_declarations_and_free_names_pass(self):
        self.write("mid/ok.cpp", "namespace orvo {\nclass App;\nnamespace mid::deeper {\nint f() { return 1; }\n}\n"
                                 "namespace log {\nvoid note();\n}\n}  // namespace orvo\n"
                                 "namespace orvo::mid {\nnamespace fs = std::filesystem;\nstruct S { int x{0}; };\n}\n")
        self.write("mid/fwd.h", "namespace orvo::top {\nclass App;\nstruct Signal;\ntemplate <class T>\nclass Queue;\n"
                                "enum class Kind : int;\n}  // namespace orvo::top\n"
                                "namespace orvo::base { struct Row; }\n")
        self.write("mid/text.cpp", '// namespace orvo::top { int x; }\nauto s = "namespace orvo::top { int y; }";\n'
                                   "#define OPEN namespace orvo::top {\n"
                                   "namespace std {\ntemplate <> struct hash<orvo::mid::S> { int v; };\n}\n")
        self.write("extra/part/p.cpp", "namespace orvo::extra::part::inner {\nint g() { return 2; }\n}\n")
        self.write("top/t.cpp", "namespace orvo {\nint top_value = 0;\n}\nnamespace orvo::top::view {\nint h();\n}\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_entrance_line_needs_a_path(self):
        self.write("layers.txt", LAYERS + "entrance\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 2)
        self.assertIn("'entrance' takes the subfolders or headers", result.stderr)

    def test_sql_outside_its_folders_fails(self):
        cases = [
            ("mid/use.cpp", '#include "mid/use.h"\n\nauto q = "SELECT * FROM tasks ORDER BY rowid";\n',
             "src/mid/use.cpp:3: SQL outside the lab store"),
            ("top/app.cpp", 'auto q = "UPDATE tasks "\n         "SET status = ?2 WHERE id = ?1";\n',
             "src/top/app.cpp:1: SQL outside the lab store"),
            ("top/raw.cpp", 'x();\nauto q = R"sql(\n  INSERT INTO runs (id) VALUES (?1))sql";\n',
             "src/top/raw.cpp:2: SQL outside the lab store"),
            ("mid/c.h", 'auto q = "WITH RECURSIVE agents(agent) AS (SELECT 1)";\n', "src/mid/c.h:1: SQL outside the lab store"),
            ("mid/d.cpp", 'auto q = "DELETE FROM kb WHERE id = ?";\n', "src/mid/d.cpp:1: SQL outside the lab store"),
            ("mid/e.cpp", 'db.exec("PRAGMA wal_checkpoint(TRUNCATE)");\n', "src/mid/e.cpp:1: SQL outside the lab store"),
            ("mid/f.cpp", 'db.exec("ALTER TABLE runs ADD COLUMN x");\n', "src/mid/f.cpp:1: SQL outside the lab store"),
            ("base/dbx/g.cpp", 'auto q = "CREATE INDEX i ON t (a)";\n', "src/base/dbx/g.cpp:1: SQL outside the lab store"),
        ]
        self.assert_each_fails(cases)

    def write_test(self, path, text):
        file = self.src.parent / "tests" / path
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_text(text)

    def test_sql_that_writes_in_a_test_fails(self):
        cases = [
            ("db/plant_test.cpp", 'exec("INSERT INTO tasks (id) VALUES (\'T1\')");\n',
             "tests/db/plant_test.cpp:1: SQL that writes rows in a test"),
            ("db/store/fixture.h", 'x();\nexec("UPDATE sessions SET status = \'done\' "\n     "WHERE id = \'S\'");\n',
             "tests/db/store/fixture.h:2: SQL that writes rows in a test"),
            ("db/gone_test.cpp", 'exec(fmt::format("DELETE FROM {} ", t));\n', "tests/db/gone_test.cpp:1:"),
            ("db/old_test.cpp", 'exec(R"(CREATE TABLE old (id TEXT))");\n', "tests/db/old_test.cpp:1:"),
        ]
        self.assert_each_fails(cases, self.write_test)

    def test_sql_that_reads_in_a_test_fails(self):
        cases = [
            ("db/read_test.cpp", 'count("SELECT COUNT(*) FROM tasks");\n',
             "tests/db/read_test.cpp:1: SQL in a test; read rows through the store"),
            ("db/pragma_test.cpp", 'x();\ndb.exec("PRAGMA journal_mode");\n', "tests/db/pragma_test.cpp:2: SQL in a test"),
            # A statement test may compare statements, never write rows.
            ("db/statements_test.cpp", 'exec("INSERT INTO tasks (id) VALUES (1)");\n',
             "tests/db/statements_test.cpp:1: SQL that writes rows in a test"),
        ]
        self.assert_each_fails(cases, self.write_test)

    def test_tests_outside_the_tests_line_and_statement_tests_pass(self):
        self.write_test("other/write_test.cpp", 'exec("INSERT INTO tasks (id) VALUES (1)");\n')
        self.write_test("db/statements_test.cpp", 'expect("SELECT * FROM tasks ORDER BY rowid DESC LIMIT 200");\n')
        self.write_test("db/plant_test.cpp", '// UPDATE tasks SET status = 1 in a comment\n'
                                             'plant("tasks", {{"id", "T1"}});\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_english_and_comments_are_not_sql(self):
        self.write("mid/text.cpp", "// SELECT * FROM tasks in a comment\n"
                                   "/* UPDATE tasks SET status = 1 */\n"
                                   'auto a = "Select a mission", b = "update the settings first";\n'
                                   'auto c = "Delete from the list", d = "With care as (it says)";\n'
                                   "auto e = 1'000'000; auto f = '\"';\n"
                                   'auto g = "the SELECT button", h = "a quote \\" UPDATE";\n')
        result = self.run_check()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_sql_line_needs_a_folder(self):
        self.write("layers.txt", LAYERS + "sql\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 2)
        self.assertIn("'sql' takes the folders", result.stderr)

    def test_tests_line_needs_a_folder(self):
        self.write("layers.txt", LAYERS + "tests\n")
        result = self.run_check()
        self.assertEqual(result.returncode, 2)
        self.assertIn("'tests' takes the folders", result.stderr)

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
