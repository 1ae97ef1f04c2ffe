// libFuzzer target for the strict JSON reader and the record layer: every file
// the launcher reads may have been written by another program. Beyond "no
// crash, no sanitizer report" it checks that whatever reads also writes back
// to text that reads again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/json/record.h"

namespace fuzz {

struct Entry {
  std::string name;
  std::optional<uint32_t> count;
  std::vector<int8_t> small;
};
NORVA_RECORD(Entry, name, count, small);
NORVA_RECORD_DEFAULTED(Entry, small);

struct Strict {
  uint64_t id = 0;
  int32_t delta = 0;
  std::optional<double> ratio;
  bool flag = false;
  std::vector<Entry> entries;
  std::map<std::string, int64_t> counters;
  std::optional<norva::json::Value> data;
};
NORVA_RECORD(Strict, id, delta, ratio, flag, entries, counters, data);
NORVA_RECORD_DEFAULTED(Strict, entries, counters);
NORVA_RECORD_OMIT_EMPTY(Strict, ratio, data, counters);

// Reaches the field readers with most inputs that are objects at all.
struct Lenient {
  std::optional<std::string> name;
  std::optional<uint16_t> port;
  std::optional<std::vector<Strict>> nested;
  std::optional<std::map<std::string, Entry>> named;
};
NORVA_RECORD(Lenient, name, port, nested, named);
NORVA_RECORD_SKIP_UNKNOWN(Lenient);

}  // namespace fuzz

namespace {

namespace json = norva::json;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check_record(std::string_view input) {
  auto record = json::read_record<T>(input);
  if (!record) {
    check(!record.error().to_string().empty());
    return;
  }
  auto text = json::to_json(*record);
  check(text.has_value());
  auto again = json::read_record<T>(*text);
  check(again.has_value());
  auto rewritten = json::to_json(*again);
  check(rewritten.has_value() && *rewritten == *text);
}

void check_value(std::string_view input) {
  auto value = json::parse(input);
  if (!value) return;
  std::string text;
  json::write_value(text, *value);
  auto again = json::parse(text);
  check(again.has_value());
  check(*again == *value);
  auto generic = json::to_generic(*value);
  if (!generic) return;
  std::string sorted;
  json::write_value(sorted, *generic);
  auto reread = json::parse_generic(sorted);
  check(reread.has_value());
  check(*reread == *generic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_value(input);
  check_record<fuzz::Strict>(input);
  check_record<fuzz::Lenient>(input);
  return 0;
}
