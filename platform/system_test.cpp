// Known folders, locale, random bytes and clocks.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace norva::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemTest, KnownFoldersAreAbsolute) {
  for (KnownFolder folder :
       {KnownFolder::local_app_data, KnownFolder::roaming_app_data, KnownFolder::desktop, KnownFolder::programs}) {
    auto path = known_folder(folder);
    ASSERT_TRUE(path.has_value()) << static_cast<int>(folder) << ": " << path.error().to_string();
    EXPECT_TRUE(path->is_absolute()) << path->string();
  }
}

TEST(SystemTest, LocaleIsALanguageTag) {
  std::string tag = user_locale_name();
  ASSERT_GE(tag.size(), 2u);
  EXPECT_EQ(tag.find('_'), std::string::npos);
  EXPECT_EQ(tag.find('.'), std::string::npos);
}

TEST(SystemTest, RandomBytesDifferAndFillLargeBuffers) {
  std::vector<std::byte> a(100'000), b(100'000);
  fill_random(a);
  fill_random(b);
  EXPECT_NE(a, b);
  // Every byte written: the tail of a large request is not left zero.
  std::array<std::byte, 64> zero{};
  EXPECT_FALSE(std::equal(zero.begin(), zero.end(), a.end() - 64));
}

TEST(SystemTest, ClocksAdvanceAndWallClockMatchesTheSystem) {
  MonotonicTime before = monotonic_now();
  std::this_thread::sleep_for(5ms);
  EXPECT_GE(monotonic_now() - before, 5ms);
  // Same time line as steady_clock, which deadlines are built from.
  EXPECT_LT(std::chrono::abs(std::chrono::steady_clock::now() - monotonic_now()), 1s);

  auto system_100ns = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_LT(std::abs(system_time_unix_100ns() - system_100ns), 10'000'000);  // within a second
}

}  // namespace
}  // namespace norva::platform
