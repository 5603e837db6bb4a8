#include "profile/contacts.h"

#include <sys/stat.h>

#include <limits>

#include <gtest/gtest.h>

#include "profile/password.h"
#include "profile_fixture.h"

namespace tir {
namespace {

using tir::testing::read_text;
using tir::testing::write_text;

constexpr std::string_view kA = "D-aaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kB = "D-bbbbbbbbbbbbbbbbbbbbbbbb";
constexpr std::string_view kC = "D-cccccccccccccccccccccccc";
constexpr std::string_view kD = "D-dddddddddddddddddddddddd";
constexpr std::string_view kServer = "wss://a";

class ContactsFile : public tir::testing::ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    ASSERT_TRUE(profile_dir().has_value());
  }
  std::vector<Contact> load() {
    auto list = profile_load_contacts();
    EXPECT_TRUE(list.has_value()) << list.error().text();
    return list.value_or(std::vector<Contact>());
  }
  std::string contacts_text() { return read_text(file(kContactsFileName)); }
};

Contact contact(std::string_view server, std::string_view address, std::string_view name = "PC") {
  Contact c;
  c.server = server;
  c.address = address;
  c.name = name;
  return c;
}

TEST_F(ContactsFile, WrittenFileMatchesTheGoldenFileByteForByte) {
  // A hand-written start: another member order, an escaped slash, a favourite without number.
  write_text(file(kContactsFileName),
             "[{\"memo\":\"메모 \\/ 줄\\r\\n\",\"alias\":\"별칭\",\"favorite\":true,\"name\":\"x\","
             "\"address\":\"D-dddddddddddddddddddddddd\",\"server\":\"wss://a\",\"pin_order\":null,"
             "\"saved_login\":null,\"unknown\":{\"a\":[1]}}]");
  ASSERT_TRUE(profile_record_contact_sealed(kServer, kA, "PC \"one\"\n", "deadbeef").has_value());
  ASSERT_TRUE(profile_record_contact_sealed(kServer, kB, "둘째 PC\t", std::nullopt).has_value());
  ASSERT_TRUE(profile_toggle_favorite_or_remove(kServer, kA, false).has_value());
  ASSERT_TRUE(profile_set_contact_quality(kServer, kB, QualityMode::Sharp).has_value());
  ASSERT_TRUE(profile_record_contact_sealed("wss://b", kC, "ctrl\x01name\\", std::nullopt).has_value());

  const std::string golden = read_text(std::filesystem::path(TIR_SOURCE_DIR) / "tests" / "profile_storage" /
                                       "golden" / "contacts.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(contacts_text(), golden);

  // Reading the golden file and writing it again gives the same bytes.
  auto parsed = profile_parse_contacts(golden);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(profile_contacts_to_json(*parsed), golden);
}

TEST_F(ContactsFile, NoFileIsAnEmptyListAndAFirstChangeWritesEmptyBrackets) {
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(std::filesystem::exists(file(kContactsFileName)));
  ASSERT_TRUE(profile_toggle_favorite_or_remove(kServer, kA, false).has_value());
  EXPECT_EQ(contacts_text(), "[]");
}

TEST_F(ContactsFile, RecordingAgainMovesToTheFrontAndKeepsTheAgentsSettings) {
  Contact seeded = contact(kServer, kC, "old name");
  seeded.favorite = true;
  seeded.pin_order = 5;
  seeded.alias = "별칭";
  seeded.memo = "memo";
  seeded.quality = QualityMode::Eco;
  seeded.saved_login = "sealed-1";
  write_text(file(kContactsFileName),
             profile_contacts_to_json({contact(kServer, kA), contact(kServer, kB), seeded}));

  ASSERT_TRUE(profile_record_contact_sealed(kServer, kC, "new name", std::nullopt).has_value());
  auto list = load();
  ASSERT_EQ(list.size(), 3u);
  Contact expected = seeded;
  expected.name = "new name";
  EXPECT_EQ(list[0], expected);
  EXPECT_EQ(list[1].address, kA);
  EXPECT_EQ(list[2].address, kB);

  ASSERT_TRUE(profile_record_contact_sealed(kServer, kC, "new name", "sealed-2").has_value());
  EXPECT_EQ(load()[0].saved_login, std::optional<std::string>("sealed-2"));

  // Same PC ID on another server is another contact.
  ASSERT_TRUE(profile_record_contact_sealed("wss://other", kC, "x", std::nullopt).has_value());
  list = load();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].server, "wss://other");
  EXPECT_FALSE(list[0].saved_login.has_value());
}

