/*
 * Checks failure diagnosis from the rule table up to the finished JSON. The first tests pin the
 * embedded table and what the parser refuses; the next ones pin how text is shortened, lowered and
 * cut into segments. The classification cases then run whole error texts through the embedded
 * table, so a change to its rules or their order can fail them even when the code is untouched.
 */
#include "launcher/src/failure/failure_classification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norva::launcher {
namespace {

// The sizes are asserted, not just expected, because the checks below index entry 2 and entry 18
// and would read out of bounds in a shorter table.
TEST(FailureTableTest, EmbeddedTableParses) {
  const FailureRuleTable* table = load_failure_table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table, load_failure_table());  // parsed once, kept
  ASSERT_EQ(table->storage_operations.size(), 15u);
  ASSERT_EQ(table->rules.size(), 38u);
  EXPECT_EQ(table->storage_operations[2].operation, "nao foi possivel criar a area de auto-update");
  EXPECT_EQ(table->rules.front().reason, "release-unavailable-cache-binding");
  EXPECT_EQ(table->rules[18].prefixes.size(), 10u);
  EXPECT_EQ(table->rules.back().prefixes, std::vector<std::string>{"nrv-upd-004"});
  // Prefixes must be lower case, or the lowered text could never match them.
  for (const FailureRule& rule : table->rules) {
    for (const std::string& prefix : rule.prefixes) {
      for (char c : prefix) EXPECT_FALSE(c >= 'A' && c <= 'Z') << prefix;
    }
  }
}

// One bad member rejects the entire table: there is no partial result with the readable rules
// kept. Both top-level lists are required, though either may be empty.
TEST(FailureTableTest, UnreadableTablesAreRefusedWhole) {
  // The smallest valid operation and rule; leaving out one of their members is enough to make a
  // table unreadable.
  const std::string kOp = R"({"operation":"a","checkpoint":"b"})";
  const std::string kRule = R"({"reason":"r","code":"c","checkpoint":"k","prefixes":["p"]})";
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {"minimal", R"({"storage_operations":[)" + kOp + R"(],"rules":[)" + kRule + "]}", true},
      {"explanations and other members are skipped",
       R"({"schemaVersion":1,"x":0,"storage_operations":[],"rules":[{"reason":"r","code":"c","checkpoint":"k",)"
       R"("prefixes":[],"pt":"explicacao","es":"explicacion"}]})",
       true},
      {"no rules", R"({"storage_operations":[]})", false},
      {"no storage operations", R"({"rules":[]})", false},
      {"a rule without code", R"({"storage_operations":[],"rules":[{"reason":"r","checkpoint":"k","prefixes":[]}]})",
       false},
      {"an operation without checkpoint", R"({"storage_operations":[{"operation":"a"}],"rules":[]})", false},
      {"trailing characters", R"({"storage_operations":[],"rules":[]} x)", false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_failure_table(c.text).has_value(), c.readable) << c.name;
}

TEST(FailureSegmentsTest, CutsAtLineBreaksParenthesesColonBlankAndSemicolonBlank) {
  using Segments = std::vector<std::string_view>;
  // The opening parenthesis ends "a: b; c ", which splits into a, b and c. The closing one ends d,
  // then the gaps before \r and before \n each give an empty segment. The colon in e:f has no
  // blank after it and does not cut.
  EXPECT_EQ(split_failure_segments("a: b; c (d)\r\ne:f"), (Segments{"a", "b", "c", "d", "", "", "e:f"}));
  EXPECT_EQ(split_failure_segments("  a :b;c "), (Segments{"a :b;c"}));  // no blank after either
  // A separator at the very end still leaves an empty remainder, which is kept as a segment.
  EXPECT_EQ(split_failure_segments("a: "), (Segments{"a", ""}));
  EXPECT_EQ(split_failure_segments(""), (Segments{""}));
  EXPECT_EQ(split_failure_segments("\xE2\x80\x83x\xC2\xA0"), (Segments{"x"}));  // Unicode blanks trimmed

  std::string many;
  // Uncapped, this text would give 301 segments: 300 times x and the empty remainder. The scan
  // stops at 256.
  for (int k = 0; k < 300; ++k) many += "x; ";
  EXPECT_EQ(split_failure_segments(many).size(), kMaxFailureSegments);
}

TEST(FailureSegmentsTest, PreparedTextKeepsTheFirst16384CodePointsAndLowersOnlyAscii) {
  EXPECT_EQ(prepare_failure_text("AbC \xC3\x89"), "abc \xC3\x89");  // É stays
  std::string text;
  for (int k = 0; k < 20000; ++k) text += "\xC3\xA9";  // é, two bytes each
  // The limit counts code points, so 16384 characters of two bytes each leave 32768 bytes, and the
  // cut does not split a character.
  EXPECT_EQ(prepare_failure_text(text).size(), 2 * kMaxFailureTextChars);
}

// An empty `expected` means that the text must get no diagnosis.
struct ClassifyCase {
  const char* name;
  std::string text;
  std::optional<FailureDiagnosis> expected;
};

std::optional<FailureDiagnosis> diagnosis(const char* code, const char* reason, const char* checkpoint) {
  return FailureDiagnosis{code, reason, checkpoint};
}

// `count` characters of two bytes each, then `tail`.
std::string after_wide_chars(std::size_t count, std::string_view tail) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += "\xC3\xA9";
  out += tail;
  return out;
}

