// An ordered list of HTTP header fields. Names compare without regard to
// ASCII case, as HTTP defines them; values are kept as received.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::http {

struct Header {
  std::string name;
  std::string value;
};

class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers);

  // Replaces every field of that name with one field.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Header>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Header> entries_;
};

bool header_name_equals(std::string_view a, std::string_view b);

// For reading a received value: whether it holds only visible ASCII, spaces
// and tabs, and the text without the spaces and tabs at both ends.
bool is_plain_header_value(std::string_view value);
std::string_view trim_header_blanks(std::string_view text);

// A field name is an RFC 9110 token; a value holds no CR, LF or NUL, so
// neither can split a request.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace norva::http
