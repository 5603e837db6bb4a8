#include "call/password_task.h"

#include <exception>

namespace tir {

Task<Result<Password>> password_key_task(BlockingPool& pool, SecretBytes password,
                                         std::array<unsigned char, kPasswordSaltSize> salt) {
  // A named job: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto job = [pw = std::move(password), salt]() mutable -> Result<Password> {
    auto key = derive_password_key(ByteView(pw), salt);
    pw.reset();
    return key;
  };
  try {
    auto key = co_await blocking(pool, std::move(job));
    co_return key;
  } catch (const std::exception& e) {
    if (is_aborted(std::current_exception())) throw;
    co_return fail(Error("비밀번호 확인 작업이 중단되었습니다.").with_cause(e.what()));
  }
}

}  // namespace tir
