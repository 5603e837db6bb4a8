// The lenient reader of received messages (signaling, control and file channels, the standby
// connection), beside the strict reader of stored records in base/json.
//
// A received message is parsed as one JSON value with the strict reader's syntax, UTF-8 and
// depth rules, except that a key given twice keeps its last value. Its members are then read
// leniently: a member that is missing or of another type reads as absent, never as an error, so
// each handler decides what an absent member means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tir {

// Parses one received message text; the error is the JSON reader's.
Result<nlohmann::json> parse_message(std::string_view text);

// The member, or null when the message is not an object or has no such member.
const nlohmann::json* msg_member(const nlohmann::json& msg, std::string_view key) noexcept;
// The member when it is a text.
const std::string* msg_string(const nlohmann::json& msg, std::string_view key) noexcept;
// The member's text, or "" when it is missing or not a text.
std::string msg_text(const nlohmann::json& msg, std::string_view key);
// The "type" member's text, or "" when it is missing or not a text.
std::string_view msg_type(const nlohmann::json& msg) noexcept;
// The member when it is a non-negative JSON integer (not a fraction, not -0).
std::optional<std::uint64_t> msg_u64(const nlohmann::json& msg, std::string_view key) noexcept;
// The member when it is true or false.
std::optional<bool> msg_bool(const nlohmann::json& msg, std::string_view key) noexcept;
// Whether the member is the JSON value true.
bool msg_true(const nlohmann::json& msg, std::string_view key) noexcept;

}  // namespace tir
