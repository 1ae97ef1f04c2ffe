/*
 * Checks the receipt readers, the stop receipt writer and the receipt path. The tables write one
 * content after another over the same token's file and read it back through the size cap and the
 * parser, which pins the JSON shapes that are accepted. The writer tests pin the refusals and the
 * exact bytes left in place of an earlier receipt.
 */
#include "launcher/src/boot/boot_receipts.h"

#include <gtest/gtest.h>

#include "launcher/src/boot/boot_test_support.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

class BootReceipts : public test::BootFolders {
 protected:
  fs::path receipt() { return boot_receipt_path(launcher_root_, token_); }
  // Passes the content through a file, so the byte limit is tested along with the parser; a
  // refusal by either gives nothing.
  std::optional<BootReceipt> read_boot(const std::string& content) {
    test::write_file(receipt().parent_path(), receipt().filename().string(), content);
    auto bytes = read_receipt_bytes(receipt());
    if (!bytes) return std::nullopt;
    auto parsed = read_boot_receipt(*bytes);
    if (!parsed) return std::nullopt;
    return *parsed;
  }
  std::string token_ = "boot_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
};

// Pads an object to `size` bytes with blanks after it.
std::string padded(std::string text, size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST_F(BootReceipts, BootReceiptReadingTable) {
  const std::string base = R"({"schemaVersion":1,"token":"t","buildId":"b")";
  struct Case {
    std::string content;
    std::optional<BootReceipt> expected;
  };
  // An absent processId reads as empty in object and array form, and so does null in the object.
  // 4294967296 is 2^32, one more than uint32_t holds. Trailing blanks are accepted up to 4096
  // bytes in all, and one byte more makes the whole file unreadable. Unknown or repeated keys, a
  // fraction and further text after the value are refused.
  const Case cases[] = {
      {base + "}", BootReceipt{1, "t", "b", std::nullopt}},
      {base + R"(,"processId":null})", BootReceipt{1, "t", "b", std::nullopt}},
      {base + R"(,"processId":42})", BootReceipt{1, "t", "b", 42}},
      {R"([1,"t","b",42])", BootReceipt{1, "t", "b", 42}},
      {R"([1,"t","b"])", BootReceipt{1, "t", "b", std::nullopt}},
      {base + "}\r\n\r\n", BootReceipt{1, "t", "b", std::nullopt}},
      {padded(base + "}", 4096), BootReceipt{1, "t", "b", std::nullopt}},
      {padded(base + "}", 4097), std::nullopt},
      {base + R"(,"processId":-1})", std::nullopt},
      {base + R"(,"processId":1.0})", std::nullopt},
      {base + R"(,"processId":4294967296})", std::nullopt},
      {base + R"(,"extra":1})", std::nullopt},
      {base + R"(,"token":"t"})", std::nullopt},
      {base + R"(,"processId":1,"outcome":"deferred"})", std::nullopt},
      {base + "}{}", std::nullopt},
      {base + "}x", std::nullopt},
      {R"({"schemaVersion":1,"token":"t\xff","buildId":"b"})", std::nullopt},
      {R"({"schemaVersion":1,"token":null,"buildId":"b"})", std::nullopt},
      {R"({"schemaVersion":1,"buildId":"b"})", std::nullopt},
  };
  // Cut at 80 characters, since the padded rows would fill the message with thousands of blanks.
  for (const Case& c : cases) EXPECT_EQ(read_boot(c.content), c.expected) << c.content.substr(0, 80);
}

TEST_F(BootReceipts, StopReceiptReadingTable) {
  const std::string base = R"({"schemaVersion":2,"token":"t","buildId":"b")";
  struct Case {
    std::string content;
    bool read;
  };
  // No field may be left out here: a missing or null processId fails, and so does a missing
  // outcome in the object or in the four-element array. "deferred" is read although the writer
  // refuses it.
  const Case cases[] = {
      {base + R"(,"processId":7,"outcome":"deferred"})", true},
      {R"([2,"t","b",7,"incomplete"])", true},
      {R"([2,"t","b",7])", false},
      {padded(base + R"(,"processId":7,"outcome":"deferred"})", 4096), true},
      {padded(base + R"(,"processId":7,"outcome":"deferred"})", 4097), false},
      {base + R"(,"outcome":"deferred"})", false},
      {base + R"(,"processId":null,"outcome":"deferred"})", false},
      {R"({"schemaVersion":1,"token":"t","buildId":"b","processId":7})", false},
  };
  for (const Case& c : cases) {
    test::write_file(receipt().parent_path(), receipt().filename().string(), c.content);
    EXPECT_EQ(read_boot_stop_receipt(receipt()).has_value(), c.read) << c.content.substr(0, 80);
  }
  EXPECT_FALSE(read_boot_stop_receipt(launcher_root_ / "receipts" / "missing.json"));
}

TEST_F(BootReceipts, WriterRefusesWhatOnlyTheClientWrites) {
  // Each pair has a single fault: a client-only outcome or an unknown one with a usable process
  // id, or a valid outcome with process id 0.
  for (auto [outcome, pid] : {std::pair{"deferred", 7u}, std::pair{"cancelled", 0u}, std::pair{"bogus", 7u}}) {
    auto written = write_boot_stop_receipt(launcher_root_, token_, "b", pid, outcome);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), kInvalidStopReceipt);
  }
  EXPECT_FALSE(platform::symlink_status(launcher_root_ / "receipts")) << "nothing on disk is touched";
}

TEST_F(BootReceipts, WriterReplacesTheReceiptInOneMove) {
  test::write_file(receipt().parent_path(), receipt().filename().string(),
                   R"({"schemaVersion":1,"token":"x","buildId":"b"})");
  // The quote inside the build id forces escaping: the expected text checks the bytes on disk, and
  // the read below checks that the value comes back.
  ASSERT_TRUE(write_boot_stop_receipt(launcher_root_, token_, "build\"1", 9, "not-started"));
  const std::string expected =
      R"({"schemaVersion":2,"token":")" + token_ + R"(","buildId":"build\"1","processId":9,"outcome":"not-started"})";
  EXPECT_EQ(test::read_file(receipt()), expected);
  // The temporary file is moved, not copied, so its name must be gone.
  EXPECT_FALSE(platform::symlink_status(launcher_root_ / "receipts" / (token_ + ".tmp")));
  auto read = read_boot_stop_receipt(receipt());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ClientBootStopReceipt{2, token_, "build\"1", 9, "not-started"}));
}

TEST(BootReceiptPaths, ReceiptIsNamedByItsToken) {
  EXPECT_EQ(boot_receipt_path("root", "boot_x"), fs::path("root") / "receipts" / "boot_x.json");
}

}  // namespace
}  // namespace norva::launcher
