// The desktop pipe protocol: messages, frames, reply rules, the host's exchange.
#include "console/desktop_pipe.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/runtime.h"

namespace tir {
namespace {

using desktop::Capture;
using desktop::Input;
using desktop::Reply;
using desktop::Request;

// A connected pair of pipes on a single-threaded runtime; `run` drives one coroutine to its end.
class PipePair : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = LocalPipe::pair(rt_->executor());
    ASSERT_TRUE(p);
    a_ = std::move(p->first);
    b_ = std::move(p->second);
  }
  template <class T>
  T run(Task<T> t) {
    return rt_->block_on(std::move(t));
  }
  // Writes raw bytes on `b_`, then closes it when asked.
  void send_raw(const std::string& bytes, bool close_after) {
    auto data = std::vector<unsigned char>(bytes.begin(), bytes.end());
    ASSERT_TRUE(run(b_.write_all(data)));
    if (close_after) b_.close();
  }
  static std::string le32(std::uint32_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
    return s;
  }
  static std::string frame(const std::string& body) { return le32(static_cast<std::uint32_t>(body.size())) + body; }

  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
  LocalPipe a_, b_;
};

TEST(DesktopMessages, WrittenCompactInProtocolOrderAndReadBackToTheSameBytes) {
  struct Row {
    Request request;
    std::string text;
  };
  const std::vector<Row> rows = {
      {Capture{}, R"({"operation":"Capture"})"},
      {Input{7, nlohmann::json{{"type", "click"}, {"x", 0.5}, {"button", "left"}}},
       R"({"operation":"Input","generation":7,"action":{"button":"left","type":"click","x":0.5}})"},
      {Input{18446744073709551615ull, nullptr},
       R"({"operation":"Input","generation":18446744073709551615,"action":null})"},
      {Input{1, nlohmann::json::array({1, "가", nlohmann::json{{"a", {1, 2}}}})},
       R"({"operation":"Input","generation":1,"action":[1,"가",{"a":[1,2]}]})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(desktop_request_to_json(row.request), row.text);
    auto back = desktop_request_from_json(row.text);
    ASSERT_TRUE(back) << back.error().full_text();
    EXPECT_EQ(*back, row.request);
    EXPECT_EQ(desktop_request_to_json(*back), row.text);
  }
  EXPECT_EQ(desktop_reply_to_json(Reply{2, 2, 1, 4}), R"({"width":2,"height":2,"generation":1,"pixels":4})");
}

TEST(DesktopMessages, ReadersTakeAnyKeyOrder) {
  auto input = desktop_request_from_json(R"({"action":{"type":"up"},"generation":3,"operation":"Input"})");
  ASSERT_TRUE(input);
  EXPECT_EQ(*input, Request(Input{3, nlohmann::json{{"type", "up"}}}));
  auto reply = desktop_reply_from_json(R"({"pixels":0,"generation":9,"height":4,"width":3})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (Reply{3, 4, 9, 0}));
}

TEST(DesktopMessages, BadRequestsAreRefusedWithoutQuotingThem) {
  // Every case carries the marker "zq" where it can, so an echo of the input would show.
  const std::vector<std::string> bad = {
      "",
      "zq",
      "[]",
      R"({})",
      R"({"operation":"zq"})",
      R"({"operation":"capture"})",
      R"({"operation":"Capture","zq":1})",
      R"({"operation":"Capture","generation":1})",
      R"({"operation":"Capture"} )" "x",
      R"({"operation":"Capture"}{"operation":"Capture"})",
      R"({"operation":"Capture","operation":"Capture"})",
      R"({"operation":7})",
      R"({"operation":"Input","generation":1})",
      R"({"operation":"Input","action":1})",
      R"({"operation":"Input","generation":-1,"action":1})",
      R"({"operation":"Input","generation":1.0,"action":1})",
      R"({"operation":"Input","generation":"1","action":1})",
      R"({"operation":"Input","generation":18446744073709551616,"action":1})",
      R"({"operation":"Input","generation":1,"action":1,"zq":2})",
      R"({"operation":"Input","generation":1,"generation":1,"action":1})",
      R"({"operation":"Input","generation":1,"action":{"zq":1,"zq":2}})",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    auto r = desktop_request_from_json(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text().find("zq"), std::string::npos);
  }
}

TEST(DesktopMessages, BadRepliesAreRefused) {
  const std::vector<std::string> bad = {
      R"({"width":2,"height":2,"generation":1})",
      R"({"width":2,"height":2,"generation":1,"pixels":0,"zq":0})",
      R"({"width":2,"width":2,"height":2,"generation":1,"pixels":0})",
      R"({"width":4294967296,"height":2,"generation":1,"pixels":0})",
      R"({"width":2,"height":2,"generation":1,"pixels":4294967296})",
      R"({"width":-2,"height":2,"generation":1,"pixels":0})",
      R"({"width":2.0,"height":2,"generation":1,"pixels":0})",
      R"({"width":2,"height":2,"generation":1,"pixels":"0"})",
      R"({"width":2,"height":2,"generation":1,"pixels":{}})",
      R"([2,2,1,0])",
  };
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(desktop_reply_from_json(text));
  }
}

TEST(DesktopReplyRules, ServiceAndHostRefuseTheSameReplies) {
  struct Row {
    Reply reply;
    bool ok;
  };
  const std::vector<Row> rows = {
      {{2, 2, 1, 0}, true},         {{2, 2, 1, 4}, true},          {{1920, 1080, 1, 2073600}, true},
      {{2, 2, 1, 3}, false},        {{1921, 2, 1, 0}, false},      {{2, 1081, 1, 0}, false},
      {{2, 2, 0, 0}, false},        {{1, 2, 1, 0}, false},         {{2, 1, 1, 0}, false},
      {{1920, 1080, 1, 2073599}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(desktop_reply_to_json(row.reply));
    EXPECT_EQ(check_reply_at_service(row.reply).has_value(), row.ok);
    EXPECT_EQ(check_reply_at_host(row.reply).has_value(), row.ok);
  }
}

TEST(DesktopReplyRules, HostNamesTheSizeBeforeThePixelCount) {
  const auto size = check_reply_at_host(Reply{2, 2, 0, 3});
  ASSERT_FALSE(size);
  EXPECT_NE(size.error().text().find("generation not 0"), std::string::npos);
  const auto pixels = check_reply_at_host(Reply{2, 2, 1, 3});
  ASSERT_FALSE(pixels);
  EXPECT_NE(pixels.error().text().find("pixels 0 or width"), std::string::npos);
}

TEST_F(PipePair, FrameLengthsOutsideTheRangeAreRefusedBeforeReadingTheBody) {
  for (std::uint32_t n : {0u, 2049u, 0xFFFFFFFFu}) {
    SetUp();
    SCOPED_TRACE(n);
    send_raw(le32(n), false);
    auto r = run(desktop_read_request(a_));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kBadDesktopMessageText);
  }
}

TEST_F(PipePair, FramesOfOneAnd2048BytesAreTakenAsLengths) {
  send_raw(frame("1"), false);
  auto one = run(desktop_read_request(a_));
  ASSERT_FALSE(one);  // a number is not a request, but the length was accepted
  EXPECT_NE(one.error().text(), kBadDesktopMessageText);

  // {"operation":"Input","generation":1,"action":"xxx…"} of exactly 2048 bytes.
  const std::string head = R"({"operation":"Input","generation":1,"action":")";
  const std::string body = head + std::string(2048 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), 2048u);
  send_raw(frame(body), false);
  auto full = run(desktop_read_request(a_));
  ASSERT_TRUE(full) << full.error().full_text();
}

