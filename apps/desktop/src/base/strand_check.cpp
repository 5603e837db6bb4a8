#include "base/strand_check.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace tir {

namespace {

using ContextStrand = asio::strand<asio::io_context::executor_type>;
using AnyStrand = asio::strand<Executor>;

bool is_strand(const Executor& ex) noexcept {
  return ex.target<ContextStrand>() != nullptr || ex.target<AnyStrand>() != nullptr;
}

}  // namespace

void StrandCheck::bind(const Executor& ex) noexcept {
  if (is_strand(ex)) {
    strand_ = ex;
  } else {
    strand_.reset();
  }
}

bool StrandCheck::on_owner() const noexcept {
  if (!strand_) return true;
  if (const auto* s = strand_->target<ContextStrand>()) return s->running_in_this_thread();
  if (const auto* s = strand_->target<AnyStrand>()) return s->running_in_this_thread();
  return true;
}

}  // namespace tir
