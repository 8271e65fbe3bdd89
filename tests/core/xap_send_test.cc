/*
 * Checks outgoing xAP messages: how a target UID is formed from the node's UID, the queue that
 * holds messages until sending is marked ready, its size limit, and the item list encoding. The
 * fixture routes every sent message into sent_, and TearDown clears the queue and readiness so
 * nothing carries over to the next test.
 */
#include "core/xap_send.h"

#include <gtest/gtest.h>

#include "core/node.h"

namespace tessamon {
namespace {

class XapSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNodeUid("FF.0067:00");
    SetXapTransport([this](const OutgoingXap& message) { sent_.push_back(message); });
  }
  void TearDown() override {
    ResetXapSend();
    SetXapReady(false);
  }
  std::vector<OutgoingXap> sent_;
};

TEST_F(XapSendTest, ResolvesTheUid) {
  // An empty suffix keeps the node UID, two characters replace the part after the colon, a longer
  // suffix is used whole, and with no node UID the suffix stands alone.
  EXPECT_EQ(ResolveUid("", "FF.0067:00"), "FF.0067:00");
  EXPECT_EQ(ResolveUid("01", "FF.0067:00"), "FF.0067:01");
  EXPECT_EQ(ResolveUid("0102", "FF.0067:00"), "0102");
  EXPECT_EQ(ResolveUid("AB", ""), "AB");
}

TEST_F(XapSendTest, HeldBackUntilReadyThenSentInOrderBeforeTheNextMessage) {
  SetXapReady(false);
  SendXap("", "a.class", "a", XapItems({{"k", "1"}}));
  SendXap("t", "b.class", "b", "", "sub", "07", "tsub");
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(PendingXapCount(), 2u);

  SetXapReady(true);
  SendXap("", "c.class", "c", "");
  // By the end of this send the two held messages have gone out, in queue order, ahead of the new
  // one.
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].msg_class, "a.class");
  EXPECT_EQ(sent_[0].data, std::string("k\x01") + "1");
  EXPECT_EQ(sent_[1].msg_class, "b.class");
  EXPECT_EQ(sent_[1].uid, "FF.0067:07");  // resolved when it was queued
  EXPECT_EQ(sent_[1].sub_address, "sub");
  EXPECT_EQ(sent_[1].target_sub_address, "tsub");
  EXPECT_EQ(sent_[2].msg_class, "c.class");
  EXPECT_EQ(PendingXapCount(), 0u);
}

TEST_F(XapSendTest, QueueIsBoundedOldestGoFirst) {
  SetXapReady(false);
  for (size_t i = 0; i < kPreStartQueueLimit + 5; ++i) SendXap("", "n" + std::to_string(i), "s", "");
  EXPECT_EQ(PendingXapCount(), kPreStartQueueLimit);
  SetXapReady(true);
  SendXap("", "last", "s", "");
  ASSERT_EQ(sent_.size(), kPreStartQueueLimit + 1);
  // Five over the limit drops n0 to n4, so the oldest message sent is n5.
  EXPECT_EQ(sent_.front().msg_class, "n5");
  EXPECT_EQ(sent_.back().msg_class, "last");
}

TEST_F(XapSendTest, ItemListForm) {
  std::string items;
  AppendXapItem(items, "a", "1");
  AppendXapItem(items, "b", "");
  // Each key is followed by \x01 and its value, entries are joined by a NUL, and an empty value
  // still keeps its \x01.
  EXPECT_EQ(items, std::string("a\x01") + "1" + '\0' + "b\x01");
}

}  // namespace
}  // namespace tessamon
