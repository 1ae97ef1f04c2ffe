/*
 * Tests the observer's description in two separate respects: which field values
 * is_valid_observer_spec accepts, and which texts the reader and writer accept. The validation
 * table starts each row from valid_spec and changes one thing, so a refusal can be traced to that
 * change.
 */
#include "launcher/src/boot/observer_handover.h"

#include <gtest/gtest.h>

#include <functional>

namespace norva::launcher {
namespace {

Spec valid_spec() {
#ifdef _WIN32
  const char* directory = "C:\\data\\launcher\\diagnostics";
#else
  const char* directory = "/data/launcher/diagnostics";
#endif
  // The run has the required 36 characters, and "install_abcdefgh" has 16, the shortest
  // installation id accepted.
  return {42,         1234,          directory, "run_" + std::string(32, 'a'), "install_abcdefgh", "build-1.2_x",
          "dx12",     false,         "boot-confirmed", diagnostics::unknown_startup_context()};
}

TEST(ObserverSpec, ValidationTable) {
  using Change = std::function<void(Spec&)>;
  // Several rows sit on either side of a limit: "install_1234567" has 15 characters and fails, one
  // more passes, and 8 + 121 = 129 is one over the maximum. The run ending in "A" has the right
  // length and fails on its case alone. The 11 in the directory row is the length of
  // "diagnostics".
  const std::pair<Change, bool> cases[] = {
      {[](Spec&) {}, true},
      {[](Spec& s) { s.pid = 0; }, false},
      {[](Spec& s) { s.created = 0; }, false},
      {[](Spec& s) { s.run = "run_" + std::string(31, 'a') + "A"; }, false},
      {[](Spec& s) { s.run = "run_" + std::string(31, 'a'); }, false},
      {[](Spec& s) { s.run = "run_" + std::string(33, 'a'); }, false},
      {[](Spec& s) { s.installation = "install_1234567"; }, false},
      {[](Spec& s) { s.installation = "install_12345678"; }, true},
      {[](Spec& s) { s.installation = "install_" + std::string(121, 'x'); }, false},
      {[](Spec& s) { s.installation = "install_1234.5678"; }, false},
      {[](Spec& s) { s.build = std::string(128, 'b'); }, true},
      {[](Spec& s) { s.build = ""; }, false},
      {[](Spec& s) { s.build = "a b"; }, false},
      {[](Spec& s) { s.backend = "DX12"; }, false},
      {[](Spec& s) { s.checkpoint = "boot-confirmed "; }, false},
      {[](Spec& s) { s.checkpoint = "Boot-confirmed"; }, false},
      {[](Spec& s) { s.checkpoint = "boot-deferred"; }, true},
      {[](Spec& s) { s.startup->schemaVersion = 2; }, false},
      {[](Spec& s) { s.startup.reset(); }, true},
      {[](Spec& s) { s.directory += "/"; }, true},
      {[](Spec& s) { s.directory += "-old"; }, false},
      {[](Spec& s) { s.directory.replace(s.directory.size() - 11, 11, "Diagnostics"); }, false},
#ifdef _WIN32
      {[](Spec& s) { s.directory = "\\data\\launcher\\diagnostics"; }, false},
      {[](Spec& s) { s.directory = "\\\\server\\share\\diagnostics"; }, true},
#else
      {[](Spec& s) { s.directory = "data/launcher/diagnostics"; }, false},
#endif
  };
  int row = 0;
  for (const auto& [change, valid] : cases) {
    Spec spec = valid_spec();
    change(spec);
    EXPECT_EQ(is_valid_observer_spec(spec), valid) << "row " << row;
    ++row;
  }
}

TEST(ObserverSpec, ReadsTheWrittenFormAndItsArrayForm) {
  Spec spec = valid_spec();
  auto text = write_observer_spec(spec);
  ASSERT_TRUE(text);
  // The members appear in the order in which NORVA_RECORD lists them.
  EXPECT_TRUE(text->starts_with(R"({"pid":42,"created":1234,"directory":)")) << *text;
  EXPECT_EQ(read_observer_spec(*text), spec);

  // Blanks fill the text to exactly 8192 bytes, so one more blank is refused for size alone.
  std::string padded = *text + std::string(8192 - text->size(), ' ');
  EXPECT_TRUE(read_observer_spec(padded)) << "8192 bytes";
  EXPECT_FALSE(read_observer_spec(padded + " ")) << "8193 bytes";

  // The closing brace is left off so that each case can add its own ending. Values such as "r" and
  // "c" would fail validation, which shows that reading checks form only.
  const std::string head = R"({"pid":1,"created":2,"directory":"d","run":"r","installation":"i","build":"b",)"
                           R"("backend":"gl","software":true,"checkpoint":"c")";
  EXPECT_TRUE(read_observer_spec(head + "}"));
  // An object may leave startup out or give it as null, but unknown, repeated and other missing
  // members are refused.
  EXPECT_TRUE(read_observer_spec(head + R"(,"startup":null})"));
  EXPECT_FALSE(read_observer_spec(head + R"(,"extra":1})"));
  EXPECT_FALSE(read_observer_spec(head + R"(,"pid":1})"));
  EXPECT_FALSE(read_observer_spec(R"({"pid":1,"created":2,"directory":"d","run":"r","installation":"i",)"
                                  R"("build":"b","backend":"gl","software":true})"));
  // The array form goes by position and needs all ten values, so even an absent startup must be
  // written as null.
  EXPECT_TRUE(read_observer_spec(R"([1,2,"d","r","i","b","gl",true,"c",null])"));
  EXPECT_FALSE(read_observer_spec(R"([1,2,"d","r","i","b","gl",true,"c"])"));
  EXPECT_FALSE(read_observer_spec(R"({"pid":4294967296,"created":2})"));
}

TEST(ObserverSpec, TooLongToWrite) {
  Spec spec = valid_spec();
  // The build alone exceeds 8192 bytes; its own limit of 128 is not what refuses it, since writing
  // does not validate.
  spec.build = std::string(9000, 'b');
  EXPECT_FALSE(write_observer_spec(spec));
}

}  // namespace
}  // namespace norva::launcher
