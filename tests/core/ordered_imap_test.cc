#include "core/ordered_imap.h"

#include <gtest/gtest.h>

namespace tessamon {
namespace {

// Small maps are searched in place, larger ones through the index: both must behave alike.
class OrderedIMapTest : public ::testing::TestWithParam<int> {};

TEST_P(OrderedIMapTest, CaseInsensitiveKeysInInsertionOrder) {
  const int count = GetParam();
  OrderedIMap<int> map;
  for (int i = 0; i < count; ++i) EXPECT_TRUE(map.Add("Key" + std::to_string(i), i));
  EXPECT_FALSE(map.Add("KEY0", 99));  // present: nothing changes
  ASSERT_NE(map.Find("kEy0"), nullptr);
  EXPECT_EQ(*map.Find("kEy0"), 0);
  EXPECT_EQ(map.Keys().front(), "Key0");  // the first spelling stays

  map.Set("key1", 11);  // in place
  map.Set("New", 7);    // at the end
  EXPECT_EQ(*map.Find("KEY1"), 11);
  EXPECT_EQ(map.Keys()[1], "Key1");
  EXPECT_EQ(map.Keys().back(), "New");

  EXPECT_TRUE(map.Remove("KEY0"));
  EXPECT_FALSE(map.Remove("key0"));
  EXPECT_EQ(map.Find("key0"), nullptr);
  EXPECT_EQ(map.Keys().front(), "Key1");
  EXPECT_EQ(*map.Find("new"), 7);  // later entries are still found after the move
  EXPECT_EQ(*map.Find("Key" + std::to_string(count - 1)), count - 1);
  EXPECT_EQ(map.Size(), static_cast<size_t>(count));
}

INSTANTIATE_TEST_SUITE_P(SmallAndIndexed, OrderedIMapTest, ::testing::Values(3, 40));

}  // namespace
}  // namespace tessamon
