/*
 * Checks the package tests, the backend order and the choice of program against small package
 * trees written to disk. The fixture's helpers each write one complete package into the build's
 * folder, and the tests then damage a file, swap a path or leave a package out. Refusals are
 * mostly compared by their error text, which shows which check stopped the call. The backend order
 * is tested without a fixture, since it depends on three flags only.
 */
#include "launcher/src/boot/engine_packages.h"

#include <gtest/gtest.h>

#include "launcher/src/boot/boot_test_support.h"

namespace norva::launcher {
namespace {

using test::write_file;
namespace fs = std::filesystem;

class EnginePackages : public test::BootFolders {
 protected:
  std::string dir() { return build_.relativeDir; }
  // Writes the marker and the four listed files; their content is a single "x", because the
  // completeness test asks only for their presence.
  void angle() {
    write_file(package_root_, dir() + "/norva-angle-d3d11-v1", "norva-angle-d3d11-v1\n");
    for (const char* name : {"Tovrel-D3D11.exe", "av_libGLESv2.dll", "ANGLE-LICENSE.txt", "ANGLE-PROVENANCE.txt"})
      write_file(package_root_, dir() + "/angle-d3d11/" + name, "x");
  }
  void native() {
    write_file(package_root_, dir() + "/norva-native-d3d11-v1", "norva-native-d3d11-v1\n");
    write_file(package_root_, dir() + "/native-d3d11/Tovrel-Native-D3D11.exe", "x");
  }
  // Writes only Skia's own marker and files, so a test that wants the Skia package complete must
  // call angle() as well.
  void skia() {
    write_file(package_root_, dir() + "/norva-skia-gpu-v1", "norva-skia-gpu-v1\n");
    for (const char* name : {"norva_skia_gpu_runtime.dll", "msvcp140.dll", "vcruntime140.dll", "vcruntime140_1.dll",
                             "SKIA-NOTICES.txt", "SKIA-PROVENANCE.json"})
      write_file(package_root_, dir() + "/skia-gpu/" + name, "x");
  }
};

TEST_F(EnginePackages, MarkerMustBeTheIdAndOneLineFeed) {
  native();
  EXPECT_TRUE(native_d3d11_package_complete(package_root_, dir()));
  // Each content is one small step away from the valid marker: a carriage return, no line feed, a
  // second line, a trailing space and a leading byte order mark.
  for (const char* content : {"norva-native-d3d11-v1\r\n", "norva-native-d3d11-v1", "norva-native-d3d11-v1\nx\n",
                              "norva-native-d3d11-v1 \n", "\xEF\xBB\xBFnorva-native-d3d11-v1\n"}) {
    write_file(package_root_, dir() + "/norva-native-d3d11-v1", content);
    EXPECT_FALSE(native_d3d11_package_complete(package_root_, dir())) << content;
  }
}

TEST_F(EnginePackages, MissingOrFolderFilesMakeThePackageAbsent) {
  angle();
  skia();
  EXPECT_TRUE(skia_package_complete(package_root_, dir()));
  // Removing a text file, not a program or library, shows that every listed file counts.
  ASSERT_TRUE(platform::remove_file(test::at(package_root_, dir() + "/angle-d3d11/ANGLE-PROVENANCE.txt")));
  EXPECT_FALSE(angle_package_complete(package_root_, dir()));
  EXPECT_FALSE(skia_package_complete(package_root_, dir())) << "Skia needs the whole ANGLE package";
  // The folder takes the name of the file just removed, so the name exists again and only its kind
  // is wrong.
  test::make_dir(package_root_, dir() + "/angle-d3d11/ANGLE-PROVENANCE.txt");
  EXPECT_FALSE(angle_package_complete(package_root_, dir())) << "a folder is no file";
}

TEST_F(EnginePackages, UnsafePathsRefuseEverything) {
  // All three packages are complete under the real folder, so the refusals below come from the
  // path and not from missing files.
  angle();
  native();
  skia();
  install_build();
  // The three forms are a climb to the parent, a drive letter and a leading slash.
  for (const char* unsafe : {"../versions/build-7", "C:/versions/build-7", "/versions/build-7"}) {
    EXPECT_FALSE(angle_package_complete(package_root_, unsafe)) << unsafe;
    EXPECT_FALSE(native_d3d11_package_complete(package_root_, unsafe)) << unsafe;
    EXPECT_FALSE(skia_package_complete(package_root_, unsafe)) << unsafe;
    InstalledBuild bad = build_;
    // Only the folder is changed and the entrypoint stays good, so the error can come from the
    // folder alone.
    bad.relativeDir = unsafe;
    auto checked = check_active_build_on_disk(package_root_, bad);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), kUnsafeStatePath);
  }
  InstalledBuild bad = build_;
  // Now the folder is good and the entrypoint climbs out, which must give the same error.
  bad.entrypoint = "../Tovrel.exe";
  EXPECT_EQ(check_active_build_on_disk(package_root_, bad).error().to_string(), kUnsafeStatePath);
  bad = build_;
  // A well-formed name with no file behind it passes the path check and fails on disk, so the
  // error differs.
  bad.entrypoint = "Missing.exe";
  EXPECT_EQ(check_active_build_on_disk(package_root_, bad).error().to_string(), kActiveBuildIncomplete);
}

