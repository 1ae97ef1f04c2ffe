"""scripts/check-layers on the tree and on copies of it with one fault put in."""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(SCRIPTS)
CHECKED = ("base", "platform", "diagnostics", "shared", "launcher", "setup")


def check(root):
    run = subprocess.run([sys.executable, os.path.join(SCRIPTS, "check-layers"), "--root", root],
                         capture_output=True, text=True)
    return run.returncode, run.stderr


@contextlib.contextmanager
def appended(tree, path, text):
    """path in tree with text added at its end (a new file if there was none), put back after."""
    full = os.path.join(tree, path)
    existed = os.path.exists(full)
    original = ""
    if existed:
        with open(full, encoding="utf-8") as source:
            original = source.read()
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as out:
        out.write(original + text)
    try:
        yield
    finally:
        if existed:
            with open(full, "w", encoding="utf-8") as out:
                out.write(original)
        else:
            os.remove(full)


class CheckLayers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="check-layers-")
        os.makedirs(os.path.join(cls.tree, "scripts"))
        shutil.copy(os.path.join(SCRIPTS, "layers.txt"), os.path.join(cls.tree, "scripts"))
        for top in CHECKED:
            shutil.copytree(os.path.join(ROOT, top), os.path.join(cls.tree, top),
                            ignore=shutil.ignore_patterns("testdata", "*.json", "*.py", "*.txt"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tree)

    def test_the_tree_passes(self):
        self.assertEqual(check(ROOT), (0, ""))
        self.assertEqual(check(self.tree), (0, ""))

    def test_each_fault_is_found(self):
        # (file written, its text, what the finding says)
        cases = [
            ("base/semver.cpp", '#include "base/zip/zip.h"\n', "base/zip is not below base/semver"),
            ("base/merge_sort.h", '#include "base/semver.h"\n', "base/semver is not below base/merge_sort"),
            ("base/extra/helper.cpp", "int f();\n", "neither it nor its folder is listed inside base"),
            ("base/loose.cpp", "int f();\n", "neither it nor its folder is listed inside base"),
            ("launcher/tools/tool.cpp", "int f();\n", "neither it nor its folder is listed inside launcher"),
            ("launcher/src/graphics/loose.cpp", "int f();\n", "its folder is not listed inside launcher"),
            ("launcher/src/boot/uses_paths.cpp", '#include "testing/test_paths.h"\n',
             "shipped code includes test code"),
            ("diagnostics/src/uses_support.h", '#include "launcher/src/boot/boot_test_support.h"\n',
             "shipped code includes test code"),
            ("base/json/reader.hpp", '#include "base/zip/zip.h"\n', "base/zip is not below base/json"),
            ("platform/posix/reads.cc", '#include "base/semver.h"\n', "base is not below platform"),
            # The repository root is an include folder too: angled includes of the tree's files
            # open those files, so they are judged the same way.
            ("base/semver.cpp", "#include <base/zip/zip.h>\n", "base/zip is not below base/semver"),
            ("base/semver.cpp", "#include <launcher/src/flows/run_flow.h>\n", "launcher is not below base"),
            ("base/semver.cpp", "#  include<testing/test_paths.h>\n", "shipped code includes test code"),
            ("launcher/src/state/journal.cpp", "#include <launcher/src/flows/../boot/boot_conclusion.h>\n",
             "launcher/src/boot is not below launcher/src/state"),
            ("base/error.cpp", "#include <platform/environment.h>\n", "platform is not below base/error"),
            ("setup/src/reads.cpp", "#include_next <launcher/src/main.cpp>\n", "launcher is not below setup"),
            ("base/semver.cpp", "#define ZIP <base/zip/zip.h>\n#include ZIP\n", "the layer check cannot read it"),
            # A byte-order mark before the first line (Windows editors write one) hides nothing.
            ("setup/src/marked.cpp", '\ufeff#include "launcher/src/flows/first_run.h"\n',
             "launcher is not below setup"),
            # A template CMake makes a source of is judged as that source.
            ("setup/embedded_launcher.cpp.in", '#include "launcher/src/flows/first_run.h"\n',
             "launcher is not below setup"),
        ]
        for path, text, finding in cases:
            with self.subTest(path=path, text=text), appended(self.tree, path, text):
                status, report = check(self.tree)
                self.assertEqual(status, 1, report)
                self.assertIn(path, report)
                self.assertIn(finding, report)
                self.assertIn("1 finding(s)", report)

    def test_system_and_library_headers_are_free(self):
        headers = ("vector", "windows.h", "gtest/gtest.h", "sodium.h", "curl/curl.h", "nlohmann/json.hpp",
                   "norva/build_config.h")
        text = "".join(f"#include <{header}>\n" for header in headers)
        with appended(self.tree, "base/error.cpp", text):
            self.assertEqual(check(self.tree), (0, ""))

    def test_tests_and_fuzz_targets_may_reach_anywhere(self):
        for path in ("base/semver_test.cpp", "base/fuzz/zip_fuzz.cpp", "setup/src/setup_test_support.h"):
            with self.subTest(path=path), appended(
                    self.tree, path, '#include "testing/test_paths.h"\n#include "launcher/src/main.cpp"\n'):
                self.assertEqual(check(self.tree), (0, ""))


if __name__ == "__main__":
    unittest.main()
