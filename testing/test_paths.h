// The paths a test program is given: the checkout, the helper programs it starts and the
// fixtures the build writes. They live in one source the build writes for each test program
// (see cmake/NorvaTestPaths.cmake), not in compile definitions, so a checkout in another folder
// recompiles that one file and every other file of the tests still hits the compiler cache.
#pragma once

namespace norva::test_paths {

struct Entry {
  const char* name;
  const char* path;
};

// The build's table for this test program, ended by an entry without a name.
extern const Entry kEntries[];

// The path given under `name`; a program asking for one it was not given stops with a message.
const char* get(const char* name);

}  // namespace norva::test_paths

#define NORVA_TEST_PATH(name) (::norva::test_paths::get(#name))

#define NORVA_SOURCE_DIR NORVA_TEST_PATH(NORVA_SOURCE_DIR)
#define NORVA_SHARED_DIR NORVA_TEST_PATH(NORVA_SHARED_DIR)
#define NORVA_PYTHON3 NORVA_TEST_PATH(NORVA_PYTHON3)
#define NORVA_ZIP_FIXTURES_DIR NORVA_TEST_PATH(NORVA_ZIP_FIXTURES_DIR)
#define NORVA_PLATFORM_TEST_CHILD NORVA_TEST_PATH(NORVA_PLATFORM_TEST_CHILD)
#define NORVA_PLATFORM_TEST_GUI_CHILD NORVA_TEST_PATH(NORVA_PLATFORM_TEST_GUI_CHILD)
#define NORVA_LAUNCHER_EXE NORVA_TEST_PATH(NORVA_LAUNCHER_EXE)
#define NORVA_FAKE_CLIENT_EXE NORVA_TEST_PATH(NORVA_FAKE_CLIENT_EXE)
#define NORVA_CALIBRATION_DRIVER_EXE NORVA_TEST_PATH(NORVA_CALIBRATION_DRIVER_EXE)
#define NORVA_OBSERVER_PROGRAM NORVA_TEST_PATH(NORVA_OBSERVER_PROGRAM)
#define NORVA_GRAPHICS_FIXTURES_DIR NORVA_TEST_PATH(NORVA_GRAPHICS_FIXTURES_DIR)
#define NORVA_GRAPHICS_RANKING_CORPUS NORVA_TEST_PATH(NORVA_GRAPHICS_RANKING_CORPUS)
#define NORVA_GRAPHICS_WINDOWS_CORPUS NORVA_TEST_PATH(NORVA_GRAPHICS_WINDOWS_CORPUS)
#define NORVA_SETUP_EXE NORVA_TEST_PATH(NORVA_SETUP_EXE)
#define NORVA_EMBEDDED_LAUNCHER_FILE NORVA_TEST_PATH(NORVA_EMBEDDED_LAUNCHER_FILE)
#define NORVA_FAKE_LAUNCHER_EXE NORVA_TEST_PATH(NORVA_FAKE_LAUNCHER_EXE)
#define NORVA_FAKE_LAUNCHER_FIXTURES NORVA_TEST_PATH(NORVA_FAKE_LAUNCHER_FIXTURES)
#define NORVA_UPLOAD_EXIT_PROBE NORVA_TEST_PATH(NORVA_UPLOAD_EXIT_PROBE)
#define NORVA_NETWORK_TEST_DIR NORVA_TEST_PATH(NORVA_NETWORK_TEST_DIR)
#define NORVA_RUN_FLOW_DRIVER NORVA_TEST_PATH(NORVA_RUN_FLOW_DRIVER)
