// The diagnostics event: its record, the compact writer, the strict reader and
// the lighter metadata view the spool scan reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/json.h"
#include "base/json/record.h"

namespace norva::diagnostics {

// Largest JSON form of one event, and so of one spool file.
inline constexpr std::size_t kMaxEventBytes = 16384;

enum class Game { norva, tovrel };

// A value that must be present but whose content is not kept.
struct AnyJson {};

struct Event {
  uint8_t schemaVersion = 1;
  std::string eventId;
  std::string runId;
  std::string installationId;
  std::optional<std::string> expectedAccountId;
  std::string buildId;
  std::optional<Game> game;
  std::string source;
  std::string kind;
  uint64_t occurredAtMs = 0;
  // A generic tree: object members kept in byte order of their keys.
  json::Value data;
  friend bool operator==(const Event&, const Event&) = default;
};
NORVA_RECORD(Event, schemaVersion, eventId, runId, installationId, expectedAccountId, buildId, game, source, kind,
             occurredAtMs, data);
NORVA_RECORD_OMIT_EMPTY(Event, game);

struct Metadata {
  uint8_t schemaVersion = 0;
  std::string eventId;
  AnyJson runId;
  AnyJson installationId;
  std::optional<AnyJson> expectedAccountId;
  AnyJson buildId;
  std::optional<Game> game;
  AnyJson source;
  std::string kind;
  uint64_t occurredAtMs = 0;
  AnyJson data;
};
NORVA_RECORD(Metadata, schemaVersion, eventId, runId, installationId, expectedAccountId, buildId, game, source, kind,
             occurredAtMs, data);

std::string write_event_json(const Event& event);
base::Result<Event> read_event(std::string_view bytes);
base::Result<Metadata> read_event_metadata(std::string_view bytes);

// Sorts every object of a tree by key; of repeated keys the last one stays.
json::Value to_event_data(json::Value value);

}  // namespace norva::diagnostics

namespace norva::json {

template <>
struct JsonTraits<diagnostics::Game> {
  static Result<diagnostics::Game> read(const Value& value);
  static void write(std::string& out, diagnostics::Game game);
};

template <>
struct JsonTraits<diagnostics::AnyJson> {
  static Result<diagnostics::AnyJson> read(const Value&) { return diagnostics::AnyJson{}; }
  static void write(std::string& out, diagnostics::AnyJson) { out += "null"; }
};

}  // namespace norva::json
