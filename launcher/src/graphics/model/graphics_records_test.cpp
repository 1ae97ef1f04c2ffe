/*
 * Fixes the JSON form of the graphics records: the order of their fields, which empty ones are
 * left out, which are written as null, and what a reader accepts when a field is missing. The
 * setup marker is written, compared with expected text and read back to an equal value. Other
 * cases use the array form, where a value is known only by its place, to show how many leading
 * elements a record needs.
 */
#include "launcher/src/graphics/model/graphics_records.h"

#include <gtest/gtest.h>

#include <string>

namespace norva::launcher {
namespace {

TEST(GraphicsRecords, SetupMarkerDocument) {
  GraphicsSetupMarker marker;
  marker.schemaVersion = 2;
  marker.calibrationVersion = 11;
  marker.selectedBuildId = "b1";
  marker.selectedBackend = "dx12";
  marker.selectedAaSamples = 1;
  auto text = json::to_json(marker);
  ASSERT_TRUE(text);
  // No key, bindings, pending profile or audit: those are left out; selector and kind stay as null.
  EXPECT_EQ(*text, R"({"adapterRebindPending":false,"schemaVersion":2,"calibrationVersion":11,"selectedBuildId":"b1",)"
                   R"("selectedBackend":"dx12","selectedAdapterSelector":null,"selectedAdapterKind":null,)"
                   R"("selectedAaSamples":1,"softwareRenderer":false,"selectionConfidence":0.0,"selectionState":"",)"
                   R"("selectionMode":"","diagnosticCodes":[],"applicationConfirmed":false,)"
                   R"("interruptedApplicationProfiles":[],"automaticAaRecoveryProfiles":[],"qualifiedProfiles":[]})");
  // Fields left out of the text come back as their defaults, so the value read equals the one
  // written.
  EXPECT_EQ(json::read_record<GraphicsSetupMarker>(*text), marker);

  marker.compatibilityKey = Key{1, 11, "c", "s", "e", 1023};
  marker.adapterBindings = {{"native-d3d11", "dxgi-luid-0000000000000001", "discrete", "d", "c"}};
  marker.pendingApplicationProfile = "software";
  marker.qualifiedProfiles = {{"dx12", "sel", "discrete", 4, 0.9, "00ff", true, false}};
  marker.selectionAudit = GraphicsSelectionAudit{
      1, "b1", "none", std::nullopt, {{"dx12", "k", "discrete", "c", "eligible", "selected", "not-run", {}}}};
  text = json::to_json(marker);
  ASSERT_TRUE(text);
  // compatibilityKey is declared first and selectionAudit last, so once set they open and close
  // the document. The audit's empty codes list is still written.
  EXPECT_TRUE(text->starts_with(R"({"compatibilityKey":{"schemaVersion":1,)"));
  EXPECT_NE(text->find(R"("referenceBuild":null)"), std::string::npos);
  EXPECT_TRUE(text->ends_with(R"("codes":[]}]}})"));
  EXPECT_EQ(json::read_record<GraphicsSetupMarker>(*text), marker);

  // The array form needs the 16 elements up to applicationConfirmed; null is no boolean.
  const std::string sixteen = R"([null,false,[],2,11,"b","dx12",null,null,1,false,0.5,"measured","automatic",[],true])";
  // The five fields after applicationConfirmed are defaulted and may be cut off the end. The
  // defaulted ones before it may not, as leaving one out would shift the rest.
  auto read = json::read_record<GraphicsSetupMarker>(sixteen);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->selectionConfidence, 0.5);
  // Cutting ",true]" and closing the array again leaves 15 elements, one short.
  EXPECT_FALSE(json::read_record<GraphicsSetupMarker>(sixteen.substr(0, sixteen.size() - 6) + "]"));
  EXPECT_FALSE(json::read_record<GraphicsSetupMarker>(R"({"schemaVersion":2,"adapterRebindPending":null})"));
}

TEST(GraphicsRecords, SavedChoiceAndEvidence) {
  SavedChoice choice{1, 11, "b", std::nullopt, "gl", "s", "integrated", "f", "c", "calibration"};
  auto text = json::to_json(choice);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"schemaVersion":1,"calibrationVersion":11,"buildId":"b","compatibilityKey":null,"backend":"gl",)"
                   R"("adapterSelector":"s","adapterKind":"integrated","adapterFingerprint":"f","contextKey":"c",)"
                   R"("origin":"calibration"})");
  // The fourth element may be null but must be there.
  EXPECT_TRUE(json::read_record<SavedChoice>(R"([1,11,"b",null,"gl","s","k","f","c","o"])"));
  EXPECT_FALSE(json::read_record<SavedChoice>(R"([1,11,"b"])"));

  auto evidence = json::read_record<GraphicsCalibratedProfileEvidence>(
      R"({"backend":"dx12","adapterSelector":"s","adapterKind":"cpu","antialiasingSamples":2,"confidence":1,)"
      R"("adapterFingerprint":"f"})");
  ASSERT_TRUE(evidence);
  EXPECT_FALSE(evidence->userSelectable || evidence->baseline1xEligible);
  // A default stands in for an absent flag, not for one given as null.
  EXPECT_FALSE(json::read_record<GraphicsCalibratedProfileEvidence>(
      R"({"backend":"dx12","adapterSelector":"s","adapterKind":"cpu","antialiasingSamples":2,"confidence":1,)"
      R"("adapterFingerprint":"f","userSelectable":null})"));
  // 65536 is one more than the 16-bit backendMask can hold; it is refused, not wrapped to 0.
  EXPECT_FALSE(json::read_record<Key>(R"([1,11,"c","s","e",65536])"));
  EXPECT_FALSE(json::read_record<SavedBinding>(R"(["a","b","c","d"])"));
  EXPECT_FALSE(json::read_record<GraphicsFunctionalProfile>(R"([1,"b","dx12","s",null])"));
}

}  // namespace
}  // namespace norva::launcher