TEST_F(ContactsFile, RecordingWithAVerifierSealsIt) {
  Password password;
  password.salt.fill(7);
  password.key.fill(9);
  ASSERT_TRUE(profile_record_contact(kServer, kA, "PC", &password).has_value());
  auto list = load();
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(list[0].saved_login.has_value());
  auto opened = profile_open_saved_login(list[0]);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_TRUE(opened->has_value());
  EXPECT_EQ(**opened, password);

  ASSERT_TRUE(profile_record_contact(kServer, kA, "PC", nullptr).has_value());
  EXPECT_EQ(load()[0].saved_login, list[0].saved_login);
  ASSERT_TRUE(profile_forget_saved_login(kServer, kA).has_value());
  EXPECT_FALSE(load()[0].saved_login.has_value());
}

TEST_F(ContactsFile, FavouritesKeepTheirNumbersAndNewOnesGoLast) {
  Contact a = contact(kServer, kA);
  a.favorite = true;
  a.pin_order = 3;
  Contact b = contact(kServer, kB);
  b.favorite = true;
  b.pin_order = 7;
  write_text(file(kContactsFileName), profile_contacts_to_json({a, b, contact(kServer, kC)}));

  ASSERT_TRUE(profile_toggle_favorite_or_remove(kServer, kC, false).has_value());
  auto list = load();
  EXPECT_EQ(list[2].pin_order, std::optional<std::uint64_t>(8));

  ASSERT_TRUE(profile_toggle_favorite_or_remove(kServer, kB, false).has_value());
  list = load();
  EXPECT_FALSE(list[1].favorite);
  EXPECT_FALSE(list[1].pin_order.has_value());
  EXPECT_EQ(contacts_text().find("\"pin_order\": 7"), std::string::npos);
  EXPECT_EQ(list[0].pin_order, std::optional<std::uint64_t>(3));
  EXPECT_EQ(list[2].pin_order, std::optional<std::uint64_t>(8));

  ASSERT_TRUE(profile_toggle_favorite_or_remove(kServer, kA, true).has_value());
  list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].address, kB);
}

TEST(NormalizePinOrder, Rules) {
  struct Case {
    const char* name;
    std::vector<std::pair<bool, std::optional<std::uint64_t>>> before, after;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"non-favourite's number still counts for the maximum in the same pass",
       {{false, 100}, {true, std::nullopt}},
       {{false, std::nullopt}, {true, 101}}},
      {"new favourites numbered in list order", {{true, std::nullopt}, {true, 2}, {true, std::nullopt}},
       {{true, 3}, {true, 2}, {true, 4}}},
      {"addition saturates", {{true, kMax}, {true, std::nullopt}, {true, std::nullopt}},
       {{true, kMax}, {true, kMax}, {true, kMax}}},
      {"numbers are never compacted", {{true, 9}, {true, 40}}, {{true, 9}, {true, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Contact> list;
    for (const auto& [fav, pin] : c.before) {
      Contact x = contact("s", "a" + std::to_string(list.size()));
      x.favorite = fav;
      x.pin_order = pin;
      list.push_back(x);
    }
    normalize_pin_order(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].favorite, c.after[i].first);
      EXPECT_EQ(list[i].pin_order, c.after[i].second) << i;
    }
  }
}

