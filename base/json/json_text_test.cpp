/*
 * Checks that absent and empty text give different JSON values.
 */
#include "base/json/json_text.h"

#include <gtest/gtest.h>

namespace norva::json {
namespace {

TEST(JsonText, OptionalTextValue) {
  EXPECT_TRUE(optional_text_json_value(std::nullopt).is_null());
  // Asserted because the next line dereferences this pointer, which is null for other kinds.
  ASSERT_NE(optional_text_json_value("").if_string(), nullptr);
  EXPECT_EQ(*optional_text_json_value("").if_string(), "");
  EXPECT_EQ(*optional_text_json_value("boot-confirmed").if_string(), "boot-confirmed");
}

}  // namespace
}  // namespace norva::json
