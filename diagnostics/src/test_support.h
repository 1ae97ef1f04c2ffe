// Helpers shared by the diagnostics tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "diagnostics/src/lib/event.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace norva::diagnostics::test {

// A valid event with fresh ids and the data {"outcome":"x"}.
inline Event make_event(std::string kind, uint64_t occurred_at_ms, std::string source = "launcher") {
  // The event and run ids are new on each call, so two events made with the same arguments still
  // differ. Installation, build and game are fixed, and tests that need others set them on the
  // returned event.
  Event event;
  event.eventId = base::new_prefixed_id("evt");
  event.runId = base::new_prefixed_id("run");
  event.installationId = "install_test";
  event.buildId = "build-1";
  event.game = Game::tovrel;
  event.source = std::move(source);
  event.kind = std::move(kind);
  event.occurredAtMs = occurred_at_ms;
  json::Object data;
  data.set("outcome", "x");
  event.data = json::Value(std::move(data));
  return event;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new id in the name keeps tests that run at the same time, or leftovers of an earlier run,
    // out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / base::new_prefixed_id("norva-diag");
    ASSERT_TRUE(platform::create_directories(dir_));
  }
  // The result is dropped on purpose: a folder that cannot be removed does not fail the test.
  void TearDown() override { (void)platform::remove_tree(dir_); }

  std::filesystem::path at(std::string_view name) const { return dir_ / platform::path_from_utf8(name); }

  void write(std::string_view name, std::string_view bytes) const {
    platform::OpenOptions options;
    options.access = platform::FileAccess::write;
    options.creation = platform::Creation::create_always;
    auto file = platform::File::open(at(name), options);
    // A failed assertion ends only this helper; the calling test goes on unless it checks for
    // fatal failures itself.
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(bytes));
  }

  // Any failed read gives the marker text, not just an absent file, so a test can compare contents
  // directly without unwrapping a result. Reads are capped at 1 << 20 = 1,048,576 bytes.
  std::string read(std::string_view name) const {
    auto bytes = base::read_file_capped(at(name), 1 << 20);
    return bytes ? *bytes : std::string("<missing>");
  }

  bool exists(std::string_view name) const { return platform::symlink_status(at(name)).has_value(); }

  std::set<std::string> names() const { return names_in(dir_); }
  // Returns a set, so comparisons do not depend on listing order. A folder that cannot be listed
  // looks the same as an empty one.
  std::set<std::string> names_in(const std::filesystem::path& folder) const {
    std::set<std::string> out;
    auto listing = platform::list_directory(folder);
    if (listing) {
      for (const auto& entry : *listing) out.insert(platform::path_to_utf8(entry.name));
    }
    return out;
  }

  std::filesystem::path dir_;
};

}  // namespace norva::diagnostics::test
