// A temporary launcher root and package root for the boot tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/crypto/token.h"
#include "launcher/src/install/runtime.h"
#include "launcher/src/install/runtime_test_support.h"
#include "platform/fs.h"

namespace norva::launcher::test {

class BootFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / platform::path_from_utf8(base::new_prefixed_id("norva-boot"));
    launcher_root_ = root_ / "launcher";
    package_root_ = root_ / "app";
    ASSERT_TRUE(platform::create_directories(launcher_root_));
    ASSERT_TRUE(platform::create_directories(package_root_));
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  // The build's package with its entrypoint, and the runtime copy marked as that build's.
  void install_build(const std::string& entry_content = "client") {
    write_file(package_root_, build_.relativeDir + "/" + build_.entrypoint, entry_content);
    write_file(package_root_, "runtime/.norva-runtime.json", write_runtime_receipt({1, build_}).value());
  }

  fs::path root_, launcher_root_, package_root_;
  InstalledBuild build_{"1.2.3", "build-7", "versions/build-7", "Tovrel.exe"};
};

}  // namespace norva::launcher::test
