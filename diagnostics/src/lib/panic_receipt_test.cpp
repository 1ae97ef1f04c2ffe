/*
 * Tests taking, removing and formatting panic receipts in a temporary directory. A table pairs the
 * text of a receipt with the build, token, process and exit code that the caller expects, and says
 * whether a signature should come out. One loop writes each receipt, takes it and checks that the
 * file is gone, so the rows run in turn in the same directory.
 */
#include "diagnostics/src/lib/panic_receipt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "diagnostics/src/test_support.h"

namespace norva::diagnostics {
namespace {

const std::string kBuild = "client-1.4.0+abc";
const std::string kToken = "boot_AAAABBBBCCCCDDDD_-";
constexpr uint32_t kPid = 4242;

std::string receipt(const std::string& build = kBuild, const std::string& token = kToken, uint32_t pid = kPid,
                    const std::string& schema = "1", const std::string& area = "\"r\"", const std::string& extra = "") {
  return "{\"schemaVersion\":" + schema + ",\"buildId\":\"" + build + "\",\"token\":\"" + token +
         "\",\"processId\":" + std::to_string(pid) + ",\"site\":{\"area\":" + area +
         ",\"file\":31,\"line\":12,\"column\":5}" + extra + "}";
}

// Trailing blanks keep the JSON valid, so only the size decides. The text must not be longer than
// the wanted size, because the subtraction is unsigned.
std::string padded_to(std::string text, std::size_t size) {
  text.append(size - text.size(), ' ');
  return text;
}

class PanicReceiptTest : public test::TempDirTest {};

TEST_F(PanicReceiptTest, SignatureOnlyForAMatchingReceiptAfterExitCode101) {
  const std::string kSignature = "panic-observed-v1-r-000000000000001f-12-5";
  struct Case {
    const char* what;
    std::optional<std::string> content;  // absent: no file
    std::string build = kBuild;
    std::string token = kToken;
    uint32_t pid = kPid;
    std::optional<uint32_t> exit_code = kPanicExitCode;
    bool signature = false;
  };
  // The rows on length and characters put the same value in the receipt and in the expectation. A
  // refusal there comes from the limits on expectations and not from a mismatch: a build of 96
  // passes and 97 fails, a token of 16 passes and 15 fails. The positional row shows that a
  // receipt may also be an array of values in member order.
  const Case cases[] = {
      {"matching receipt", receipt(), kBuild, kToken, kPid, 101, true},
      {"exit code 1", receipt(), kBuild, kToken, kPid, 1, false},
      {"no exit code", receipt(), kBuild, kToken, kPid, std::nullopt, false},
      {"exactly 512 bytes", padded_to(receipt(), 512), kBuild, kToken, kPid, 101, true},
      {"513 bytes", padded_to(receipt(), 513), kBuild, kToken, kPid, 101, false},
      {"positional form", "[1,\"" + kBuild + "\",\"" + kToken + "\",4242,[\"r\",31,12,5]]", kBuild, kToken, kPid, 101,
       true},
      {"schema version 2", receipt(kBuild, kToken, kPid, "2"), kBuild, kToken, kPid, 101, false},
      {"extra key", receipt(kBuild, kToken, kPid, "1", "\"r\"", ",\"message\":\"x\""), kBuild, kToken, kPid, 101,
       false},
      {"unknown area", receipt(kBuild, kToken, kPid, "1", "\"x\""), kBuild, kToken, kPid, 101, false},
      {"area as number", receipt(kBuild, kToken, kPid, "1", "1"), kBuild, kToken, kPid, 101, false},
      {"another process", receipt(kBuild, kToken, 4243), kBuild, kToken, kPid, 101, false},
      {"another build", receipt("client-1.4.1"), kBuild, kToken, kPid, 101, false},
      {"another token", receipt(kBuild, kToken + "x"), kBuild, kToken, kPid, 101, false},
      {"expected build of 96", receipt(std::string(96, 'b')), std::string(96, 'b'), kToken, kPid, 101, true},
      {"expected build of 97", receipt(std::string(97, 'b')), std::string(97, 'b'), kToken, kPid, 101, false},
      {"expected build with /", receipt("a/b"), "a/b", kToken, kPid, 101, false},
      {"expected token of 15", receipt(kBuild, std::string(15, 't')), kBuild, std::string(15, 't'), kPid, 101, false},
      {"expected token of 16", receipt(kBuild, std::string(16, 't')), kBuild, std::string(16, 't'), kPid, 101, true},
      {"expected token with .", receipt(kBuild, "boot_AAAABBBB.CCCC"), kBuild, "boot_AAAABBBB.CCCC", kPid, 101, false},
      {"expected process 0", receipt(kBuild, kToken, 0), kBuild, kToken, 0, 101, false},
      {"no receipt", std::nullopt, kBuild, kToken, kPid, 101, false},
      {"not json", std::string("panic!"), kBuild, kToken, kPid, 101, false},
  };
  for (const Case& c : cases) {
    // The row without content writes nothing and relies on the previous row's receipt having been
    // deleted.
    if (c.content) write(kPanicReceiptName, *c.content);
    auto signature = take_panic_receipt(dir_, c.build, c.token, c.pid, c.exit_code);
    EXPECT_EQ(signature, c.signature ? std::optional<std::string>(kSignature) : std::nullopt) << c.what;
    EXPECT_FALSE(exists(kPanicReceiptName)) << c.what << ": the receipt must be gone";
  }
}

TEST(PanicSignature, Format) {
  // The largest file and line values must come out whole, while zero is padded to sixteen digits
  // only in the file part.
  EXPECT_EQ(format_panic_signature({PanicArea::u, 0xffffffffffffffffull, 4294967295u, 0}),
            "panic-observed-v1-u-ffffffffffffffff-4294967295-0");
  EXPECT_EQ(format_panic_signature({PanicArea::n, 0, 1, 2}), "panic-observed-v1-n-0000000000000000-1-2");
}

TEST_F(PanicReceiptTest, RemoveDeletesOnlyTheReceipt) {
  // The first call finds no file and must pass quietly.
  remove_panic_receipt(dir_);
  write(kPanicReceiptName, receipt());
  write("other.json", "{}");
  remove_panic_receipt(dir_);
  EXPECT_EQ(names(), std::set<std::string>{"other.json"});
}

}  // namespace
}  // namespace norva::diagnostics
