/*
 * Checks the joined message for a run with neither an online answer nor a usable cache, and then
 * how the failure rules read that message. The two belong together: the leading phrase is useful
 * only if classification puts it ahead of the phrases embedded in the brackets.
 */
#include "launcher/src/failure/release_unavailable.h"

#include <gtest/gtest.h>

#include "launcher/src/failure/failure_classification.h"

namespace norva::launcher {
namespace {

// Classified as a transport failure, which is the condition for a prefix.
constexpr const char* kTransport = "control plane nao respondeu: connection refused (os error 111)";
constexpr const char* kExpired = "cache de release expirou; conexao ao control plane e obrigatoria";
constexpr const char* kOtherInstallation = "resposta de release pertence a outra instalacao ou build";
// Written out again here, so a reworded prefix shows as a failure.
constexpr const char* kExpiredPrefix = "consulta indisponivel com autorizacao offline expirada: ";
constexpr const char* kBindingPrefix = "consulta indisponivel com autorizacao offline de outra instalacao ou build: ";

TEST(ReleaseUnavailableTest, PrefixNamesTheOfflineSituation) {
  struct Case {
    const char* name;
    const char* online;
    std::string refusal;
    std::string prefix;
    // When no prefix is written, an embedded phrase decides. In the row with ": extra" after the
    // sentence, the reason is request-binding-mismatch and not release-unavailable-cache-binding.
    std::optional<std::string> reason;  // of the whole message
  };
  const Case cases[] = {
      {"expired authorisation", kTransport, kExpired, kExpiredPrefix, "release-unavailable-cache-expired"},
      {"another installation, any case, with blanks", kTransport,
       " RESPOSTA DE RELEASE Pertence a outra instalacao ou build\n", kBindingPrefix,
       "release-unavailable-cache-binding"},
      {"another installation with more text", kTransport, std::string(kOtherInstallation) + ": extra", "",
       "request-binding-mismatch"},
      {"another product", kTransport, "resposta pertence a outro produto", "", "request-binding-mismatch"},
      {"online failure is no transport failure", "assinatura da politica de release invalida", kExpired, "",
       "invalid-signature"},
      {"refusal without a diagnosis", kTransport, "nenhuma decisao em cache", "", "release-transport-failed"},
  };
  for (const Case& c : cases) {
    const std::string message = describe_release_unavailable(c.online, c.refusal);
    // The refusal must appear unchanged, with its blanks, capitals and line break, although the
    // comparison that chose the prefix ignored them.
    EXPECT_EQ(message, c.prefix + "control plane indisponivel (" + c.online + "); cache recusado (" + c.refusal + ")")
        << c.name;
    const auto diagnosis = classify_failure_text(message);
    // A missing diagnosis becomes nullopt, so it can be compared with the expected reason
    // directly.
    EXPECT_EQ(diagnosis ? std::optional(diagnosis->reason) : std::nullopt, c.reason) << c.name;
  }
}

// This predicate does not trim; describe_release_unavailable does that before calling it. Hence a
// leading blank is refused here, while the same sentence with blanks gets its prefix in the test
// above.
TEST(ReleaseUnavailableTest, OtherInstallationMessageIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(is_other_installation_message(kOtherInstallation));
  EXPECT_TRUE(is_other_installation_message("RESPOSTA DE RELEASE PERTENCE A OUTRA INSTALACAO OU BUILD"));
  EXPECT_FALSE(is_other_installation_message(" resposta de release pertence a outra instalacao ou build"));
  // One letter short, which the length check turns down.
  EXPECT_FALSE(is_other_installation_message("resposta de release pertence a outra instalacao ou buil"));
  EXPECT_FALSE(is_other_installation_message(""));
}

}  // namespace
}  // namespace norva::launcher
