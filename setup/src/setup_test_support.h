// Helpers of the setup tests: files, executable copies of the fake launcher, its start count.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/files/file_io.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "platform/test_support.h"
#include "setup/src/setup_launcher_probe_seam.h"
#include "testing/fake_launcher/fake_launcher_patch.h"
#include "testing/test_paths.h"

namespace norva::setup::test {

namespace fs = std::filesystem;

using platform::test::make_folder_link;
using platform::test::TempDir;

inline constexpr std::string_view kReferenceBuild = "windows-x86_64-ambervoltic-beta-launcher-0.1.2-53caff6b4c76";

inline std::string read_all(const fs::path& path) {
  return base::read_file_capped(path, 512ull * 1024 * 1024).value_or("<unreadable>");
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  auto file = platform::File::open(
      path, {.access = platform::FileAccess::write, .creation = platform::Creation::create_always});
  ASSERT_TRUE(file) << file.error().to_string();
  ASSERT_TRUE(file->write_all(bytes));
}

// Written and made executable.
inline void write_program(const fs::path& path, std::string_view bytes) {
  write_file(path, bytes);
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
}

// A registry value as text for comparisons: "<absent>", "dword:N" or the string.
inline std::string registry_text(std::string_view key, std::string_view name) {
  auto value = platform::read_registry_value(key, name);
  if (!value) return "<absent>";
  if (auto* number = std::get_if<uint32_t>(&*value)) return "dword:" + std::to_string(*number);
  return std::get<std::string>(*value);
}

inline std::span<const std::byte> as_bytes(std::string_view text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

inline const std::string& fake_launcher_program() {
  static const std::string bytes = read_all(platform::path_from_utf8(NORVA_FAKE_LAUNCHER_EXE));
  return bytes;
}

// The fake launcher answering `answer`, written to `path`.
inline void write_fake_launcher(const fs::path& path, const testing_support::FakeLauncherAnswer& answer) {
  auto patched = testing_support::patch_fake_launcher(fake_launcher_program(), answer);
  ASSERT_TRUE(patched);
  write_program(path, *patched);
}

inline std::string selfcheck_line(std::string_view build) {
  return "norva-ambervoltic-launcher-selfcheck-ok " + std::string(build) + "\n";
}

// Counts fake-launcher starts through NORVA_FAKE_LAUNCHER_STARTS for its lifetime.
class StartCounter {
 public:
  explicit StartCounter(const fs::path& file) : file_(file) {
    EXPECT_TRUE(platform::set_environment_variable("NORVA_FAKE_LAUNCHER_STARTS", platform::path_to_utf8(file)));
  }
  ~StartCounter() { (void)platform::set_environment_variable("NORVA_FAKE_LAUNCHER_STARTS", ""); }
  // The process ids of the starts so far.
  std::vector<uint32_t> starts() const {
    std::vector<uint32_t> ids;
    auto text = base::read_file_capped(file_, 1 << 20);
    if (!text) return ids;
    size_t at = 0;
    while (at < text->size()) {
      size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      if (end > at) ids.push_back(static_cast<uint32_t>(std::stoul(text->substr(at, end - at))));
      at = end + 1;
    }
    return ids;
  }

 private:
  fs::path file_;
};

inline std::string hex(std::string_view bytes) {
  return base::to_hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Scripts the Authenticode verdicts through the seam file, for this process and its children.
class ScriptedAuthenticode {
 public:
  explicit ScriptedAuthenticode(const fs::path& file) : file_(file) {
    EXPECT_TRUE(
        platform::set_environment_variable(testing_seam::kAuthenticodeScriptVariable, platform::path_to_utf8(file)));
  }
  ~ScriptedAuthenticode() { (void)platform::set_environment_variable(testing_seam::kAuthenticodeScriptVariable, ""); }
  void signer(std::string_view content, std::string_view subject, std::string_view key) {
    lines_ += base::sha256_hex(content) + " signer " + hex(subject) + " " + hex(key) + "\n";
    write_file(file_, lines_);
  }
  void hresult(std::string_view content, std::string_view code) {
    lines_ += base::sha256_hex(content) + " hresult " + std::string(code) + "\n";
    write_file(file_, lines_);
  }

 private:
  fs::path file_;
  std::string lines_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::string& value)
      : name_(std::move(name)), saved_(platform::get_environment_variable(name_).value_or("")) {
    EXPECT_TRUE(platform::set_environment_variable(name_, value));
  }
  ~ScopedVariable() { (void)platform::set_environment_variable(name_, saved_); }

 private:
  std::string name_;
  std::string saved_;
};

// A self-check run time no busy machine under Wine outruns, for the tests that are not about the
// shipped limit itself.
inline constexpr const char* kTestSelfcheckMs = "60000";

}  // namespace norva::setup::test
