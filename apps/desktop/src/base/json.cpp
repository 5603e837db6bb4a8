#include "base/json.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

namespace tir {

namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string fault_text(std::size_t position, std::string_view kind) {
  std::string out = "JSON 오류: 위치 ";
  out += std::to_string(position);
  out += ", ";
  out += kind;
  return out;
}

// A character iterator that records how far the reader has got, so faults found in the
// SAX callbacks can report a byte position.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** reach) : p_(p), reach_(reach) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (reach_ != nullptr && p_ > *reach_) *reach_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char** reach_ = nullptr;
};

// Kind of a fault the library's reader reported, from the fixed part of its message (the part
// before any quoted input).
std::string_view classify(const nlohmann::detail::exception& ex) {
  if (ex.id == 406) return "수 범위 초과";
  std::string_view what = ex.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while
  //  parsing <context> - <lexer message>; last read: '…'"  or  "… - unexpected <token>…"
  const auto dash = what.find(" - ");
  if (dash == std::string_view::npos) return "문법 오류";
  const std::string_view detail = what.substr(dash + 3);
  auto starts = [&](std::string_view prefix) { return detail.starts_with(prefix); };
  if (starts("invalid string: ill-formed UTF-8 byte")) return "잘못된 UTF-8";
  if (starts("invalid string: control character")) return "문자열 안의 제어 문자";
  if (starts("invalid string: missing closing quote")) return "닫히지 않은 문자열";
  if (starts("invalid string:")) return "잘못된 이스케이프";
  if (starts("invalid number")) return "잘못된 수";
  if (starts("invalid literal")) return "잘못된 값";
  if (starts("invalid BOM")) return "잘못된 값";
  if (starts("unexpected end of input")) return "입력이 중간에 끝남";
  return "문법 오류";
}

class StrictBuilder {
 public:
  StrictBuilder(std::string_view text, const char** reach, const JsonReadRules& rules)
      : text_(text), begin_(text.data()), reach_(reach), rules_(rules) {}

  // --- SAX interface ---
  bool null() { return put(json(nullptr)) != nullptr; }
  bool boolean(bool v) { return put(json(v)) != nullptr; }
  bool number_integer(std::int64_t v) {
    // Only literals with '-' arrive here; "-0" keeps its sign as a double.
    if (v == 0) return put(json(-0.0)) != nullptr;
    return put(json(v)) != nullptr;
  }
  bool number_unsigned(std::uint64_t v) { return put(json(v)) != nullptr; }
  bool number_float(double v, const std::string& literal) {
    // The library turns an integer literal that does not fit 64 bits into a double;
    // an integer here must stay exact.
    if (literal.find_first_of(".eE") == std::string::npos) return fault("정수 범위 초과");
    return put(json(v)) != nullptr;
  }
  bool string(std::string& v) { return put(json(std::move(v))) != nullptr; }
  bool binary(json::binary_t&) { return fault("문법 오류"); }
  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    json& object = *stack_.back();
    auto it = object.find(k);
    if (it != object.end()) {
      if (!rules_.allow_duplicate_keys) {
        const bool known = std::find(rules_.known_keys.begin(), rules_.known_keys.end(),
                                     std::string_view(k)) != rules_.known_keys.end();
        if (known) return fault("중복된 키 \"" + k + "\"");
        return fault("중복된 키");
      }
      *it = nullptr;  // the later value replaces it
      pending_ = &*it;
      return true;
    }
    pending_ = &object[std::move(k)];
    return true;
  }
  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) {
    // The library's own message quotes input; only its kind is kept. The library reads a NUL
    // byte as the end of the input; here it is an invalid byte like any other.
    std::string_view kind = classify(ex);
    if (complete_) {
      kind = "값 뒤에 다른 내용";
    } else if (kind == "입력이 중간에 끝남" && position >= 1 && position - 1 < text_.size() &&
               text_[position - 1] == '\0') {
      kind = "잘못된 값";
    }
    error_ = fault_text(position, kind);
    return false;
  }

  json take_result() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  std::size_t position() const { return static_cast<std::size_t>(*reach_ - begin_); }

  bool fault(std::string_view kind) {
    error_ = fault_text(position(), kind);
    return false;
  }

  json* put(json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      if (!root_.is_structured()) complete_ = true;
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }

  bool open(json::value_t type) {
    if (stack_.size() >= std::min(rules_.max_depth, kJsonDepthCeiling)) return fault("중첩이 너무 깊음");
    json* slot = put(json(type));
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) complete_ = true;
    return true;
  }

  std::string_view text_;
  const char* begin_;
  const char** reach_;
  const JsonReadRules& rules_;
  json root_;
  std::vector<json*> stack_;
  json* pending_ = nullptr;
  bool complete_ = false;
  std::string error_;
};

