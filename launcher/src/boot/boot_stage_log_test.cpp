/*
 * Writes small logs to a temporary launcher root and reads them back, checking which lines survive
 * as records. The cases separate what costs a single line, such as a wrong process or a refused
 * record, from what costs the whole file, such as its size or encoding. The last test covers the
 * search for the newest application configuration.
 */
#include "launcher/src/boot/boot_stage_log.h"

#include <gtest/gtest.h>

#include "launcher/src/boot/boot_test_support.h"

namespace norva::launcher {
namespace {

namespace fs = std::filesystem;

class StageLog : public test::BootFolders {
 protected:
  // Replaces the log with the given content and returns the stages kept for build "b1", so one
  // test can try many contents in turn.
  std::vector<std::string> stages(const std::string& content, uint32_t pid = 50) {
    test::write_file(launcher_root_, "boot-attempts/last-normal.jsonl", content);
    std::vector<std::string> out;
    for (const auto& record : read_boot_stage_log(path(), "b1", pid)) out.push_back(record.stage);
    return out;
  }
  fs::path path() { return launcher_root_ / "boot-attempts" / "last-normal.jsonl"; }
};

// The extra text goes in raw before the closing brace, so it has to begin with its own comma.
std::string line(const std::string& stage, uint32_t pid = 50, const std::string& extra = "", int schema = 1) {
  return R"({"schemaVersion":)" + std::to_string(schema) + R"(,"buildId":"b1","processId":)" + std::to_string(pid) +
         R"(,"stage":")" + stage + "\"" + extra + "}";
}

TEST_F(StageLog, ReadingTable) {
  using V = std::vector<std::string>;
  const std::string launcher_line = R"({"schemaVersion":1,"buildId":"b1","processId":7,"mode":"normal","stage":"launch_requested"})";
  EXPECT_EQ(stages(launcher_line + "\n"), V{}) << "the launcher's line is not the client's";
  EXPECT_EQ(stages(launcher_line + "\n", 7), V{"launch_requested"});
  // An unknown key is ignored, but a repeated one makes the record refused, so only "a" remains.
  EXPECT_EQ(stages(line("a", 50, R"(,"extra":{"x":[1]})") + "\n" + line("b", 50, R"(,"stage":"c")") + "\n"), V{"a"});
  // The carriage return stays at the end of each line and is accepted there as whitespace; the
  // blank line in between is no record and is skipped.
  EXPECT_EQ(stages(line("a") + "\r\n\r\n" + line("b") + "\r\n"), (V{"a", "b"}));
  EXPECT_EQ(stages(line("a") + "\n" + line("b")), (V{"a", "b"})) << "a last line without a line feed";
  // Schemas 0 and 4 fall just outside the accepted range of 1 to 3. The other build and process 0
  // are dropped too, leaving "s3".
  EXPECT_EQ(stages(line("s0", 50, "", 0) + "\n" + line("s4", 50, "", 4) + "\n" + line("s3", 50, "", 3) + "\n" +
                   R"({"schemaVersion":1,"buildId":"other","processId":50,"stage":"o"})" + "\n" + line("z", 0)),
            V{"s3"});
  // Asking for process 0 matches nothing, even when a record carries that id.
  EXPECT_EQ(stages(line("z", 0) + "\n", 0), V{});
  EXPECT_EQ(stages(line("a") + "\n" + line("b").substr(0, 20)), V{"a"}) << "a line still being written";
  // Records may also be arrays, with values in field order and the trailing optional fields left
  // out.
  EXPECT_EQ(stages(R"([1,"b1",50,"arr"])" "\n" R"([1,"b1",50,"arr2",null,"r"])"), (V{"arr", "arr2"}));
}

TEST_F(StageLog, WholeFileLimits) {
  std::string content = line("a") + "\n";
  // Pads with a line of spaces to exactly 65536 bytes; the padding is skipped as a line but counts
  // towards the size.
  std::string at_cap = content + std::string(65536 - content.size() - 1, ' ') + "\n";
  ASSERT_EQ(at_cap.size(), 65536u);
  EXPECT_EQ(stages(at_cap).size(), 1u);
  EXPECT_TRUE(stages(at_cap + "\n").empty()) << "65537 bytes: nothing is read";
  // The bad byte is on a line of its own, yet the valid lines before and after it are lost as
  // well.
  EXPECT_TRUE(stages(content + "\xff\n" + line("b") + "\n").empty()) << "invalid UTF-8 anywhere";
  EXPECT_TRUE(read_boot_stage_log(launcher_root_ / "missing.jsonl", "b1", 50).empty());
}

TEST_F(StageLog, ApplicationConfiguration) {
  const std::string app = R"({"automaticAntialiasing":true,"effectiveAaSamples":4,"adapterSelector":"pci:1","softwareRenderer":false})";
  // The application object is strict, unlike the record around it: an added key here, or the
  // missing adapterSelector in app3, gets the whole line refused.
  const std::string app5 = app.substr(0, app.size() - 1) + R"(,"x":1})";
  const std::string app3 = R"({"automaticAntialiasing":true,"effectiveAaSamples":4,"softwareRenderer":false})";
  test::write_file(launcher_root_, "boot-attempts/last-normal.jsonl",
                   line("application_configuration", 50, ",\"application\":" + app, 2) + "\n" +
                       line("application_configuration", 50, ",\"application\":" + app, 3) + "\n" +
                       line("application_configuration", 50, ",\"application\":null,\"reason\":\"later\"", 3) + "\n" +
                       line("application_configuration", 50, ",\"application\":" + app5, 3) + "\n" +
                       line("application_configuration", 50, ",\"application\":" + app3, 3) + "\n");
  auto records = read_boot_stage_log(path(), "b1", 50);
  ASSERT_EQ(records.size(), 3u) << "a fifth key or a missing one in the application skips the line";
  ASSERT_TRUE(records[1].application);
  EXPECT_EQ(records[1].application->adapterSelector, "pci:1");
  EXPECT_FALSE(records[2].application);
  auto found = find_application_configuration_record(records, "b1", 50);
  ASSERT_TRUE(found);
  // The newest match wins even though its application is null, so a caller has to check that field
  // before using it.
  EXPECT_EQ(found->reason, "later") << "the later of two matching records";
  EXPECT_FALSE(find_application_configuration_record(std::span(records).first(1), "b1", 50)) << "schema 2";
  EXPECT_FALSE(find_application_configuration_record(records, "b1", 51));
}

}  // namespace
}  // namespace norva::launcher
