// Session descriptions as exchanged whole over signaling ({"type": ..., "sdp": ...}), and the ICE
// credentials a description carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tir {

struct SessionDescription {
  enum class Type { Offer, Answer, Pranswer, Rollback };
  Type type = Type::Offer;
  std::string sdp;
};

// Reads {"type":"offer"|"answer"|"pranswer"|"rollback","sdp":text}; other members are ignored.
Result<SessionDescription> session_description_from_json(const nlohmann::json& value);
nlohmann::json to_json(const SessionDescription& d);
std::string_view to_string(SessionDescription::Type t);

// The ICE user fragment and password of a description (RFC 8839 "a=ice-ufrag", "a=ice-pwd"; the
// first of each, at session or media level). A new ICE session, such as a fresh link's, has new
// ones.
struct IceCredentials {
  std::string ufrag;
  std::string pwd;
  friend bool operator==(const IceCredentials&, const IceCredentials&) = default;
};
std::optional<IceCredentials> ice_credentials(std::string_view sdp);

}  // namespace tir
