#include "platform/credentials.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/environment.h"
#include "platform/test_support.h"

namespace norva::platform {
namespace {

#ifndef _WIN32
// The POSIX stand-in: prefix filters ignore ASCII case, the type is part of a credential, and an
// empty answer or a missing credential carries the Windows "not found" code.
TEST(CredentialsTest, StandInFiltersDeletesAndReportsNotFound) {
  test::TempDir dir;
  const std::string saved = get_environment_variable("XDG_CONFIG_HOME").value_or("");
  ASSERT_TRUE(set_environment_variable("XDG_CONFIG_HOME", path_to_utf8(dir.path())));
  EXPECT_EQ(enumerate_credentials("a.*").error().os_error()->code, kCredentialNotFoundCode);
  ASSERT_TRUE(write_credential("A.One", kCredentialTypeGeneric, "u", "s"));
  ASSERT_TRUE(write_credential("a.two", kCredentialTypeDomainPassword, "u", "s"));
  ASSERT_TRUE(write_credential("b.three", kCredentialTypeGeneric, "u", "s"));
  auto found = enumerate_credentials("a.*");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].target, "A.One");
  EXPECT_EQ((*found)[1].type, kCredentialTypeDomainPassword);
  EXPECT_EQ(delete_credential("a.two", kCredentialTypeGeneric).error().os_error()->code, kCredentialNotFoundCode);
  EXPECT_TRUE(delete_credential("A.One", kCredentialTypeGeneric));
  EXPECT_EQ(enumerate_credentials("a.*")->size(), 1u);
  (void)set_environment_variable("XDG_CONFIG_HOME", saved);
}
#endif

}  // namespace
}  // namespace norva::platform
