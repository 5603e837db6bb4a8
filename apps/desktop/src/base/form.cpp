#include "base/form.h"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tir {
namespace {

namespace urls = boost::urls;

constexpr urls::grammar::lut_chars kFormUnreserved =
    urls::grammar::lut_chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") + "*-._";

// Encodes straight into the end of `out`, which is grown once to the exact size.
template <class Out, class CharSet>
void encode_append(Out& out, std::string_view text, const CharSet& unreserved, urls::encoding_opts opts) {
  const std::size_t old = out.size();
  const std::size_t n = urls::encoded_size(text, unreserved, opts);
  out.resize(old + n);
  urls::encode(out.data() + old, n, text, unreserved, opts);
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  encode_append(out, text, kFormUnreserved, urls::encoding_opts(true));
  return out;
}

void form_encode_append(SecretString& out, std::string_view text) {
  encode_append(out, text, kFormUnreserved, urls::encoding_opts(true));
}

void percent_encode_append(SecretString& out, std::string_view text) {
  encode_append(out, text, urls::unreserved_chars, urls::encoding_opts(false));
}

}  // namespace tir
