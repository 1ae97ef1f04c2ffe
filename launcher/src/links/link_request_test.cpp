/*
 * Runs the invite and map stores against real files in a temporary tree and checks names,
 * contents, error texts and what is left in the folder. A fixed test clock makes names
 * predictable, so several stores at one reading compete for the same slots; another test runs on
 * the real clock and checks the name's shape. Injected faults and a refusing serializer reach
 * failure paths that valid input does not.
 */
#include "launcher/src/links/link_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/crypto/token.h"
#include "base/files/file_io.h"
#include "base/time/clock.h"
#include "launcher/src/links/map_link.h"
#include "launcher/src/links/room_invite.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProfile = "norva-ambervoltic-beta";
constexpr uint64_t kMs = 1'700'000'000'123;
const std::string kUpperHex = "0123456789ABCDEF0123456789ABCDEF";

// The name a request stored at kMs gets from the n-th free slot of that millisecond.
std::string name_at(uint32_t slot) {
  // kMs ends in 123 ms, which is 123'000'000 ns into the second, so slot 2 has 123000200 in its
  // name.
  return request_base_name(kMs, platform::current_process_id(), 123'000'000 + slot * 100) + ".json";
}

class LinkStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fresh id per test keeps runs apart. The folders are not created here, so a test can see
    // whether a store made them.
    root_ = fs::temp_directory_path() / base::new_prefixed_id("norva-links");
    launcher_ = root_ / "launcher";
    folder_ = launcher_ / "room-invites" / std::string(kProfile);
  }
  void TearDown() override { (void)platform::remove_tree(root_); }

  // A folder that cannot be listed counts as empty, so an empty result does not prove that the
  // folder exists.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    auto entries = platform::list_directory(folder_);
    if (entries) {
      for (const auto& entry : *entries) names.push_back(entry.name.string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string content(const std::string& name) const {
    auto bytes = base::read_file_capped(folder_ / name, 4096);
    EXPECT_TRUE(bytes) << name;
    return bytes.value_or("");
  }

  fs::path root_, launcher_, folder_;
};

TEST_F(LinkStoreTest, InviteAndMapFilesHoldExactRecords) {
  base::ScopedTestClock clock(kMs);
  auto invite = store_room_invite(launcher_, kProfile, "abc", true);
  ASSERT_TRUE(invite) << invite.error().to_string();
  auto map = store_map_activation(launcher_, kProfile, kUpperHex);
  ASSERT_TRUE(map) << map.error().to_string();
  auto empty_map = store_map_activation(launcher_, kProfile, "");
  ASSERT_TRUE(empty_map) << empty_map.error().to_string();

  // Same clock reading: each later request takes the next 100 ns step.
  EXPECT_EQ(*invite, folder_ / name_at(0));
  EXPECT_EQ(*map, folder_ / name_at(1));
  EXPECT_EQ(*empty_map, folder_ / name_at(2));
  EXPECT_EQ(files(), (std::vector<std::string>{name_at(0), name_at(1), name_at(2)}));  // no temporary left
  EXPECT_EQ(content(name_at(0)),
            R"({"schemaVersion":1,"roomId":"abc","passwordRequired":true,"requestedAtUnixMs":1700000000123})");
  // The id went in as upper case and is stored in lower case; the empty id below is written as an
  // empty string, not left out.
  EXPECT_EQ(content(name_at(1)),
            R"({"mapGroupId":"0123456789abcdef0123456789abcdef","requestedAtUnixMs":1700000000123,"schemaVersion":2})");
  EXPECT_EQ(content(name_at(2)), R"({"mapGroupId":"","requestedAtUnixMs":1700000000123,"schemaVersion":2})");
}

TEST_F(LinkStoreTest, NameFollowsTheSystemClock) {
  // No test clock here, so the name is taken apart instead of being compared whole.
  auto stored = store_room_invite(launcher_, kProfile, "norva-room-x", false);
  ASSERT_TRUE(stored) << stored.error().to_string();
  const std::string name = stored->filename().string();
  // <20 digits of ms>-<pid>-<9 digits of ns>.json
  const std::string pid = "-" + std::to_string(platform::current_process_id()) + "-";
  // 5 is the length of ".json". The size is asserted first, as the substr calls below need a name
  // of full length.
  ASSERT_EQ(name.size(), 20 + pid.size() + 9 + 5) << name;
  const std::string ms = name.substr(0, 20), ns = name.substr(20 + pid.size(), 9);
  ASSERT_EQ(name.substr(20, pid.size()), pid) << name;
  ASSERT_EQ(name.substr(name.size() - 5), ".json") << name;
  ASSERT_EQ((ms + ns).find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_EQ(std::stoull(ns) % 100, 0u);
  auto record = json::read_record<RoomInvite>(content(name));
  ASSERT_TRUE(record);
  // The name and the record share one clock reading, so they match exactly even on a running
  // clock.
  EXPECT_EQ(std::stoull(ms), record->requestedAtUnixMs);
  EXPECT_EQ(record->roomId, "norva-room-x");
  EXPECT_FALSE(record->passwordRequired);
}

// Slot 0 is blocked at the move and slot 1 at the creation of the temporary file, so the request
// lands in slot 2.
TEST_F(LinkStoreTest, TakenNamesAreNeverReplaced) {
  base::ScopedTestClock clock(kMs);
  ASSERT_TRUE(platform::create_directories(folder_));
  ASSERT_TRUE(base::replace_file_atomically(folder_ / name_at(0), "earlier"));
  // A leftover temporary file blocks its own name as well.
  const std::string leftover = "." + name_at(1).substr(0, name_at(1).size() - 5) + ".tmp";
  ASSERT_TRUE(base::replace_file_atomically(folder_ / leftover, "half"));

  auto stored = store_room_invite(launcher_, kProfile, "abc", false);
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_EQ(*stored, folder_ / name_at(2));
  EXPECT_EQ(content(name_at(0)), "earlier");
  EXPECT_EQ(content(leftover), "half");
  // The earlier file, the leftover and the new request; the temporary file of slot 0 was removed
  // after its refused move.
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(LinkStoreTest, InvalidValuesFailBeforeTouchingTheDisk) {
  const std::string long_profile(65, 'p');
  struct Case {
    base::Result<fs::path> result;
    std::string message;
  };
  // The stores run while this array is built. The value is checked before the profile, so the row
  // with both wrong reports the value, and the profile rows need a valid room id or an empty map
  // id. Dropping a digit leaves 31, and adding "G" restores the length of 32 but is not
  // hexadecimal.
  const Case cases[] = {
      {store_room_invite(launcher_, kProfile, "norva-local-x", false), "convite de sala invalido"},
      {store_room_invite(launcher_, kProfile, "a.b", false), "convite de sala invalido"},
      {store_room_invite(launcher_, "", "a b", false), "convite de sala invalido"},  // room id checked first
      {store_room_invite(launcher_, long_profile, "abc", false), "perfil de ativacao invalido"},
      {store_room_invite(launcher_, "", "abc", false), "perfil de ativacao invalido"},
      {store_room_invite(launcher_, "..", "abc", false), "perfil de ativacao invalido"},
      {store_room_invite(launcher_, "a/b", "abc", false), "perfil de ativacao invalido"},
      {store_map_activation(launcher_, kProfile, kUpperHex.substr(1)), "identificador de mapa invalido"},
      {store_map_activation(launcher_, kProfile, kUpperHex.substr(1) + "G"), "identificador de mapa invalido"},
      {store_map_activation(launcher_, long_profile, ""), "perfil de ativacao invalido"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().to_string(), c.message);
  }
  // Not even the launcher folder was made, so the checks come before the folder step.
  EXPECT_FALSE(fs::exists(launcher_));
}

TEST_F(LinkStoreTest, UnusableFolderFails) {
  ASSERT_TRUE(platform::create_directories(root_));
  // A plain file stands where the launcher folder belongs, above the two folders that the store
  // may replace, so preparing them fails.
  ASSERT_TRUE(base::replace_file_atomically(launcher_, "not a folder"));
  auto invite = store_room_invite(launcher_, kProfile, "abc", false);
  ASSERT_FALSE(invite);
  EXPECT_TRUE(invite.error().to_string().starts_with("nao foi possivel preparar os convites: "))
      << invite.error().to_string();
  auto map = store_map_activation(launcher_, kProfile, "");
  ASSERT_FALSE(map);
  EXPECT_TRUE(map.error().to_string().starts_with("nao foi possivel preparar os convites: "));
}

// Records that pass their checks always serialize; should one not, the invite says so in its own
// words and the map request passes the writer's text on as it is.
TEST_F(LinkStoreTest, SerializationFailuresUseTheirOwnTexts) {
  const auto refuse = [](uint64_t) -> base::Result<std::string> { return base::fail("texto invalido"); };
  struct Case {
    const RequestTexts& texts;
    std::string message;
  };
  const Case cases[] = {
      {kRoomInviteTexts, "nao foi possivel serializar o convite: texto invalido"},
      {kMapActivationTexts, "texto invalido"},
  };
  for (const auto& c : cases) {
    // Calls store_request directly, since the invite and map stores bring their own serializers.
    auto stored = store_request(launcher_, kProfile, c.texts, refuse);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().to_string(), c.message);
  }
  EXPECT_TRUE(files().empty());
}

TEST_F(LinkStoreTest, WriteAndMoveFailuresLeaveNoRequest) {
  using platform::faults::FaultPoint;
  const base::OsError disk_full{.code = 28, .kind = base::OsErrorKind::disk_full, .message = "disco cheio"};
  const base::OsError denied{.code = 13, .kind = base::OsErrorKind::access_denied, .message = "acesso negado"};
  base::ScopedTestClock clock(kMs);
  {
    // The temporary file of slot 0 has been created by the time the write fails, and it stays.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(FaultPoint::write, 1, disk_full));
    auto invite = store_room_invite(launcher_, kProfile, "abc", false);
    ASSERT_FALSE(invite);
    EXPECT_EQ(invite.error().to_string(), "nao foi possivel guardar o convite: disco cheio (os error 28)");
  }
  {
    // Slot 0 is blocked by that leftover, so this request uses slot 1. Access denied is not a name
    // clash, so the failed move ends the loop.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(FaultPoint::move, 1, denied));
    auto map = store_map_activation(launcher_, kProfile, "");
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().to_string(), "nao foi possivel ativar o mapa: acesso negado (os error 13)");
  }
  {
    // Slot 1 is free again after the removal, so the failed flush leaves a second temporary file
    // there.
    platform::faults::ScopedFaultHook hook(platform::faults::fail_nth(FaultPoint::flush, 1, disk_full));
    auto map = store_map_activation(launcher_, kProfile, "");
    ASSERT_FALSE(map);
    EXPECT_TRUE(map.error().to_string().starts_with("nao foi possivel guardar o mapa: "));
  }
  // Only the failed writes leave their temporary files; the failed move removed its own.
  for (const auto& name : files()) {
    EXPECT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
  }
  // Slot 0 from the failed write and slot 1 from the failed flush.
  EXPECT_EQ(files().size(), 2u);
}

}  // namespace
}  // namespace norva::launcher
