"""scripts/check-release-programs on made-up programs carrying strings of the test builds.

The program's headers are read by mingw's objdump, which a fresh machine may not have yet: a
stand-in that describes a GUI program importing only system DLLs takes its place, so these
tests judge the search for test strings alone.
"""
import base64
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.dirname(SCRIPTS)
OBJDUMP = "#!/bin/sh\nprintf 'Subsystem\\t\\t00000002\\t(Windows GUI)\\n\\tDLL Name: KERNEL32.dll\\n'\n"
KEY_ID = "made-up-key"
KEY = base64.urlsafe_b64encode(bytes(range(7, 39))).decode().rstrip("=")
BUILD_CONFIG = (f'set(NORVA_TEST_RELEASE_KEY_ID "{KEY_ID}" CACHE STRING "")\n'
                f'set(NORVA_TEST_RELEASE_PUBLIC_KEY "{KEY}"\n    CACHE STRING "")\n')


def utf16(text):
    return text.encode("utf-16-le")


class CheckReleasePrograms(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="check-release-programs-")
        self.addCleanup(shutil.rmtree, self.dir)
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        objdump = os.path.join(bin_dir, "x86_64-w64-mingw32-objdump")
        with open(objdump, "w") as out:
            out.write(OBJDUMP)
        os.chmod(objdump, os.stat(objdump).st_mode | stat.S_IXUSR)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])

    def program(self, carried=b""):
        path = os.path.join(self.dir, "program.exe")
        with open(path, "wb") as out:
            out.write(b"MZ" + bytes(62) + b"shipped strings\0" + carried + bytes(16))
        return path

    def tree(self, files):
        """A made-up tree holding the check and files ({path: text}); its root."""
        root = tempfile.mkdtemp(prefix="tree-", dir=self.dir)
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(os.path.join(SCRIPTS, "check-release-programs"), os.path.join(root, "scripts"))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        return root

    def check(self, program, root=ROOT):
        run = subprocess.run(["bash", os.path.join(root, "scripts", "check-release-programs"), program],
                             capture_output=True, text=True, env=self.env)
        return run.returncode, run.stderr

    def assert_carries(self, program, name, root=ROOT):
        status, report = self.check(program, root)
        self.assertEqual(status, 1, report)
        self.assertIn(f"{program}: carries {name}, which only test builds may", report)

    def test_a_program_without_test_strings_passes(self):
        self.assertEqual(self.check(self.program()), (0, ""))

    def test_every_seam_of_the_tree_is_found(self):
        # The check reads this file too: the names are put together here so that it names none
        # of them, and each is found only because the sources name it.
        for seam in ("APPDATA", "SANDBOX_KEY", "SELFCHECK_MS", "CRASH_AT", "AUTHENTICODE", "TASK_DIALOG",
                     "MESSAGE_BOXES"):
            name = "NORVA_TEST" + "_" + seam
            for form in (name.encode(), utf16(name)):
                with self.subTest(name=name, form="utf-16le" if b"\0" in form else "ascii"):
                    self.assert_carries(self.program(form), name)

    def test_a_new_seam_is_found_wherever_the_tree_names_it(self):
        # (file naming the seam, its text, what the program carries, the name reported)
        cases = [
            ("shared/src/new_seam.cpp", 'auto v = get_environment_variable("NORVA_TEST_NEW_SEAM");\n',
             utf16("NORVA_TEST_NEW_SEAM"), "NORVA_TEST_NEW_SEAM"),
            ("newpart/CMakeLists.txt", 'target_compile_definitions(x PRIVATE SEAM="NORVA_TEST_FROM_CMAKE")\n',
             b"NORVA_TEST_FROM_CMAKE", "NORVA_TEST_FROM_CMAKE"),
            ("testing/helper.py", 'env["NORVA_TEST_FROM_PYTHON"] = "1"\n',
             utf16("NORVA_TEST_FROM_PYTHON"), "NORVA_TEST_FROM_PYTHON"),
            # Only completed by a macro: every name it begins is the test builds'.
            ("platform/seam.h", '#define SEAM(name) "NORVA_TEST_" #name\n',
             b"NORVA_TEST_ANYTHING", "NORVA_TEST_"),
        ]
        for path, text, carried, name in cases:
            with self.subTest(path=path):
                root = self.tree({"cmake/BuildConfig.cmake": BUILD_CONFIG, path: text})
                self.assert_carries(self.program(carried), name, root)
                self.assertEqual(self.check(self.program(), root), (0, ""))

    def test_the_test_key_and_address_are_found(self):
        root = self.tree({"cmake/BuildConfig.cmake": BUILD_CONFIG,
                          "shared/src/seam.cpp": '"NORVA_TEST_SEAM"\n'})
        raw = base64.urlsafe_b64decode(KEY + "=")
        for carried, name in ((KEY.encode(), KEY), (utf16(KEY_ID), KEY_ID),
                              (raw, "the test key's bytes"), (utf16("127.0.0.1:9"), "127.0.0.1:9")):
            with self.subTest(name=name):
                self.assert_carries(self.program(carried), name, root)

    def test_a_tree_that_names_no_seam_fails(self):
        # Names in the tree's hidden folders and builds do not count: a build holds names
        # only because its sources do.
        root = self.tree({"cmake/BuildConfig.cmake": BUILD_CONFIG.replace("NORVA_TEST_", "NORVA_OTHER_"),
                          ".git/notes": "NORVA_TEST_SEAM\n", "out/CMakeCache.txt": "",
                          "out/generated/seams.h": '"NORVA_TEST_SEAM"\n', "shared/src/plain.cpp": "int f();\n"})
        status, report = self.check(self.program(), root)
        self.assertNotEqual(status, 0, report)
        self.assertIn("names no NORVA_TEST_ variable", report)


if __name__ == "__main__":
    unittest.main()