TEST_F(ContactsFile, ReadingNormalisesPinOrders) {
  write_text(file(kContactsFileName),
             "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"pin_order\":100},"
             "{\"server\":\"s\",\"address\":\"b\",\"name\":\"n\",\"favorite\":true}]");
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].pin_order.has_value());
  EXPECT_EQ(list[1].pin_order, std::optional<std::uint64_t>(101));
  EXPECT_EQ(list[0].alias, "");
}

TEST_F(ContactsFile, UnreadableFileFailsEveryOperationAndStays) {
  const std::string bad_files[] = {
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"quality\":\"fast\"}]",
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"alias\":\"x\",\"alias\":\"y\"}]",
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\"}]",
      // alias and memo may be left out, but null is a wrong type
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"alias\":null}]",
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"memo\":null}]",
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"memo\":7}]",
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false,\"pin_order\":-1}]",
      "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"secret-name\",\"favorite\":false}",
      "{}",
      "",
      "[] []",
  };
  for (const auto& bad : bad_files) {
    SCOPED_TRACE(bad);
    write_text(file(kContactsFileName), bad);
    auto loaded = profile_load_contacts();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().full_text().find("secret-name"), std::string::npos);
    EXPECT_FALSE(profile_record_contact_sealed("s", "a", "n", std::nullopt).has_value());
    EXPECT_FALSE(profile_toggle_favorite_or_remove("s", "a", false).has_value());
    EXPECT_FALSE(profile_forget_saved_login("s", "a").has_value());
    EXPECT_FALSE(profile_set_contact_quality("s", "a", QualityMode::Auto).has_value());
    EXPECT_EQ(contacts_text(), bad);
    // The label lookup falls back to the computer name.
    EXPECT_EQ(profile_contact_label_for("sess", "s", "a", "DESK").label, "DESK · a");
  }
}

TEST_F(ContactsFile, QualityIsStoredOnlyForAnExistingContact) {
  ASSERT_TRUE(profile_set_contact_quality(kServer, kA, QualityMode::Original).has_value());
  EXPECT_EQ(contacts_text(), "[]");
  ASSERT_TRUE(profile_record_contact_sealed(kServer, kA, "PC", std::nullopt).has_value());
  ASSERT_TRUE(profile_set_contact_quality(kServer, kA, QualityMode::Original).has_value());
  EXPECT_EQ(load()[0].quality, std::optional<QualityMode>(QualityMode::Original));
  EXPECT_NE(contacts_text().find("\"quality\": \"original\""), std::string::npos);
}

TEST_F(ContactsFile, OnlyTheFirstOfDuplicatePairsIsTouched) {
  Contact first = contact(kServer, kA, "first");
  Contact second = contact(kServer, kA, "second");
  write_text(file(kContactsFileName), profile_contacts_to_json({first, second}));
  ASSERT_TRUE(profile_toggle_favorite_or_remove(kServer, kA, false).has_value());
  auto list = load();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].favorite);
  EXPECT_FALSE(list[1].favorite);
}

TEST(ShortenForDisplay, Rules) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  const std::string fifty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  const Case cases[] = {
      {fifty, 36, fifty.substr(0, 23) + "…" + fifty.substr(38)},
      {fifty, 50, fifty},
      {"abc", 0, "…"},
      {"", 0, ""},
      {"abc", 1, "…"},
      {"abc", 2, "a…"},
      {"a\r\nb", 10, "a  b"},
      {"a\nbcdef", 4, "a …f"},
      {"가나다라마", 5, "가나다라마"},
      {"가나다라마", 4, "가나…마"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.width));
    EXPECT_EQ(shorten_for_display(c.text, c.width), c.expected);
  }
}

