/*
 * Checks the message tables from two sides, their shape and their placement. The first test walks
 * each language table and holds the entries to the layout of two paragraphs; the second goes
 * through message_table() and MessageId and compares whole strings, which catches a well-formed
 * text in the wrong slot or language.
 */
#include "shared/src/message_table.h"

#include <gtest/gtest.h>

namespace norva::shared {
namespace {

TEST(MessageTableTest, EveryMessageHasTwoParagraphs) {
  for (const MessageTable& table : kMessageTables) {
    // Entry 0 must stay on one line and has no paragraphs, so the loop below starts at 1.
    EXPECT_EQ(table[MessageId::diagnostic_code_label].find('\n'), std::string_view::npos);
    for (size_t k = 1; k < kMessageCount; ++k) {
      const std::string_view text = table.texts[k];
      const size_t blank = text.find("\n\n");
      // Fatal on purpose: with npos, blank + 2 would wrap around to 1 and the checks below would
      // mean nothing.
      ASSERT_NE(blank, std::string_view::npos) << text;
      EXPECT_GT(blank, 0u) << text;
      EXPECT_LT(blank + 2, text.size()) << text;
      // Searching from just past the blank line rejects a third paragraph, a trailing newline and
      // a run of three newlines alike.
      EXPECT_EQ(text.find('\n', blank + 2), std::string_view::npos) << text;
    }
  }
}

// Entries picked across the table, so a shifted entry or a swapped language shows.
TEST(MessageTableTest, EntriesSitUnderTheirNamesAndLanguages) {
  // The Portuguese and Spanish labels are identical, so they cannot reveal a swap of those two
  // tables; the longer messages below do.
  EXPECT_EQ(message_table(Language::portuguese)[MessageId::diagnostic_code_label], "Código de diagnóstico");
  EXPECT_EQ(message_table(Language::english)[MessageId::diagnostic_code_label], "Diagnostic code");
  EXPECT_EQ(message_table(Language::spanish)[MessageId::diagnostic_code_label], "Código de diagnóstico");
  EXPECT_EQ(message_table(Language::english)[MessageId::clock_mismatch],
            "The update could not be validated because the date and time do not match.\n\nTurn on automatic date, "
            "time, and time zone, select Sync now, then try again.");
  EXPECT_EQ(message_table(Language::portuguese)[MessageId::update_file_busy],
            "Um arquivo necessário para atualizar o Tovrel está em uso.\n\nFeche o Tovrel, aguarde alguns segundos "
            "e tente novamente. Se continuar, envie este código ao suporte.");
  EXPECT_EQ(message_table(Language::spanish)[MessageId::open_failed],
            "No se pudo abrir Tovrel.\n\nInténtalo de nuevo en unos instantes.");
  EXPECT_EQ(message_table(Language::english)[MessageId::setup_failed],
            "The operation could not be completed right now.\n\nTry again in a few moments. Your data was preserved.");
}

}  // namespace
}  // namespace norva::shared
