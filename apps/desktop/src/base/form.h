// Percent-encoding of text for URLs and form bodies (Boost.URL's encoder with our character sets).
// Hex digits are upper case; bytes are encoded one by one, whatever their UTF-8 meaning.
#pragma once

#include <string>
#include <string_view>

#include "base/secret.h"

namespace tir {

// The application/x-www-form-urlencoded form of one text: space as "+", ASCII letters, digits
// and "*-._" unchanged, every other byte as "%" and two hex digits.
std::string form_encode(std::string_view text);
// The same, appended to a secret buffer (passwords in a sign-in body) without a plain copy.
void form_encode_append(SecretString& out, std::string_view text);

// Percent-encoding for a URI's user information: the unreserved characters (ASCII letters,
// digits and "-._~") unchanged, every other byte (space included) as "%" and two hex digits.
void percent_encode_append(SecretString& out, std::string_view text);

}  // namespace tir
