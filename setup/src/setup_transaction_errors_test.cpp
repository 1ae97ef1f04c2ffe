/*
 * Feeds raw failure texts to describe_setup_error_in and checks which of three outcomes comes
 * back, first by the code at the end of the text, then by the localised sentence at its start. The
 * first test keeps to English and walks a table of phrases and system error numbers; the second
 * tries one message per outcome in three languages. The expected text comes from the message table
 * the code itself reads, so rewording an entry does not break these tests.
 */
#include "setup/src/setup_transaction_errors.h"

#include <gtest/gtest.h>

#include "shared/src/message_table.h"

namespace norva::setup {
namespace {

TEST(DescribeSetupError, ChoosesTheOutcomeByItsPhrases) {
#ifdef _WIN32
  // The numbers depend on the host, so each condition gets the host's own suffix. The unrelated
  // number starts with the digits of a busy code, 53 with 5 and 130 with 13, and must still end as
  // the general failure: a digit after the match rules it out.
  const std::string full = " (os error 112)", denied = " (os error 5)", sharing = " (os error 32)",
                    locked = " (os error 33)", unrelated = " (os error 53)";
#else
  const std::string full = " (os error 28)", denied = " (os error 13)", sharing = " (os error 26)",
                    locked = " (os error 16)", unrelated = " (os error 130)";
#endif
  struct Case {
    std::string raw;
    std::string code;
  };
  const Case cases[] = {
      {"Tovrel sendo usado por outro processo", "NRV-SETUP-002"},
      {"nao foi possivel trocar o launcher: There is not enough space on the disk." + full, "NRV-STO-002"},
      {"access is denied; No Space Left on device", "NRV-STO-002"},  // disk full is tested first
      {"ESPACO INSUFICIENTE", "NRV-STO-002"},
      {"não há espaço", "NRV-STO-002"},
      {"x: ACCESS IS DENIED", "NRV-SETUP-002"},
      {"Acesso negado.", "NRV-SETUP-002"},
      {"Permission denied", "NRV-SETUP-002"},
      {"nao foi possivel preparar o launcher: Zugriff verweigert" + denied, "NRV-SETUP-002"},
      {"nao foi possivel trocar o launcher: in use" + sharing, "NRV-SETUP-002"},
      {"nao foi possivel trocar o launcher: locked" + locked, "NRV-SETUP-002"},
      {"nao foi possivel verificar a pasta do Setup: unreachable" + unrelated, "NRV-SETUP-001"},
      {"destino do Setup invalido", "NRV-SETUP-001"},
      {"", "NRV-SETUP-001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const std::string text = describe_setup_error_in(c.raw, shared::Language::english);
    // Comparing only the tail leaves the sentence itself to the next test.
    EXPECT_TRUE(text.ends_with(
        "\n\n" +
        std::string(shared::message_table(shared::Language::english)[shared::MessageId::diagnostic_code_label]) + ": " +
        c.code))
        << text;
  }
}

TEST(DescribeSetupError, UsesTheEntryOfTheLanguage) {
  for (auto language : {shared::Language::portuguese, shared::Language::english, shared::Language::spanish}) {
    const auto& table = shared::message_table(language);
    EXPECT_EQ(describe_setup_error_in("Tovrel sendo usado por outro processo", language),
              std::string(table[shared::MessageId::setup_busy]) + "\n\n" +
                  std::string(table[shared::MessageId::diagnostic_code_label]) + ": NRV-SETUP-002");
    EXPECT_TRUE(describe_setup_error_in("x", language).starts_with(table[shared::MessageId::setup_failed]));
    EXPECT_TRUE(
        describe_setup_error_in("no space left", language).starts_with(table[shared::MessageId::setup_disk_full]));
  }
}

}  // namespace
}  // namespace norva::setup
