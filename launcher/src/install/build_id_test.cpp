/*
 * Runs accepted and refused names through the folder-name check, printing the name that fails.
 */
#include "launcher/src/install/build_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norva::launcher {
namespace {

TEST(BuildIdFolderName, OnlyOnePlainPortableName) {
  // 96 characters is the inclusive limit; 97 is refused below.
  const std::string longest(96, 'a');
  // "com10" and "console" merely begin like device names, so a prefix match would wrongly refuse
  // them.
  for (const std::string& ok :
       std::vector<std::string>{"b140", "1.4.0+build.7", "A_b-c", "9", "com10", "console", longest}) {
    EXPECT_TRUE(is_build_id_folder_name(ok)) << ok;
  }
  const std::string too_long(97, 'a');
  for (const std::string& bad : std::vector<std::string>{
           "",    too_long, ".hidden", "-x",          "_x",   "+x",       "a/b",    "a\\b",       "..",
           "a b", "a:b",    "C:",      "caf\xC3\xA9", "con",  "NUL.txt",  "com1",   "Lpt9.log",   "aux",
           "x.",  "a..",    "x\n",     "com0",        "LPT0", "Com0.zip", "lpt0.1", "COM\xC2\xB9"}) {
    EXPECT_FALSE(is_build_id_folder_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace norva::launcher