// Writes into a secret buffer.
class SecretOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit SecretOutput(SecretString& out) : out_(out) {}
  void write_character(char c) override { out_.push_back(c); }
  void write_characters(const char* s, std::size_t length) override {
    out_.append(std::string_view(s, length));
  }

 private:
  SecretString& out_;
};

template <class Json>
SecretString dump_secret(const Json& value) {
  SecretString out;
  out.reserve(256);
  nlohmann::detail::serializer<Json> writer(std::make_shared<SecretOutput>(out), ' ',
                                           nlohmann::detail::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return out;
}

template <class Json>
void wipe_strings(Json& value) noexcept {
  if (value.is_string()) {
    wipe(value.template get_ref<typename Json::string_t&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_strings(element);
  }
}

// ---- accessors ----

std::string key_fault(std::string_view key, std::string_view what) {
  std::string out = "JSON 오류: \"";
  out += key;
  out += "\" 키";
  out += what;
  return out;
}

// The member, nullptr when missing; error when `object` is not an object.
Result<const json*> member(const json& object, std::string_view key) {
  if (!object.is_object()) return fail("JSON 오류: 객체가 아님");
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

Result<const json*> required(const json& object, std::string_view key) {
  auto m = member(object, key);
  if (!m) return m;
  if (*m == nullptr) return fail(key_fault(key, "가 없음"));
  return m;
}

std::optional<std::int64_t> as_i64(const json& v) noexcept {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
  }
  return std::nullopt;
}

template <class T, class Convert>
Result<T> typed(const json& object, std::string_view key, Convert convert, std::string_view what) {
  auto m = required(object, key);
  if (!m) return std::unexpected(std::move(m).error());
  auto value = convert(**m);
  if (!value) return fail(key_fault(key, what));
  return std::move(*value);
}

template <class T, class Convert>
Result<std::optional<T>> typed_optional(const json& object, std::string_view key, Convert convert,
                                        std::string_view what) {
  auto m = member(object, key);
  if (!m) return std::unexpected(std::move(m).error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<T>();
  auto value = convert(**m);
  if (!value) return fail(key_fault(key, what));
  return std::optional<T>(std::move(*value));
}

constexpr std::string_view kNotString = "의 값이 문자열이 아님";
constexpr std::string_view kNotU64 = "의 값이 0 이상의 정수가 아님";
constexpr std::string_view kNotI64 = "의 값이 정수가 아님";
constexpr std::string_view kNotBool = "의 값이 true/false가 아님";
constexpr std::string_view kNotArray = "의 값이 배열이 아님";
constexpr std::string_view kNotObject = "의 값이 객체가 아님";

auto string_of = [](const json& v) -> std::optional<std::string> {
  if (!v.is_string()) return std::nullopt;
  return v.get_ref<const std::string&>();
};
auto bool_of = [](const json& v) -> std::optional<bool> {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
};

Result<const json*> container(const json& object, std::string_view key, bool optional,
                              json::value_t type) {
  auto m = optional ? member(object, key) : required(object, key);
  if (!m) return m;
  if (*m == nullptr || (optional && (*m)->is_null())) return static_cast<const json*>(nullptr);
  if ((*m)->type() != type) {
    return fail(key_fault(key, type == json::value_t::array ? kNotArray : kNotObject));
  }
  return m;
}

}  // namespace

Result<json> parse_json_strict(std::string_view text, const JsonReadRules& rules) {
  if (text.starts_with(kBom)) return fail(fault_text(0, "BOM은 허용되지 않음"));
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return fail(fault_text(text.size(), "값이 없음"));
  }
  const char* begin = text.data();
  const char* reach = begin;
  StrictBuilder builder(text, &reach, rules);
  const bool ok = json::sax_parse(CountingIterator(begin, &reach),
                                  CountingIterator(begin + text.size(), nullptr), &builder,
                                  json::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
  if (!ok) {
    if (builder.error().empty()) {
      return fail(fault_text(static_cast<std::size_t>(reach - begin), "문법 오류"));
    }
    return fail(builder.error());
  }
  // The library stops at a NUL byte as if the input ended there; one after a complete value
  // is trailing content (a NUL inside a value has already failed above).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(fault_text(nul + 1, "값 뒤에 다른 내용"));
  }
  return builder.take_result();
}

std::string to_json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SecretString to_json_secret(const json& value) { return dump_secret(value); }
SecretString to_json_secret(const nlohmann::ordered_json& value) { return dump_secret(value); }

void wipe_json(json& value) noexcept { wipe_strings(value); }
void wipe_json(nlohmann::ordered_json& value) noexcept { wipe_strings(value); }

Status require_object(const json& value) {
  if (!value.is_object()) return fail("JSON 오류: 객체가 아님");
  return {};
}

Result<std::string> get_string(const json& object, std::string_view key) {
  return typed<std::string>(object, key, string_of, kNotString);
}

Result<std::optional<std::string>> get_optional_string(const json& object, std::string_view key) {
  return typed_optional<std::string>(object, key, string_of, kNotString);
}

Result<SecretString> get_secret_string(const json& object, std::string_view key) {
  auto m = required(object, key);
  if (!m) return std::unexpected(std::move(m).error());
  if (!(*m)->is_string()) return fail(key_fault(key, kNotString));
  return SecretString(ByteView((*m)->get_ref<const std::string&>()));
}

Result<std::uint64_t> get_u64(const json& object, std::string_view key) {
  return typed<std::uint64_t>(object, key, json_as_u64, kNotU64);
}

Result<std::optional<std::uint64_t>> get_optional_u64(const json& object, std::string_view key) {
  return typed_optional<std::uint64_t>(object, key, json_as_u64, kNotU64);
}

Result<std::int64_t> get_i64(const json& object, std::string_view key) {
  return typed<std::int64_t>(object, key, as_i64, kNotI64);
}

Result<std::optional<std::int64_t>> get_optional_i64(const json& object, std::string_view key) {
  return typed_optional<std::int64_t>(object, key, as_i64, kNotI64);
}

Result<bool> get_bool(const json& object, std::string_view key) {
  return typed<bool>(object, key, bool_of, kNotBool);
}

Result<std::optional<bool>> get_optional_bool(const json& object, std::string_view key) {
  return typed_optional<bool>(object, key, bool_of, kNotBool);
}

Result<const json*> get_array(const json& object, std::string_view key) {
  return container(object, key, false, json::value_t::array);
}
Result<const json*> get_object(const json& object, std::string_view key) {
  return container(object, key, false, json::value_t::object);
}
Result<const json*> get_optional_array(const json& object, std::string_view key) {
  return container(object, key, true, json::value_t::array);
}
Result<const json*> get_optional_object(const json& object, std::string_view key) {
  return container(object, key, true, json::value_t::object);
}

std::optional<std::uint64_t> json_as_u64(const json& value) noexcept {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Values built at run time from signed integers.
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

}  // namespace tir
