/*
 * Keeps header fields in one vector in the order they were added and finds them by a linear scan
 * that ignores ASCII case. Duplicates are allowed: add appends without looking, while set removes
 * every match first. The list itself checks no name or value; the valid_ functions are separate
 * and must be called by whoever needs the guarantee.
 */
#include "base/http/http_headers.h"

#include <algorithm>
#include <cstring>

namespace norva::http {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string_view trim_header_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // With blanks only there is no first position, and substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Headers::Headers(std::initializer_list<Header> headers) : entries_(headers) {}

void Headers::set(std::string name, std::string value) {
  // The name is still needed for comparing here, so it is moved only afterwards. The new field
  // goes to the end of the list.
  remove(name);
  add(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { entries_.push_back({std::move(name), std::move(value)}); }

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Header& h) { return header_name_equals(h.name, name); });
}

// The view points into the stored value, so changing the list can leave it dangling.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& h : entries_) {
    if (header_name_equals(h.name, name)) out.emplace_back(h.value);
  }
  return out;
}

bool valid_header_name(std::string_view name) {
  static constexpr const char* kTokenPunctuation = "!#$%&'*+-.^_`|~";
  // strchr also matches the terminating NUL, hence the separate test for it.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c != '\0' && std::strchr(kTokenPunctuation, c) != nullptr);
  });
}

bool valid_header_value(std::string_view value) {
  // The length 3 keeps the NUL in the set; from the bare literal the view would stop before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace norva::http
