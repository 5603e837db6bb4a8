#include "base/signaling_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tir {
namespace {

struct Accepted {
  const char* input;
  const char* origin;
  const char* href;
};

class AcceptedAddress : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedAddress, IsNormalised) {
  const auto& c = GetParam();
  auto url = validate_signaling_url(c.input);
  ASSERT_TRUE(url.has_value()) << c.input << " -> " << url.error().full_text();
  EXPECT_EQ(url->origin, c.origin) << c.input;
  EXPECT_EQ(url->href, c.href) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    SignalingUrl, AcceptedAddress,
    testing::Values(
        // wss of any host, with or without port and final "/"
        Accepted{"wss://signal.example.com", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com/", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com:8443", "wss://signal.example.com:8443", "wss://signal.example.com:8443/"},
        Accepted{"wss://203.0.113.9:7000/", "wss://203.0.113.9:7000", "wss://203.0.113.9:7000/"},
        // the scheme's default port is dropped, leading zeros do not make it another port
        Accepted{"wss://signal.example.com:443", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com:0443", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"ws://localhost:80", "ws://localhost", "ws://localhost/"},
        Accepted{"wss://signal.example.com:", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com:80", "wss://signal.example.com:80", "wss://signal.example.com:80/"},
        // surrounding white space of every kind is ignored
        Accepted{"  wss://signal.example.com  ", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com\n", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"\twss://signal.example.com\r\n", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"\u3000wss://signal.example.com\u3000", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"\u00a0\u0085wss://signal.example.com\u2028\u2029", "wss://signal.example.com",
                 "wss://signal.example.com/"},
        Accepted{"\u2003\u202f\u205f\u1680wss://a.example\u000b\u000c", "wss://a.example", "wss://a.example/"},
        // local hosts over ws
        Accepted{"ws://localhost:8080", "ws://localhost:8080", "ws://localhost:8080/"},
        Accepted{"ws://LocalHost", "ws://localhost", "ws://localhost/"},
        Accepted{"ws://127.0.0.1", "ws://127.0.0.1", "ws://127.0.0.1/"},
        Accepted{"ws://[::1]:9000", "ws://[::1]:9000", "ws://[::1]:9000/"},
        Accepted{"ws://[0:0:0:0:0:0:0:1]", "ws://[::1]", "ws://[::1]/"},
        Accepted{"ws://127.1", "ws://127.0.0.1", "ws://127.0.0.1/"},
        Accepted{"ws://0x7f.0.0.1:5", "ws://127.0.0.1:5", "ws://127.0.0.1:5/"},
        Accepted{"ws://2130706433", "ws://127.0.0.1", "ws://127.0.0.1/"},
        // a final dot makes another host name: not local, but fine over wss
        Accepted{"wss://localhost.", "wss://localhost.", "wss://localhost./"},
        // capitals are read in lower case
        Accepted{"WSS://SIGNAL.Example.COM", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"Ws://LOCALHOST:8080/", "ws://localhost:8080", "ws://localhost:8080/"},
        // IPv6 in its compressed form
        Accepted{"wss://[2001:DB8:0:0:0:0:0:1]", "wss://[2001:db8::1]", "wss://[2001:db8::1]/"},
        Accepted{"wss://[2001:db8:0:1:0:0:0:0]:444", "wss://[2001:db8:0:1::]:444", "wss://[2001:db8:0:1::]:444/"},
        Accepted{"wss://[1:0:2:0:3:0:4:0]", "wss://[1:0:2:0:3:0:4:0]", "wss://[1:0:2:0:3:0:4:0]/"},
        Accepted{"wss://[::ffff:192.0.2.1]", "wss://[::ffff:c000:201]", "wss://[::ffff:c000:201]/"},
        // paths of slashes only, after dot segments
        Accepted{"wss://signal.example.com//", "wss://signal.example.com", "wss://signal.example.com//"},
        Accepted{"wss://signal.example.com/./", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com/a/..", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://signal.example.com/%2e", "wss://signal.example.com", "wss://signal.example.com/"},
        // the URL Standard's reading of special schemes
        Accepted{"wss:signal.example.com", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss:///signal.example.com", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss:\\\\signal.example.com\\", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://sig\tnal.exam\nple.com", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://a.0xg", "wss://a.0xg", "wss://a.0xg/"} /* not a number: a domain */,
        Accepted{"wss://sign%61l.example.com", "wss://signal.example.com", "wss://signal.example.com/"},
        // empty credentials are no credentials
        Accepted{"wss://@signal.example.com", "wss://signal.example.com", "wss://signal.example.com/"},
        Accepted{"wss://:@signal.example.com", "wss://signal.example.com", "wss://signal.example.com/"}));

struct Refused {
  const char* input;
  std::string_view text;
};

class RefusedAddress : public testing::TestWithParam<Refused> {};

TEST_P(RefusedAddress, GivesItsMessage) {
  const auto& c = GetParam();
  auto url = validate_signaling_url(c.input);
  ASSERT_FALSE(url.has_value()) << c.input << " accepted as " << url->href;
  EXPECT_EQ(url.error().text(), c.text) << c.input;
  // An unreadable address carries the parser's own error as its cause.
  if (c.text == kUrlUnreadableText) {
    EXPECT_FALSE(url.error().causes().empty()) << c.input;
  } else {
    EXPECT_TRUE(url.error().causes().empty()) << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SignalingUrl, RefusedAddress,
    testing::Values(
        // not an absolute URL
        Refused{"", kUrlUnreadableText}, Refused{"   \u3000\n", kUrlUnreadableText},
        Refused{"signal.example.com", kUrlUnreadableText}, Refused{"//signal.example.com", kUrlUnreadableText},
        Refused{"1wss://signal.example.com", kUrlUnreadableText}, Refused{"wss://", kUrlUnreadableText},
        Refused{"wss:///", kUrlUnreadableText}, Refused{"wss://:443", kUrlUnreadableText},
        Refused{"wss://signal.example.com:65536", kUrlUnreadableText},
        Refused{"wss://signal.example.com:99999999999999999999", kUrlUnreadableText},
        Refused{"wss://signal.example.com:8a", kUrlUnreadableText},
        Refused{"wss://exa mple.com", kUrlUnreadableText}, Refused{"wss://[::1", kUrlUnreadableText},
        Refused{"wss://[v7.x]", kUrlUnreadableText}, Refused{"ws://256.0.0.1", kUrlUnreadableText},
        Refused{"ws://1.2.3.4.5", kUrlUnreadableText}, Refused{"ws://0x100000000", kUrlUnreadableText},
        Refused{"wss://a.0x", kUrlUnreadableText} /* ends in a number: read as IPv4, which fails */,
        Refused{"wss://example.1", kUrlUnreadableText}, Refused{"wss://1.2.3.4.5", kUrlUnreadableText},
        Refused{"wss://signal.example.com:443x", kUrlUnreadableText},
        Refused{"wss://%00.example.com", kUrlUnreadableText},
        Refused{"wss://a%2fb.example.com", kUrlUnreadableText},
        Refused{"wss://\xed\x95\x9c\xea\xb5\xad.kr", kUrlUnreadableText},
        Refused{"wss://%ED%95%9C.kr", kUrlUnreadableText},
        // no host, or not wss (ws only for a local host)
        Refused{"localhost:8080", kUrlNeedsWssText}, Refused{"mailto:a@b.example", kUrlNeedsWssText},
        Refused{"https://signal.example.com", kUrlNeedsWssText}, Refused{"http://localhost", kUrlNeedsWssText},
        Refused{"ftp://signal.example.com", kUrlNeedsWssText}, Refused{"file:///etc/passwd", kUrlNeedsWssText},
        Refused{"ws://signal.example.com", kUrlNeedsWssText}, Refused{"ws://127.0.0.2", kUrlNeedsWssText},
        Refused{"ws://192.168.0.10", kUrlNeedsWssText}, Refused{"ws://[::2]", kUrlNeedsWssText},
        Refused{"ws://localhost.", kUrlNeedsWssText}, Refused{"ws://localhost.example.com", kUrlNeedsWssText},
        Refused{"ws://user@signal.example.com/path", kUrlNeedsWssText} /* the scheme is checked first */,
        // credentials, query, fragment or a path
        Refused{"wss://signal.example.com/v1", kUrlExtraPartsText},
        Refused{"wss://signal.example.com/v1/", kUrlExtraPartsText},
        Refused{"wss://signal.example.com/%2F", kUrlExtraPartsText},
        Refused{"wss://user@signal.example.com", kUrlExtraPartsText},
        Refused{"wss://user:pw@signal.example.com", kUrlExtraPartsText},
        Refused{"wss://:pw@signal.example.com", kUrlExtraPartsText},
        Refused{"wss://signal.example.com?", kUrlExtraPartsText},
        Refused{"wss://signal.example.com/?a=1", kUrlExtraPartsText},
        Refused{"wss://signal.example.com#", kUrlExtraPartsText},
        Refused{"wss://signal.example.com/#top", kUrlExtraPartsText},
        Refused{"ws://localhost:8080/ws", kUrlExtraPartsText}));

TEST(SignalingUrl, PartsOfAnAcceptedAddress) {
  auto url = validate_signaling_url("WS://[::1]:9000//");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "ws");
  EXPECT_FALSE(url->tls());
  EXPECT_EQ(url->host, "[::1]");
  EXPECT_EQ(url->connect_host(), "::1");
  EXPECT_EQ(url->port, 9000);
  EXPECT_TRUE(url->explicit_port);
  EXPECT_EQ(url->path, "//");
  EXPECT_EQ(url->host_header(), "[::1]:9000");

  auto wss = validate_signaling_url("wss://signal.example.com");
  ASSERT_TRUE(wss.has_value());
  EXPECT_TRUE(wss->tls());
  EXPECT_EQ(wss->port, 443);
  EXPECT_FALSE(wss->explicit_port);
  EXPECT_EQ(wss->host_header(), "signal.example.com");
  EXPECT_EQ(wss->connect_host(), "signal.example.com");
}

TEST(SignalingUrl, ValidationIsIdempotent) {
  for (const char* text : {"WSS://A.Example:443/", "ws://127.1:8080//", "wss://[2001:DB8::0:1]"}) {
    auto once = validate_signaling_url(text);
    ASSERT_TRUE(once.has_value()) << text;
    auto twice = validate_signaling_url(once->href);
    ASSERT_TRUE(twice.has_value()) << once->href;
    EXPECT_EQ(*once, *twice);
  }
}

TEST(SignalingUrl, TirServerSuppliesTheAddressOnlyInATestServerBuild) {
  const std::string_view builtin = "wss://signal.tirnavelo-support.example.com";
  auto prod = choose_signaling_url(builtin, "ws://localhost:1234", false);
  ASSERT_TRUE(prod.has_value());
  EXPECT_EQ(prod->origin, "wss://signal.tirnavelo-support.example.com");

  auto test = choose_signaling_url(builtin, "ws://localhost:1234/", true);
  ASSERT_TRUE(test.has_value());
  EXPECT_EQ(test->origin, "ws://localhost:1234");

  auto absent = choose_signaling_url(builtin, std::nullopt, true);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->origin, "wss://signal.tirnavelo-support.example.com");

  auto bad = choose_signaling_url(builtin, "http://localhost:1234", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), kUrlNeedsWssText);
}

TEST(SignalingUrl, BuiltinAddressIsAValidOriginWithoutPath) {
  const std::string& origin = builtin_signaling_url();
  EXPECT_FALSE(origin.ends_with("/"));
  auto url = validate_signaling_url(origin);
  ASSERT_TRUE(url.has_value()) << origin;
  EXPECT_EQ(url->origin, origin);
  EXPECT_EQ(url->path, "/");
  EXPECT_EQ(&origin, &builtin_signaling_url());
}

}  // namespace
}  // namespace tir