TEST(ContactLabel, ShortestUniqueSuffixAndTitle) {
  const std::string base = "D-00000000000000000000";  // 22 characters; 4 more make a PC ID
  std::vector<Contact> list = {
      contact("s", base + "1234", "Office PC"),
      contact("s", "D-000000000000000000051234", "Fifth differs"),
      contact("s", "D-000000000000000000009999", "Alone"),
      contact("other", "D-000000000000000000007777", "Other server"),
      contact("s", "D-777777777777777777777777", "Shared 24"),
      contact("s", "X-777777777777777777777777", "Shared 24 too"),
      contact("s", "가나다라마", "Korean address"),
      contact("s", "ab", "Short"),
  };
  // Contacts on another server never lengthen the suffix.
  list.push_back(contact("other", base + "9999", "Other server twin"));

  EXPECT_EQ(profile_contact_label(list[0], list, 44), "Office PC · …001234");
  EXPECT_EQ(profile_contact_label(list[1], list, 44), "Fifth differs · …051234");
  EXPECT_EQ(profile_contact_label(list[2], list, 44), "Alone · …9999");
  EXPECT_EQ(profile_contact_label(list[4], list, 44), "Shared 24 · …D-777777777777777777777777");
  EXPECT_EQ(profile_contact_label(list[6], list, 44), "Korean address · …가나다라마");
  EXPECT_EQ(profile_contact_label(list[7], list, 44), "Short · …ab");

  Contact same = contact("s", base + "9999", "Same");
  same.alias = "Same";
  EXPECT_EQ(profile_contact_label(same, list, 44), "Same · …9999");
  Contact both = contact("s", base + "9999", "Office");
  both.alias = "Boss";
  EXPECT_EQ(profile_contact_label(both, list, 44), "Boss · Office · …9999");
  // Alias and name together are too long: the alias alone.
  Contact longer = contact("s", base + "9999", std::string(20, 'n'));
  longer.alias = std::string(20, 'a');
  EXPECT_EQ(profile_contact_label(longer, list, 44), std::string(20, 'a') + " · …9999");
  // A long name is shortened to width − suffix − 4 characters.
  Contact huge = contact("s", base + "9999", std::string(23, 'h') + std::string(27, 't'));
  EXPECT_EQ(profile_contact_label(huge, list, 44), std::string(23, 'h') + "…" + std::string(12, 't') + " · …9999");
  // Narrow widths keep at least 4 characters of the title.
  EXPECT_EQ(profile_contact_label(list[0], list, 10), "Of…C · …001234");
}

TEST_F(ContactsFile, LabelForAConnection) {
  Contact c = contact(kServer, kA, "Office");
  c.alias = "Boss";
  write_text(file(kContactsFileName), profile_contacts_to_json({c}));
  ConnectionTitle t = profile_contact_label_for("sess-1", kServer, kA, "DESK");
  EXPECT_EQ(t.label, "Boss · Office · …aaaa");
  EXPECT_EQ(t.session, "sess-1");
  EXPECT_EQ(t.server, kServer);
  EXPECT_EQ(t.address, kA);
  EXPECT_EQ(profile_contact_label_for("sess-1", kServer, kB, "DESK").label, "DESK · " + std::string(kB));
}

TEST_F(ContactsFile, ShowNotesSetting) {
  EXPECT_FALSE(profile_show_notes(profile()));
  ASSERT_TRUE(profile_set_show_notes(false).has_value());  // missing file: nothing to do
  ASSERT_TRUE(profile_set_show_notes(true).has_value());
  EXPECT_EQ(read_text(file(kShowNotesFileName)), "1");
  EXPECT_TRUE(profile_show_notes(profile()));
  ASSERT_TRUE(profile_set_show_notes(false).has_value());
  EXPECT_FALSE(std::filesystem::exists(file(kShowNotesFileName)));

  std::filesystem::create_directory(file(kShowNotesFileName));
  EXPECT_FALSE(profile_show_notes(profile()));
  EXPECT_FALSE(profile_set_show_notes(false).has_value());  // a folder cannot be deleted as a file
}

}  // namespace
}  // namespace tir
