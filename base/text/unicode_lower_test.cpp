#include "base/text/unicode_lower.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/crypto/token.h"
#include "testing/test_paths.h"

namespace norva::base {
namespace {

TEST(UnicodeLower, FullDefaultMapping) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Readme.TXT", "readme.txt"},
      {"\xC3\x84rger", "\xC3\xA4rger"},                                          // Ä
      {"\xC4\xB0", "i\xCC\x87"},                                                 // İ becomes two code points
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                              // capital sharp s
      {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},                  // МИР
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                                  // Deseret, outside the BMP
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // ΣΑ: not final
      {"\xCE\xA3", "\xCF\x83"},                                                  // alone: no cased letter before it
      {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},                  // ΑΣ': the apostrophe is case-ignorable
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // ΑΣ'Α: a letter follows
      {"\xCE\x91\xCE\xA3.txt", "\xCE\xB1\xCF\x83.txt"},            // the dot is skipped, then t is cased
      {"a\xFF!", "a\xEF\xBF\xBD!"},                                // invalid UTF-8
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_to_lower(c.in), c.out) << c.in;
}

#ifndef _WIN32
// The committed table is what the committed generator makes of the local
// Python's Unicode data, when that data is the version the table names.
TEST(UnicodeLower, CommittedTableMatchesAFreshGeneration) {
  std::string version_command =
      std::string("\"") + NORVA_PYTHON3 + "\" -c \"import unicodedata; print(unicodedata.unidata_version)\"";
  std::string version;
  if (FILE* pipe = ::popen(version_command.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, pipe)) version += buf;
    ::pclose(pipe);
  }
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  if (version != unicode_lower_data_version()) GTEST_SKIP() << "python's Unicode data is " << version;

  auto out = std::filesystem::temp_directory_path() / (new_prefixed_id("norva-lower") + ".inc");
  std::string command = std::string("\"") + NORVA_PYTHON3 +
                        "\" \"" + NORVA_SOURCE_DIR + "/base/tools/gen_unicode_lower.py\" \"" + out.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string fresh = slurp(out);
  std::filesystem::remove(out);
  EXPECT_FALSE(fresh.empty());
  EXPECT_TRUE(fresh == slurp(std::filesystem::path(NORVA_SOURCE_DIR) / "base" / "text" / "unicode_lower_table.inc"));
}
#endif

}  // namespace
}  // namespace norva::base
