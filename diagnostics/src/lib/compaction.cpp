/*
 * Chooses which optional parts of an event can go and returns a copy without them. Three
 * predicates recognise an event by its source, kind and the shape of its data, and each is paired
 * with its own removal. Lookups go through helpers that accept null, so data of an unexpected
 * shape simply matches no rule.
 */
#include "diagnostics/src/lib/compaction.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace norva::diagnostics {
namespace {

// Null, a value that is not an object and an absent key all give null, so lookups can be nested
// without checks in between.
const json::Value* member(const json::Value* value, std::string_view key) {
  if (value == nullptr) return nullptr;
  const json::Object* object = value->if_object();
  return object == nullptr ? nullptr : object->find(key);
}

json::Value* member(json::Value* value, std::string_view key) {
  if (value == nullptr) return nullptr;
  json::Object* object = value->if_object();
  return object == nullptr ? nullptr : object->find(key);
}

bool is_object(const json::Value* value) { return value != nullptr && value->if_object() != nullptr; }

bool is_string(const json::Value* value, std::string_view text) {
  const std::string* s = value == nullptr ? nullptr : value->if_string();
  return s != nullptr && *s == text;
}

// Does nothing when the value is null, is not an object or lacks the key.
void remove_member(json::Value* value, std::string_view key) {
  json::Object* object = value == nullptr ? nullptr : value->if_object();
  if (object == nullptr) return;
  std::erase_if(object->members(), [key](const json::Member& m) { return m.key == key; });
}

// Shared by the detection and the removal, which must look at the same attempts: a key known only
// to the detection would yield a copy that still holds its details.
constexpr std::array<std::string_view, 2> kAttemptKeys = {"worst", "slowestAttempt"};

// Matches the data that record_client_exit builds. "failure" must be an object because its stage
// is part of the test.
bool launcher_process_exit(const Event& event) {
  const json::Value* failure = member(&event.data, "failure");
  return event.source == "launcher" && event.kind == "runtime-error" &&
         is_string(member(&event.data, "outcome"), "process-exit") && is_object(failure) &&
         is_string(member(failure, "stage"), "runtime-supervision");
}

bool native_auth_failure(const Event& event) {
  const json::Value* outcome = member(&event.data, "outcome");
  const std::string* text = outcome == nullptr ? nullptr : outcome->if_string();
  return event.source == "native" && (event.kind == "session" || event.kind == "runtime-error") && text != nullptr &&
         text->starts_with("auth-") && is_object(member(&event.data, "authNetwork"));
}

// "incidentContext" counts by its presence, whatever its value.
bool native_detailed_performance(const Event& event) {
  const json::Value* responsiveness = member(&event.data, "responsiveness");
  return event.source == "native" && event.kind == "performance" && is_object(responsiveness) &&
         (member(responsiveness, "incidentContext") != nullptr || has_responsiveness_detail(*responsiveness));
}

// Only the named details go: the attempts, "loopWork" and "composeWork" keep their other members.
void strip_responsiveness(json::Value& data) {
  json::Value* responsiveness = member(&data, "responsiveness");
  remove_member(responsiveness, "incidentContext");
  for (std::string_view key : kAttemptKeys) {
    json::Value* attempt = member(responsiveness, key);
    if (!is_object(attempt)) continue;
    remove_member(member(attempt, "loopWork"), "pointerWork");
    remove_member(member(attempt, "composeWork"), "preparation");
  }
}

}  // namespace

// One detail in either attempt is enough. {"worst":{"loopWork":{"pointerWork":1}}} gives true,
// while {"worst":{"loopWork":5}} gives false because there is no object to hold the detail.
bool has_responsiveness_detail(const json::Value& responsiveness) {
  for (std::string_view key : kAttemptKeys) {
    const json::Value* attempt = member(&responsiveness, key);
    if (!is_object(attempt) || attempt->if_object()->empty()) continue;
    const json::Value* loop_work = member(attempt, "loopWork");
    const json::Value* compose_work = member(attempt, "composeWork");
    if ((is_object(loop_work) && member(loop_work, "pointerWork") != nullptr) ||
        (is_object(compose_work) && member(compose_work, "preparation") != nullptr)) {
      return true;
    }
  }
  return false;
}

// The rules exclude each other by source and kind, so their order does not matter. A compacted
// copy no longer holds what its rule looks for, so compacting it again returns nothing. The event
// id stays the same.
std::optional<Event> compact_event(const Event& event) {
  if (launcher_process_exit(event)) {
    Event copy = event;
    remove_member(&copy.data, "failure");
    return copy;
  }
  if (native_auth_failure(event)) {
    Event copy = event;
    remove_member(&copy.data, "authNetwork");
    return copy;
  }
  if (native_detailed_performance(event)) {
    Event copy = event;
    strip_responsiveness(copy.data);
    return copy;
  }
  return std::nullopt;
}

}  // namespace norva::diagnostics