TEST_F(PipePair, APipeEndingInsideOrBeforeAFrameIsEarlyEof) {
  const std::vector<std::string> cuts = {"", le32(23).substr(0, 2), le32(23), le32(23) + R"({"operation":)"};
  for (const auto& cut : cuts) {
    SetUp();
    SCOPED_TRACE(cut.size());
    send_raw(cut, true);
    auto r = run(desktop_read_request(a_));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kEarlyEofText);
  }
}

TEST_F(PipePair, ARequestLongerThan2048BytesIsNotWrittenAtAll) {
  const std::string head = R"({"operation":"Input","generation":1,"action":")";
  const auto request = [&](std::size_t total) {
    return Request(Input{1, std::string(total - head.size() - 2, 'x')});
  };
  ASSERT_EQ(desktop_request_to_json(request(2049)).size(), 2049u);
  auto refused = run(desktop_write_request(a_, request(2049)));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("2048"), std::string::npos);
  ASSERT_TRUE(run(desktop_write_request(a_, request(2048))));
  a_.close();
  // The peer sees exactly the one frame of 2048 bytes, then the end.
  auto first = run(desktop_read_request(b_));
  ASSERT_TRUE(first);
  EXPECT_EQ(desktop_request_to_json(*first).size(), 2048u);
  auto next = run(desktop_read_request(b_));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().text(), kEarlyEofText);
}

TEST_F(PipePair, ExchangeReadsThePixelBlockAfterTheReply) {
  const std::string reply = R"({"width":2,"height":2,"generation":1,"pixels":4})";
  std::string block;
  for (int i = 0; i < 16; ++i) block.push_back(static_cast<char>(i));
  send_raw(frame(reply) + block, false);
  auto r = run(console_exchange(a_, Capture{}));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->width, 2u);
  EXPECT_EQ(r->generation, 1u);
  EXPECT_EQ(r->pixels, (std::vector<std::uint32_t>{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c}));
  // The request went out as one frame.
  auto request = run(desktop_read_request(b_));
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, Request(Capture{}));
}

TEST_F(PipePair, ExchangeOutcomesTable) {
  struct Row {
    std::string name;
    std::string reply;
    std::string block;
    std::string error;  // empty: success
  };
  const std::vector<Row> rows = {
      {"no pixels", R"({"width":2,"height":2,"generation":1,"pixels":0})", "", ""},
      {"cut pixel block", R"({"width":2,"height":2,"generation":1,"pixels":4})", std::string(10, 'p'),
       std::string(kEarlyEofText)},
      {"three pixels for 2x2", R"({"width":2,"height":2,"generation":1,"pixels":3})", std::string(12, 'p'),
       "pixels 0 or width"},
      {"generation 0", R"({"width":2,"height":2,"generation":0,"pixels":0})", "", "generation not 0"},
      {"width 1921", R"({"width":1921,"height":2,"generation":1,"pixels":0})", "", "generation not 0"},
  };
  for (const auto& row : rows) {
    SetUp();
    SCOPED_TRACE(row.name);
    auto exchanged = spawn(rt_->executor(), console_exchange(a_, Input{1, nlohmann::json{{"type", "up"}}}));
    ASSERT_TRUE(run(desktop_read_request(b_)));
    send_raw(frame(row.reply) + row.block, true);
    auto joined = exchanged.join_blocking();
    ASSERT_TRUE(joined);
    auto& r = *joined;
    if (row.error.empty()) {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_TRUE(r->pixels.empty());
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().full_text().find(row.error), std::string::npos) << r.error().full_text();
    }
  }
}

}  // namespace
}  // namespace tir
