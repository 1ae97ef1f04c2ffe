/*
 * Builds small package folders on disk and checks which classification and version the probe
 * returns for contract version 11. A table lists the files and folders of each case with the
 * expected result, and a helper turns each list into real entries inside a temporary folder. Link
 * cases sit in a second table because the system may refuse to create links, and such a case is
 * then reported and passed over instead of failing. A last check covers a folder that does not
 * exist.
 */
#include "launcher/src/graphics/calibration/package_graphics_contract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "launcher/src/install/runtime_test_support.h"
#include "platform/test_support.h"

namespace norva::launcher {
namespace {

const std::string kV11 = "norva-graphics-calibration-v11";
const std::string kV10 = "norva-graphics-calibration-v10";

// What make_entries creates for an entry; for both link kinds the content is the target's name
// inside the same folder, not data.
enum class Kind { file, folder, link, folder_link };

struct Entry {
  std::string name;
  std::string content;  // a file's bytes; a link's target name
  Kind kind = Kind::file;
};

// A well-formed marker, holding its own name and one line feed. The malformed cases below spell
// out their content instead.
Entry marker(const std::string& name) { return {name, name + "\n"}; }

// Pads the list up to `total` entries, the given ones included. Numbering starts at the present
// size, so one marker and a total of 64 gives filler-1 to filler-63, all with distinct names.
std::vector<Entry> with_fillers(std::vector<Entry> entries, int total) {
  for (int i = static_cast<int>(entries.size()); i < total; ++i) entries.push_back({"filler-" + std::to_string(i), "x"});
  return entries;
}

PackageGraphicsContract result(std::string_view classification, std::optional<uint32_t> version = std::nullopt) {
  return {std::string(classification), version};
}

struct Case {
  const char* name;
  std::vector<Entry> entries;
  PackageGraphicsContract expected;
};

// False when the system refuses to make a link (Wine, Windows without the privilege).
bool make_entries(const std::filesystem::path& dir, const std::vector<Entry>& entries) {
  // Entries are made in list order, so a link's target has to come before the link, except where
  // the link is meant to dangle.
  for (const auto& e : entries) {
    const auto path = dir / platform::path_from_utf8(e.name);
    if (e.kind == Kind::folder) {
      EXPECT_TRUE(platform::create_directory(path)) << e.name;
    } else if (e.kind == Kind::link) {
      if (!platform::test::make_file_link(dir / platform::path_from_utf8(e.content), path)) return false;
    } else if (e.kind == Kind::folder_link) {
      // A symbolic link, or a junction where Windows refuses those.
      if (!test::make_folder_link(dir / platform::path_from_utf8(e.content), path)) return false;
    } else {
      // Binary mode keeps "\n" as one byte. In text mode Windows would write CR LF, and every
      // well-formed marker would turn into the "CR LF" case.
      std::ofstream(path, std::ios::binary) << e.content;
    }
  }
  return true;
}

// The version counts as much as the classification: comparing the two structs checks both, so an
// "invalid" result must also carry no version.
TEST(PackageGraphicsContractTest, ClassifiesThePackageFolder) {
  // The name is 30 bytes, the line feed one and the spaces 98, which is one byte over the limit of
  // 128.
  const std::string long_name = kV11 + "\n" + std::string(98, ' ');  // 129 bytes
  // The exact name is looked up directly, so 70 entries do not matter there; the limit applies to
  // the scan for other versions. The scan accepts 64 entries because it sees the end of the folder
  // before it tests the count, and refuses at the 65th. "011" is found only by the scan, parses to
  // 11, and is unsupported because 11 is not below 11. 4294967306 is 2^32 + 10, so a wrapped value
  // would pass as the older version 10. Versions 9 and 10 together are ambiguous in whichever
  // order they are listed.
  const Case cases[] = {
      {"exact marker", {marker(kV11)}, result(kContractCompatible, 11)},
      {"exact marker beside an engine marker", {marker(kV11), {"norva-skia-gpu-v1", "x"}},
       result(kContractCompatible, 11)},
      {"exact marker among 70 entries", with_fillers({marker(kV11)}, 70), result(kContractCompatible, 11)},
      {"CR LF", {{kV11, kV11 + "\r\n"}}, result(kContractInvalid)},
      {"no line feed", {{kV11, kV11}}, result(kContractInvalid)},
      {"0-byte marker", {{kV11, ""}}, result(kContractInvalid)},
      {"other content", {{kV11, kV10 + "\n"}}, result(kContractInvalid)},
      {"marker over 128 bytes", {{kV11, long_name}}, result(kContractInvalid)},
      {"marker is a folder", {{kV11, "", Kind::folder}}, result(kContractInvalid)},
      {"no marker at all", {{"client.exe", "MZ"}}, result(kContractLegacy)},
      {"empty package", {}, result(kContractLegacy)},
      {"older version 10", {marker(kV10)}, result(kContractLegacy, 10)},
      {"newer version 12", {marker("norva-graphics-calibration-v12")}, result(kContractUnsupported, 12)},
      {"+12", {marker("norva-graphics-calibration-v+12")}, result(kContractUnsupported, 12)},
      {"011 is not the exact name", {marker("norva-graphics-calibration-v011")}, result(kContractUnsupported, 11)},
      {"version 1000", {marker("norva-graphics-calibration-v1000")}, result(kContractUnsupported, 1000)},
      {"version 1", {marker("norva-graphics-calibration-v1")}, result(kContractLegacy, 1)},
      {"version 0", {marker("norva-graphics-calibration-v0")}, result(kContractInvalid)},
      {"version 1001", {marker("norva-graphics-calibration-v1001")}, result(kContractInvalid)},
      {"32-bit overflow", {marker("norva-graphics-calibration-v4294967306")}, result(kContractInvalid)},
      {"no number", {marker("norva-graphics-calibration-v")}, result(kContractInvalid)},
      {"plus alone", {marker("norva-graphics-calibration-v+")}, result(kContractInvalid)},
      {"two plus signs", {marker("norva-graphics-calibration-v++12")}, result(kContractInvalid)},
      {"minus", {marker("norva-graphics-calibration-v-3")}, result(kContractInvalid)},
      {"letters after the number", {marker("norva-graphics-calibration-v10.txt")}, result(kContractInvalid)},
      {"versions 9 and 10", {marker("norva-graphics-calibration-v9"), marker(kV10)}, result(kContractInvalid)},
      {"older marker with CR LF", {{kV10, kV10 + "\r\n"}}, result(kContractInvalid)},
      {"older marker is a folder", {{kV10, "", Kind::folder}}, result(kContractInvalid)},
      {"older marker over 128 bytes", {{kV10, kV10 + "\n" + std::string(120, ' ')}}, result(kContractInvalid)},
      {"older marker beside an engine marker", {marker(kV10), {"norva-angle-d3d11-v1", "x"}},
       result(kContractLegacy, 10)},
      {"engine marker file without a contract", {{"norva-skia-gpu-v1", "norva-skia-gpu-v1\n"}},
       result(kContractInvalid)},
      {"folder named like an engine marker", {{"norva-native-d3d11-v1", "", Kind::folder}}, result(kContractInvalid)},
      {"64 entries, one an older marker", with_fillers({marker(kV10)}, 64), result(kContractLegacy, 10)},
      {"64 entries, no marker", with_fillers({}, 64), result(kContractLegacy)},
      {"65 entries, no marker", with_fillers({}, 65), result(kContractInvalid)},
      {"65 entries, one an older marker", with_fillers({marker(kV10)}, 65), result(kContractInvalid)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so that no marker of an earlier case is still there to be
    // found.
    platform::test::TempDir dir;
    // This table has no links, so a false return here would not be a refusal by the system.
    ASSERT_TRUE(make_entries(dir.path(), c.entries));
    EXPECT_EQ(probe_package_graphics_contract(dir.path(), 11), c.expected);
  }

  // Links are refused whatever they point to, where the system makes them.
  const Case links[] = {
      {"exact marker as a link", {{"target", kV11 + "\n"}, {kV11, "target", Kind::link}}, result(kContractInvalid)},
      {"older marker as a link", {{"target", kV10 + "\n"}, {kV10, "target", Kind::link}}, result(kContractInvalid)},
      {"exact marker as a folder link", {{"folder", "", Kind::folder}, {kV11, "folder", Kind::folder_link}},
       result(kContractInvalid)},
      {"older marker as a folder link", {{"folder", "", Kind::folder}, {kV10, "folder", Kind::folder_link}},
       result(kContractInvalid)},
      {"dangling link named like an engine marker", {{"norva-skia-gpu-v1", "gone", Kind::link}},
       result(kContractInvalid)},
  };
  for (const auto& c : links) {
    SCOPED_TRACE(c.name);
    platform::test::TempDir dir;
    // A refused link leaves the folder incomplete, and its classification would say nothing about
    // links.
    if (!make_entries(dir.path(), c.entries)) {
      std::cout << "no such links on this system: " << c.name << " not checked\n";
      continue;
    }
    EXPECT_EQ(probe_package_graphics_contract(dir.path(), 11), c.expected);
  }

  // There is no marker to find and no folder to scan. That must give "invalid", not the "legacy"
  // of an existing folder without markers.
  platform::test::TempDir dir;
  EXPECT_EQ(probe_package_graphics_contract(dir / "missing", 11), result(kContractInvalid));
}

}  // namespace
}  // namespace norva::launcher
