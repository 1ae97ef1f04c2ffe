"""scripts/run-windows-tests on made-up CTest projects whose tests fail in chosen ways."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.environ.get("NORVA_RUNNER_UNDER_TEST") or os.path.join(
    os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "run-windows-tests")

VERDICT = "[==========] 2 tests from 1 test suite ran. (5 ms total)\n[  PASSED  ] 2 tests.\n"
SKIPS = ("[==========] 1 test from 1 test suite ran. (1 ms total)\n[  PASSED  ] 0 tests.\n"
         "[  SKIPPED ] 1 test, listed below:\n[  SKIPPED ] Graphics.NeedsAnAdapter\n")
LEAK = "\n=================================================================\n==4242==ERROR: LeakSanitizer: detected memory leaks\n"
WINE_CLIENT_ERROR = "wine client error:2e4: sendmsg: Socket operation on non-socket\n"
WINE_FAULT = "wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001234\n"

# A test's behaviour on its first run and on later ones: (what it prints, how it ends), where
# the end is "pass", "fail", "kill" (a signal, as Wine ends a process) or "hang" (past the limit).
BEHAVIOUR = textwrap.dedent("""\
    import os, signal, sys, time
    marker, first, later = sys.argv[1], sys.argv[2:4], sys.argv[4:6]
    seen = os.path.exists(marker)
    open(marker, "a").write("ran\\n")
    text, end = later if seen else first
    sys.stdout.write(text)
    sys.stdout.flush()
    if end == "kill":
        os.kill(os.getpid(), signal.SIGKILL)
    if end == "hang":
        time.sleep(60)
    sys.exit(0 if end == "pass" else 1)
    """)


class MadeUpProject:
    """A CTest project in a temporary folder; each test runs BEHAVIOUR with its own marker."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="run-windows-tests-")
        self.lines = ["cmake_minimum_required(VERSION 3.20)", "project(madeup NONE)", "enable_testing()"]
        with open(os.path.join(self.dir, "behaviour.py"), "w") as out:
            out.write(BEHAVIOUR)

    def test(self, name, first, later=None, properties=""):
        later = later or ("", "pass")
        args = [os.path.join(self.dir, "behaviour.py"), self.marker(name), *first, *later]
        quoted = " ".join('"' + a.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"' for a in args)
        self.lines.append(f"add_test(NAME {name} COMMAND {sys.executable} {quoted})")
        if properties:
            self.lines.append(f"set_tests_properties({name} PROPERTIES {properties})")

    def missing(self, name):
        self.lines.append(f"add_test(NAME {name} COMMAND {self.dir}/no-such-program.exe)")

    def marker(self, name):
        return os.path.join(self.dir, name + ".ran")

    def runs(self, name):
        path = self.marker(name)
        if not os.path.exists(path):
            return 0
        with open(path) as text:
            return len(text.read().splitlines())

    def run(self, *args):
        with open(os.path.join(self.dir, "CMakeLists.txt"), "w") as out:
            out.write("\n".join(self.lines) + "\n")
        build = os.path.join(self.dir, "build")
        # Ninja, as the project's own builds: a fresh machine has no make.
        configure = subprocess.run(["cmake", "-G", "Ninja", "-S", self.dir, "-B", build],
                                   capture_output=True, text=True)
        if configure.returncode != 0:
            raise AssertionError("cmake could not configure the made-up project:\n" + configure.stdout
                                 + configure.stderr)
        run = subprocess.run([sys.executable, RUNNER, build, os.path.join(self.dir, "junit.xml"),
                              "--timeout", "3", *args], capture_output=True, text=True)
        return run.returncode, run.stderr

    def remove(self):
        shutil.rmtree(self.dir)


class RunWindowsTests(unittest.TestCase):
    def project(self):
        project = MadeUpProject()
        self.addCleanup(project.remove)
        return project

    def test_verdicts(self):
        # (name, first run, later runs, green)
        cases = [
            ("died_at_start_once", ("", "kill"), (VERDICT, "pass"), True),
            ("killed_after_verdict_once", (VERDICT, "kill"), (VERDICT, "pass"), True),
            ("killed_after_skip_listing_once", (SKIPS, "kill"), (SKIPS, "pass"), True),
            ("killed_after_disabled_note_once", (VERDICT + "\n  YOU HAVE 1 DISABLED TEST\n\n", "kill"), (VERDICT, "pass"),
             True),
            ("pipe_held_after_verdict_once", (VERDICT, "hang"), (VERDICT, "pass"), True),
            ("killed_after_verdict_twice", (VERDICT, "kill"), (VERDICT, "kill"), False),
            ("leak_report_after_verdict_once", (VERDICT + LEAK, "fail"), (VERDICT, "pass"), False),
            ("leak_report_after_verdict_always", (VERDICT + LEAK, "fail"), (VERDICT + LEAK, "fail"), False),
            ("wine_fault_after_verdict_once", (VERDICT + WINE_FAULT, "kill"), (VERDICT, "pass"), False),
            ("destructor_message_after_verdict_once", (VERDICT + "Assertion failed: open_handles == 0\n", "fail"),
             (VERDICT, "pass"), False),
            ("failed_test_once", ("[  FAILED  ] A.B\n" + VERDICT, "fail"), (VERDICT, "pass"), False),
            ("cut_off_before_summary_once", ("[ RUN      ] A.B\n", "kill"), (VERDICT, "pass"), False),
        ]
        for name, first, later, green in cases:
            with self.subTest(name):
                project = self.project()
                project.test("ok", (VERDICT, "pass"))
                project.test(name, first, later)
                status, report = project.run("-j", "2")
                self.assertEqual(status == 0, green, report)

    def test_a_fixture_retried_takes_its_dependants_along(self):
        for dependant_passes in (True, False):
            with self.subTest(dependant_passes=dependant_passes):
                project = self.project()
                project.test("world_start", ("", "kill"), (VERDICT, "pass"), "FIXTURES_SETUP world")
                project.test("needs_world", (VERDICT, "pass" if dependant_passes else "fail"),
                             (VERDICT, "pass" if dependant_passes else "fail"), "FIXTURES_REQUIRED world")
                project.test("also_needs_world", (VERDICT, "pass"), None, "FIXTURES_REQUIRED world")
                status, report = project.run("-j", "2")
                self.assertEqual(status == 0, dependant_passes, report)
                self.assertEqual(project.runs("needs_world"), 1, report)
                self.assertEqual(project.runs("also_needs_world"), 1, report)

    def test_a_test_that_never_runs_fails_the_run(self):
        project = self.project()
        project.test("died_at_start_once", ("", "kill"), (VERDICT, "pass"))
        project.missing("missing_program")
        status, report = project.run()
        self.assertNotEqual(status, 0)
        self.assertIn("missing_program", report)

        alone = self.project()
        alone.test("ok", (VERDICT, "pass"))
        alone.missing("missing_program")
        self.assertNotEqual(alone.run()[0], 0)

    def test_a_test_that_skips_itself_ran(self):
        # GoogleTest's skip, as gtest_discover_tests marks it: the test ran and chose to skip
        # (no links on this system, say); that is not a test left unrun, whatever Wine says as the
        # process ends.
        own_skip = 'SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]"'
        # (name, first run, beside a test retried once, green)
        cases = [
            ("skipped", (SKIPS, "pass"), False, True),
            ("skipped_beside_a_retry", (SKIPS, "pass"), True, True),
            ("skipped_then_wine_teardown_message", (SKIPS + WINE_CLIENT_ERROR, "pass"), False, True),
        ]
        for name, first, beside_a_retry, green in cases:
            with self.subTest(name):
                project = self.project()
                project.test("ok", (VERDICT, "pass"))
                project.test("no_links_here", first, first, own_skip)
                if beside_a_retry:
                    project.test("died_at_start_once", ("", "kill"), (VERDICT, "pass"))
                status, report = project.run("-j", "2")
                self.assertEqual(status == 0, green, report)
                if green:
                    self.assertEqual(project.runs("no_links_here"), 1, report)

    def test_a_selection_that_matches_nothing_fails_the_run(self):
        project = self.project()
        project.test("ok", (VERDICT, "pass"))
        self.assertNotEqual(project.run("-R", "^NoSuchTest$")[0], 0)

if __name__ == "__main__":
    unittest.main()
