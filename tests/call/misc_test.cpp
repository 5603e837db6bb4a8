// Display-name cleaning, the password key task and the profile job queue.
#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/runtime.h"
#include "call/display_name.h"
#include "call/password_task.h"
#include "call/profile_jobs.h"
#include "call_fixture.h"
#include "platform/question_box.h"

namespace tir::test {
namespace {

TEST(DisplayName, RemovesControlFormatAndSeparatorCharactersBeforeTheCut) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::string forty_a(40, 'a');
  std::string replaced;  // 40 x U+FFFD
  for (int i = 0; i < 40; ++i) replaced += "\xef\xbf\xbd";
  const Row rows[] = {
      {"김상담", "김상담"},
      {"a\tb\nc\x7f" "d", "abcd"},
      {"a\xc2\x85" "b\xc2\x9f" "c", "abc"},                       // C1 controls
      {"admin\xe2\x80\xae" "exe.txt", "adminexe.txt"},            // right-to-left override
      {"\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f" "x", "x"},  // zero width, marks
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9" "c", "abc"},               // isolates
      {"\xef\xbb\xbf" "bom", "bom"},
      {"l\xe2\x80\xa8m\xe2\x80\xa9n", "lmn"},                      // line and paragraph separators
      {"soft\xc2\xad" "hyphen", "softhyphen"},
      {"tag\xf3\xa0\x80\x81\xf3\xa0\x81\xa1", "tag"},              // language tags
      {std::string(10, '\x01') + forty_a + "b", forty_a},
      {std::string("\xe2\x80\xae") + std::string(45, 'x'), std::string(40, 'x')},
      {std::string(41, '\xea'), replaced},                         // not UTF-8: one U+FFFD per byte
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(clean_display_name(row.in), row.out) << row.in;
  }
  std::string korean;
  for (int i = 0; i < 45; ++i) korean += "가";
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "가";
  EXPECT_EQ(clean_display_name(korean), expected) << "the cut counts characters, not bytes";
}

TEST(PasswordKeyTask, MatchesPbkdf2AndTakesThePassword) {
  auto rt = Runtime::single_threaded();
  for (std::string pw : {std::string("correct horse"), std::string()}) {
    std::array<unsigned char, 16> salt{};
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<unsigned char>(i * 3);
    std::array<unsigned char, 32> expected{};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()), salt.data(), 16, 600000, EVP_sha256(), 32,
                                expected.data()),
              1);
    SecretBytes typed{ByteView(pw)};
    auto key = rt->block_on(password_key_task(rt->blocking_pool(), std::move(typed), salt));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->key, expected);
    EXPECT_EQ(key->salt, salt);
    EXPECT_TRUE(typed.empty());
  }
}

TEST(ProfileJobs, RunInOrderReportFailuresAndDrain) {
  auto rt = Runtime::single_threaded();
  auto [tx, rx] = make_queue<CallEvent>(8);
  ProfileJobs jobs(rt->blocking_pool(), tx);
  std::mutex mu;
  std::vector<int> order;
  auto ex = rt->blocking_pool().executor();
  for (int i = 0; i < 5; ++i) {
    jobs.post(ex, [&, i]() -> std::optional<ProfileJobFailure> {
      std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 20 : 0));
      std::lock_guard lk(mu);
      order.push_back(i);
      if (i == 3) return ProfileJobFailure{"상담 이력 저장 실패 · 잠김", std::nullopt};
      return std::nullopt;
    });
  }
  rt->block_on(jobs.drain());
  EXPECT_EQ(jobs.pending(), 0u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  auto ev = rx.try_recv();
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::get<ev::ProfileJobFailed>(*ev).notice, "상담 이력 저장 실패 · 잠김");
  EXPECT_FALSE(rx.try_recv());
}

TEST(ProfileJobs, AFullEventQueueNeverHoldsTheDrain) {
  auto rt = Runtime::single_threaded();
  auto [tx, rx] = make_queue<CallEvent>(1);
  ASSERT_TRUE(tx.try_send(CallEvent{ev::Command{"filler"}}));
  ProfileJobs jobs(rt->blocking_pool(), tx);
  jobs.post(rt->blocking_pool().executor(), [] { return std::optional<ProfileJobFailure>(ProfileJobFailure{"x", {}}); });
  rt->block_on(jobs.drain());
  EXPECT_EQ(jobs.pending(), 0u);
  // The failure is delivered once there is room.
  ASSERT_TRUE(rx.try_recv());
  auto ev = rt->block_on(rx.recv());
  ASSERT_TRUE(ev);
  EXPECT_TRUE(std::holds_alternative<ev::ProfileJobFailed>(*ev));
}

TEST(QuestionBox, WithoutADisplayEveryQuestionIsAnsweredNo) {
  auto box = make_question_box();
  for (const char* display : {static_cast<const char*>(nullptr), "", ":99999"}) {
    if (display) {
      ::setenv("DISPLAY", display, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    EXPECT_FALSE(box->ask("Tirnavelo · 고객 승인", "상담원 님에게 화면 공유와 탐색기 파일 복사를 허용할까요?"))
        << (display ? display : "(unset)");
  }
}

// The call state is bound to the session's strand: steps run there pass, use from anywhere else
// stops a debug build at once.
class CallStrand : public CallFixture {
 protected:
  // Runs `task` on the bound strand and waits for it.
  template <class T>
  T on_bound(Task<T> task) {
    std::promise<T> done;
    asio::co_spawn(bound, std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      done.set_value(std::move(value));
    });
    return done.get_future().get();
  }

  asio::thread_pool pool{1};
  Executor bound = asio::make_strand(Executor(pool.get_executor()));
};

TEST_F(CallStrand, TheSessionsStrandOwnsTheCallState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  make({.host = true, .fixture = true, .strand = bound});
  auto step = [](CallState& c) -> Task<Status> {
    c.peer_record("A1").ready = true;
    co_return c.send_signal({{"type", "ice"}});
  };
  EXPECT_TRUE(on_bound(step(*call)));
  // The test thread, and a task on a strand of its own.
  EXPECT_DEBUG_DEATH((void)call->peer("A1"), "on_owner");
  EXPECT_DEBUG_DEATH((void)signal(R"({"type":"left","id":"A1"})"), "on_owner");
  // The call closes where it lives.
  auto close = [](CallState& c) -> Task<bool> {
    co_await call_close(c);
    co_return true;
  };
  EXPECT_TRUE(on_bound(close(*call)));
  call.reset();
}

}  // namespace
}  // namespace tir::test