TEST(BootBackendOrder, DropsTheRowsOfMissingPackages) {
  using V = std::vector<GraphicsBackend>;
  // The numbers are backend values: 0, 1 and 2 are DX12, Vulkan and GL, which need no extra
  // package.
  EXPECT_EQ(boot_backend_order(false, false, false), (V{0, 1, 2}));
  EXPECT_EQ(boot_backend_order(false, true, false), (V{0, 3, 4, 1, 2}));
  // With everything present, 3 and 4 (native) and 5 (Skia) stand before 1 and 2, while 6 to 9
  // (ANGLE) close the list.
  EXPECT_EQ(boot_backend_order(true, true, true), (V{0, 3, 4, 5, 1, 2, 6, 7, 8, 9}));
}

TEST_F(EnginePackages, ExecutablePerBackend) {
  install_build();
  const fs::path runtime = package_root_ / "runtime";
  // The runtime copy holds the ANGLE executable, but the package does not declare it.
  write_file(runtime, "angle-d3d11/Tovrel-D3D11.exe", "x");
  // The last DX11 value is used on purpose of the range: it shows that the upper end belongs to
  // the ANGLE backends.
  auto refused = client_executable_for_backend(package_root_, build_, kBackendDx11Fl10_0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), kAngleMissing);
  EXPECT_EQ(client_executable_for_backend(package_root_, build_, kBackendNativeDirect2d).error().to_string(),
            kNativeD3d11Missing);
  EXPECT_EQ(client_executable_for_backend(package_root_, build_, kBackendNativeSkiaGpu).error().to_string(),
            kSkiaMissing);

  // No optional package has been written yet, so this shows that Vulkan starts the plain
  // entrypoint from the runtime folder without one.
  auto vulkan = client_executable_for_backend(package_root_, build_, kBackendVulkan);
  ASSERT_TRUE(vulkan) << vulkan.error().to_string();
  EXPECT_EQ(vulkan->program, runtime / "Tovrel.exe");
  EXPECT_EQ(vulkan->workingDirectory, runtime);

  // The helpers write to the package folder, while the paths expected below lie in the runtime
  // copy.
  angle();
  native();
  auto dx11 = client_executable_for_backend(package_root_, build_, kBackendDx11);
  ASSERT_TRUE(dx11);
  EXPECT_EQ(dx11->program, runtime / "angle-d3d11" / "Tovrel-D3D11.exe");
  EXPECT_EQ(dx11->workingDirectory, runtime / "angle-d3d11");
  auto native_exe = client_executable_for_backend(package_root_, build_, kBackendNativeD3d11);
  ASSERT_TRUE(native_exe);
  EXPECT_EQ(native_exe->program, runtime / "native-d3d11" / "Tovrel-Native-D3D11.exe");
}

TEST_F(EnginePackages, RuntimeOfAnotherBuildFailsBeforeAnyPackageTest) {
  install_build();
  InstalledBuild other = build_;
  other.buildId = "build-8";
  // The receipt in the runtime folder now names build-8, while the launch below still asks for the
  // fixture's build.
  test::write_file(package_root_, "runtime/.norva-runtime.json", write_runtime_receipt({1, other}).value());
  auto refused = client_executable_for_backend(package_root_, build_, kBackendDx11);
  ASSERT_FALSE(refused);
  // The ANGLE package was never written, so testing packages first would have given exactly this
  // error.
  EXPECT_NE(refused.error().to_string(), kAngleMissing);
}

}  // namespace
}  // namespace norva::launcher
