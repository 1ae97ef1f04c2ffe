/*
 * Creates, reads and deletes registry keys and values in a throwaway tree. Each test works below
 * its own random root, which the fixture removes afterwards, so tests do not see each other's
 * keys. Reading or deleting something absent must give not_found, while the existence check
 * answers false.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "platform/test_support.h"

namespace norva::platform {
namespace {

using base::OsErrorKind;

class RegistryTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves the test early. The result is dropped because a test may have
  // deleted the tree already.
  void TearDown() override { (void)delete_registry_tree(root_); }

  // Eight random bytes become 16 hex digits; the fixture is built anew for each test, so each gets
  // its own root.
  std::string root_ = "Software\\NorvaPlatformTest-" + test::random_hex(8);
};

TEST_F(RegistryTest, NestedKeyValuesReadBackAndTreeDeletes) {
  const std::string key = root_ + "\\Classes\\tovrel";
  auto opened = create_registry_key(key);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  const std::string text = "URL:Tovrel a\xC3\xA7\xC3\xA3o: 100% \"quoted\"";
  ASSERT_TRUE(opened->set_string("", text).has_value());
  ASSERT_TRUE(opened->set_string("URL Protocol", "").has_value());
  ASSERT_TRUE(opened->set_dword("NoModify", 1).has_value());
  ASSERT_TRUE(opened->set_dword("NoModify", 4294967295u).has_value());  // replaces

  // The empty name stands for the key's default value.
  EXPECT_EQ(read_registry_value(key, ""), RegistryValue(text));
  EXPECT_EQ(read_registry_value(key, "URL Protocol"), RegistryValue(std::string()));
  EXPECT_EQ(read_registry_value(key, "nomodify"), RegistryValue(4294967295u));  // names ignore case
  EXPECT_EQ(read_registry_value(key, "Absent").error().os_kind(), OsErrorKind::not_found);

  // Parents exist and are kept apart from a sibling whose name starts the same way.
  ASSERT_TRUE(create_registry_key(root_ + "\\ClassesOther")->set_dword("Keep", 7).has_value());
  ASSERT_TRUE(delete_registry_tree(root_ + "\\Classes").has_value());
  EXPECT_EQ(read_registry_value(key, "").error().os_kind(), OsErrorKind::not_found);
  EXPECT_EQ(read_registry_value(root_ + "\\ClassesOther", "Keep"), RegistryValue(7u));

  ASSERT_TRUE(delete_registry_tree(root_).has_value());
  EXPECT_EQ(read_registry_value(root_ + "\\ClassesOther", "Keep").error().os_kind(), OsErrorKind::not_found);
  // A second deletion reports the missing tree instead of passing silently.
  EXPECT_EQ(delete_registry_tree(root_).error().os_kind(), OsErrorKind::not_found);
}

TEST_F(RegistryTest, KeyExistenceAndSingleValueDeletion) {
  const std::string key = root_ + "\\Uninstall";
  EXPECT_EQ(registry_key_exists(key), false);
  // Here the key itself is missing; further down only the value is. Both give not_found.
  EXPECT_EQ(delete_registry_value(key, "DisplayName").error().os_kind(), OsErrorKind::not_found);
  auto opened = create_registry_key(key);
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(registry_key_exists(key), true);
  EXPECT_EQ(registry_key_exists(root_), true);  // made as its parent
  ASSERT_TRUE(opened->set_string("DisplayName", "Tovrel").has_value());
  ASSERT_TRUE(opened->set_dword("NoModify", 1).has_value());

  ASSERT_TRUE(delete_registry_value(key, "displayname").has_value());  // names ignore case
  EXPECT_EQ(read_registry_value(key, "DisplayName").error().os_kind(), OsErrorKind::not_found);
  // Deleting one value must leave its neighbour in the same key untouched.
  EXPECT_EQ(read_registry_value(key, "NoModify"), RegistryValue(1u));
  EXPECT_EQ(delete_registry_value(key, "DisplayName").error().os_kind(), OsErrorKind::not_found);
  EXPECT_EQ(registry_key_exists(key), true);  // an emptied key stays
}

}  // namespace
}  // namespace norva::platform
