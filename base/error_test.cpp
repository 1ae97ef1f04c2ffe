/*
 * Checks that context levels stack in front of an OS error, whose classification stays readable,
 * and that a plain message carries none.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace norva::base {
namespace {

Result<int> open_journal() {
  return fail(Error::from_os({2, OsErrorKind::not_found, "No such file or directory"}));
}

TEST(ErrorChain, ContextLevelsJoinOutermostFirstWithOsForm) {
  auto r = with_context(open_journal(), "nao foi possivel abrir journal");
  ASSERT_FALSE(r);
  // Called on an lvalue, this changes the error inside r in place, so the third level becomes the
  // outermost one.
  r.error().context("falha ao iniciar");
  EXPECT_EQ(r.error().to_string(),
            "falha ao iniciar: nao foi possivel abrir journal: No such file or directory (os error 2)");
  EXPECT_EQ(r.error().levels().size(), 3u);
  EXPECT_EQ(r.error().os_kind(), OsErrorKind::not_found);
  EXPECT_EQ(r.error().root(), "No such file or directory (os error 2)");
}

TEST(ErrorChain, PlainMessageHasNoOsError) {
  Error e("nao existe ativacao pendente");
  EXPECT_EQ(e.to_string(), "nao existe ativacao pendente");
  EXPECT_FALSE(e.os_error());
  Result<void> ok;
  // A success holds no error to extend, so the message is dropped.
  EXPECT_TRUE(with_context(ok, "x"));
}

}  // namespace
}  // namespace norva::base
