/*
 * Checks texts against byte or character rules and turns string lists into JSON arrays. Build ids
 * and adapter selectors share one byte test and differ in their length cap and allowed
 * punctuation. The control character check decodes UTF-8 instead, since a control character can
 * take two bytes.
 */
#include "launcher/src/graphics/model/graphics_text.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace norva::launcher {

namespace {

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Allowed>
bool all_bytes(std::string_view text, size_t max, Allowed allowed) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && !allowed(c)) return false;
  }
  return true;
}

// The code point starting at text[at]; none for a malformed sequence.
std::optional<char32_t> decode_one(std::string_view text, size_t& at) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  size_t length;
  char32_t code;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    uint8_t next = byte(at + k);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, values past the last code point and surrogates. E0 80 80, for example,
  // decodes to 0, below the 0x800 where three-byte forms begin.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  at += length;
  return code;
}

}  // namespace

bool is_graphics_build_id_text(std::string_view text) {
  return all_bytes(text, kMaxGraphicsBuildIdBytes, [](char c) { return c == '+' || c == '-' || c == '.' || c == '_'; });
}

bool is_adapter_selector_text(std::string_view text) {
  return all_bytes(text, kMaxAdapterSelectorBytes, [](char c) { return c == '-' || c == '.' || c == ':' || c == '_'; });
}

bool contains_control_character(std::string_view text) {
  // The loop has no step of its own: decode_one moves the position past what it read. On failure
  // it does not, and the return below ends the loop.
  for (size_t at = 0; at < text.size();) {
    auto code = decode_one(text, at);
    // The bytes C2 85 decode to 0x85 and count as a control character. Malformed UTF-8 is reported
    // the same way.
    if (!code || *code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) return true;
  }
  return false;
}

json::Value strings_to_json_array(std::span<const std::string> texts) {
  json::Array items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.emplace_back(text);
  return json::Value(std::move(items));
}

}  // namespace norva::launcher
