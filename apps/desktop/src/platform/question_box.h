// The customer's Yes/No question box: a window of this process with a caption, a text, the
// buttons Yes and No (No preselected), the question icon, kept above other windows. Asking
// blocks the calling thread until the customer answers; call it from the blocking pool.
#pragma once

#include <memory>
#include <string_view>

namespace tir {

class QuestionBox {
 public:
  virtual ~QuestionBox() = default;
  // True only when the customer chose Yes.
  virtual bool ask(std::string_view caption, std::string_view text) = 0;
};

// The desktop's question box. Without a display every question is answered No at once.
std::shared_ptr<QuestionBox> make_question_box();

}  // namespace tir