// Puts `tail` in segment number `count` + 1, behind `count` segments that match no rule.
std::string after_segments(std::size_t count, std::string_view tail) {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) out += "x; ";
  out += tail;
  return out;
}

// Each text goes through preparation, segmentation and rule lookup together. In the storage cases
// the checkpoint comes from the operation named in the text: the matching segment itself for
// update-storage-failed, the segment after the label for the other storage reasons. If that
// segment is missing or not in the table, the checkpoint stays update-storage.
TEST(FailureClassificationTest, Rules) {
  // The leading colon and blank cut the phrase off from the filler, so it can match as a segment
  // of its own. Behind 16384 - 24 = 16360 filler characters it just fits; one more filler
  // character pushes its last letter past the limit, and the shortened phrase no longer matches.
  const std::string kIdle = ": download sem progresso";  // 24 characters
  const auto disk_full_write = diagnosis("NRV-UPD-004", "update-disk-full", "update-download-write");
  // Shared by several cases that reach the same rule by different routes: colon form, upper case,
  // table order, and the last position inside each limit.
  const auto idle = diagnosis("NRV-NET-001", "download-idle-timeout", "download");
  const ClassifyCase cases[] = {
      {"labelled disk full names the operation",
       "Atualizacao sem espaco: nao foi possivel salvar download: There is not enough space on the disk. (os error "
       "112)",
       disk_full_write},
      {"unlabelled storage failure names its own operation",
       "nao foi possivel salvar download: Access is denied. (os error 5)",
       diagnosis("NRV-UPD-004", "update-storage-failed", "update-download-write")},
      {"an operation without a rule of its own", "nao foi possivel aplicar permissoes: Access is denied. (os error 5)",
       std::nullopt},
      {"the same operation under a label",
       "atualizacao sem espaco: nao foi possivel aplicar permissoes: disk full (os error 112)",
       diagnosis("NRV-UPD-004", "update-disk-full", "update-file-permissions")},
      {"busy label before the activation",
       "falha: atualizacao arquivo em uso: nao foi possivel ativar diretorio versionado: in use (os error 32)",
       diagnosis("NRV-UPD-004", "update-file-busy", "update-activate")},
      {"an unknown operation after the label keeps the generic checkpoint",
       "atualizacao acesso a arquivo negado: nao foi possivel criar lixo: negado",
       diagnosis("NRV-UPD-004", "update-access-denied", "update-storage")},
      {"label as the last segment", "falhou: atualizacao sem espaco",
       diagnosis("NRV-UPD-004", "update-disk-full", "update-storage")},
      {"label in colon form", "atualizacao sem espaco:disco",
       diagnosis("NRV-UPD-004", "update-disk-full", "update-storage")},
      {"colon form with a number", "download sem progresso:30", idle},
      {"a blank after the prefix is no match", "download sem progresso ha 30 s", std::nullopt},
      {"the table's order, not the text's", "download da atualizacao falhou: download sem progresso", idle},
      {"inside parentheses", "run (control plane nao respondeu)",
       diagnosis("NRV-NET-001", "release-transport-failed", "release-request")},
      {"after a semicolon and blank", "cache de release expirou; conexao ao control plane e obrigatoria",
       diagnosis("NRV-NET-001", "offline-cache-expired", "offline-policy")},
      {"upper-case ASCII matches", "DOWNLOAD SEM PROGRESSO", idle},
      {"repair step with a graphics code", "reparo etapa preparar graficos: NRV-GFX-008 modo lento", std::nullopt},
      {"repair step without one", "reparo etapa preparar graficos: falhou",
       diagnosis("NRV-UPD-004", "repair-graphics-setup-unclassified", "repair-graphics-setup")},
      {"a graphics code leaves non-repair rules alone", "download sem progresso: nrv-gfx-001", idle},
      {"the reinstall code", "NRV-UPD-004: reinstalacao falhou", diagnosis("NRV-UPD-004", "repair-failed", "repair")},
      {"the phrase ends at character 16384", after_wide_chars(kMaxFailureTextChars - kIdle.size(), kIdle), idle},
      {"the phrase crosses character 16384", after_wide_chars(kMaxFailureTextChars - kIdle.size() + 1, kIdle),
       std::nullopt},
      {"the phrase is segment 256", after_segments(kMaxFailureSegments - 1, "download sem progresso"), idle},
      {"the phrase is segment 257", after_segments(kMaxFailureSegments, "download sem progresso"), std::nullopt},
      {"nothing known", "algo deu errado", std::nullopt},
  };
  // The case name is printed on failure, since one loop covers the whole table.
  for (const ClassifyCase& c : cases) EXPECT_EQ(classify_failure_text(c.text), c.expected) << c.name;
}

// Compares the full text, so the order of the members is pinned as well as their values; `codes`
// is an array although it holds a single code.
TEST(FailureClassificationTest, DiagnosisIsAGenericObjectInKeyOrder) {
  std::string out;
  json::write_value(out, diagnosis_value({"NRV-UPD-004", "update-disk-full", "update-download-write"}));
  EXPECT_EQ(out,
            R"({"codes":["NRV-UPD-004"],"failure":{"checkpoint":"update-download-write","reason":"update-disk-full",)"
            R"("stage":"update"},"outcome":"update-failed"})");
}

}  // namespace
}  // namespace norva::launcher
