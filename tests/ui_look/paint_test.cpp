// The painters at 96, 120 and 144 DPI, checked pixel by pixel: the background's bands, rules and
// cards with exclusive right and bottom edges, the button colours and their precedence, the TURN
// badge in narrow and wide diagnostics buttons, glyphs, focus marks and the logo.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/brand_mark.h"
#include "ui/fonts.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/paint.h"

namespace tir {
namespace {

using namespace palette;

constexpr std::uint32_t kUnpainted = 0xFF00FF;

QImage canvas(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(QColor::fromRgb(kUnpainted));
  return img;
}

std::uint32_t at(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

bool near(std::uint32_t a, std::uint32_t b, int tol) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tol) return false;
  }
  return true;
}

// Pixels of `rect` within `tol` of colour `rgb`.
int count(const QImage& img, const QRect& rect, std::uint32_t rgb, int tol = 0) {
  int n = 0;
  const QRect r = rect.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (near(at(img, x, y), rgb, tol)) ++n;
  return n;
}

// Leftmost column of `rect` holding a pixel near `rgb`, or -1.
int leftmost(const QImage& img, const QRect& rect, std::uint32_t rgb, int tol) {
  const QRect r = rect.intersected(img.rect());
  for (int x = r.left(); x <= r.right(); ++x)
    for (int y = r.top(); y <= r.bottom(); ++y)
      if (near(at(img, x, y), rgb, tol)) return x;
  return -1;
}

int s(int v, int dpi) { return ui_scale(v, dpi); }

const ui_font_set& fonts(int dpi) {
  static const ui_font_set f96 = create_ui_fonts(96, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"});
  static const ui_font_set f120 = create_ui_fonts(120, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"});
  static const ui_font_set f144 = create_ui_fonts(144, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"});
  return dpi == 96 ? f96 : dpi == 120 ? f120 : f144;
}

class AtDpi : public ::testing::TestWithParam<int> {};

QImage background(int dpi, std::uint8_t page, std::function<bool(int)> shown) {
  QImage img = canvas(s(920, dpi), s(480, dpi));
  QPainter p(&img);
  ui_paint_background(p, dpi, page, shown);
  return img;
}

TEST_P(AtDpi, BackgroundBandsAndRulesHaveExclusiveEdges) {
  const int dpi = GetParam();
  const QImage img = background(dpi, 4, {});
  EXPECT_EQ(count(img, img.rect(), kUnpainted), 0) << "the whole client is painted";
  // Sidebar: navy up to s(168) - 1.
  EXPECT_EQ(at(img, s(84, dpi), s(200, dpi)), kNavy);
  EXPECT_EQ(at(img, s(168, dpi) - 1, s(200, dpi)), kNavy);
  EXPECT_EQ(at(img, s(168, dpi), s(200, dpi)), kWhite);
  // Sidebar rule: one row band from s(358) to s(359) - 1, from s(14) to s(154) - 1.
  EXPECT_EQ(at(img, s(14, dpi), s(358, dpi)), kSidebarRule);
  EXPECT_EQ(at(img, s(154, dpi) - 1, s(359, dpi) - 1), kSidebarRule);
  EXPECT_EQ(at(img, s(14, dpi) - 1, s(358, dpi)), kNavy);
  EXPECT_EQ(at(img, s(154, dpi), s(358, dpi)), kNavy);
  EXPECT_EQ(at(img, s(80, dpi), s(358, dpi) - 1), kNavy);
  EXPECT_EQ(at(img, s(80, dpi), s(359, dpi)), kNavy);
  // Header rule.
  EXPECT_EQ(at(img, s(500, dpi), s(68, dpi)), kRule);
  EXPECT_EQ(at(img, s(500, dpi), s(69, dpi) - 1), kRule);
  EXPECT_EQ(at(img, s(500, dpi), s(68, dpi) - 1), kWhite);
  EXPECT_EQ(at(img, s(500, dpi), s(69, dpi)), kWhite);
  EXPECT_EQ(at(img, s(168, dpi), s(68, dpi)), kRule);
  EXPECT_EQ(at(img, s(920, dpi) - 1, s(68, dpi)), kRule);
  // Footer rule and footer.
  EXPECT_EQ(at(img, s(500, dpi), s(416, dpi) - 1), kWhite);
  EXPECT_EQ(at(img, s(500, dpi), s(416, dpi)), kRule);
  EXPECT_EQ(at(img, s(500, dpi), s(417, dpi)), kFooter);
  EXPECT_EQ(at(img, s(919, dpi), s(479, dpi)), kFooter);
  EXPECT_EQ(at(img, s(168, dpi) - 1, s(450, dpi)), kNavy);
  // Page 4 has no card.
  EXPECT_EQ(at(img, s(540, dpi), s(230, dpi)), kWhite);
}

TEST_P(AtDpi, PageCardsFollowThePageAndTheirControls) {
  const int dpi = GetParam();
  const auto none = [](int) { return false; };
  const auto all = [](int) { return true; };
  {
    // Page 0: a rounded card, card colour to its edges, rounded corners, right edge exclusive.
    const QImage img = background(dpi, 0, none);
    EXPECT_EQ(at(img, s(540, dpi), s(230, dpi)), kCard);
    EXPECT_EQ(at(img, s(883, dpi) - 1, s(230, dpi)), kCard);
    EXPECT_EQ(at(img, s(883, dpi), s(230, dpi)), kWhite);
    EXPECT_EQ(at(img, s(201, dpi), s(230, dpi)), kCard);
    EXPECT_EQ(at(img, s(201, dpi) - 1, s(230, dpi)), kWhite);
    EXPECT_EQ(at(img, s(540, dpi), s(139, dpi)), kCard);
    EXPECT_EQ(at(img, s(540, dpi), s(326, dpi) - 1), kCard);
    EXPECT_EQ(at(img, s(540, dpi), s(326, dpi)), kWhite);
    EXPECT_EQ(at(img, s(201, dpi), s(139, dpi)), kWhite) << "the corner is rounded";
    EXPECT_EQ(at(img, s(883, dpi) - 1, s(326, dpi) - 1), kWhite);
  }
  {
    const QImage with = background(dpi, 1, [](int id) { return id == 131; });
    const QImage without = background(dpi, 1, none);
    EXPECT_EQ(at(with, s(523, dpi), s(200, dpi)), kRule);
    EXPECT_EQ(at(with, s(524, dpi), s(200, dpi)), kWhite);
    EXPECT_EQ(at(with, s(523, dpi), s(96, dpi) - 1), kWhite);
    EXPECT_EQ(at(with, s(523, dpi), s(388, dpi) - 1), kRule);
    EXPECT_EQ(at(without, s(523, dpi), s(200, dpi)), kWhite);
  }
  {
    const QImage both = background(dpi, 2, all);
    const QImage first = background(dpi, 2, [](int id) { return id == 300; });
    const QImage neither = background(dpi, 2, none);
    EXPECT_EQ(at(neither, s(500, dpi), s(245, dpi)), kRule) << "the strip's rule is always there";
    EXPECT_EQ(at(neither, s(882, dpi), s(245, dpi)), kWhite);
    // White cards with a rule border, inside their rectangles.
    EXPECT_EQ(at(both, s(201, dpi), s(350, dpi)), kRule);
    EXPECT_EQ(at(both, s(201, dpi) + 1, s(350, dpi)), kWhite);
    EXPECT_EQ(at(both, s(535, dpi) - 1, s(350, dpi)), kRule);
    EXPECT_EQ(at(both, s(548, dpi), s(350, dpi)), kRule);
    EXPECT_EQ(at(both, s(882, dpi) - 1, s(350, dpi)), kRule);
    EXPECT_EQ(at(both, s(700, dpi), s(403, dpi) - 1), kRule);
    EXPECT_EQ(at(both, s(700, dpi), s(403, dpi)), kWhite);
    EXPECT_EQ(at(first, s(201, dpi), s(350, dpi)), kRule);
    EXPECT_EQ(at(first, s(548, dpi), s(350, dpi)), kWhite);
    EXPECT_EQ(at(neither, s(201, dpi), s(350, dpi)), kWhite);
  }
  {
    const QImage with = background(dpi, 3, [](int id) { return id == 263; });
    const QImage without = background(dpi, 3, none);
    EXPECT_EQ(at(with, s(700, dpi), s(300, dpi)), kCard);
    EXPECT_EQ(at(with, s(541, dpi), s(300, dpi)), kCard);
    EXPECT_EQ(at(with, s(541, dpi) - 1, s(300, dpi)), kWhite);
    EXPECT_EQ(at(without, s(700, dpi), s(300, dpi)), kWhite);
  }
  for (std::uint8_t page : {4, 5, 6, 7, 8, 9, 10, 255}) {
    const QImage img = background(dpi, page, all);
    EXPECT_EQ(count(img, QRect(s(169, dpi), s(70, dpi), s(750, dpi), s(345, dpi)), kWhite),
              s(750, dpi) * s(345, dpi))
        << "no card on page " << int(page);
  }
}

UiButtonLook button(int id, const QString& caption, int dpi) {
  UiButtonLook b;
  b.id = id;
  b.caption = caption;
  b.page = 4;
  b.dpi = dpi;
  b.font = fonts(dpi).at(kFontBody);
  b.icons = fonts(dpi).at(kFontIcons);
  return b;
}

QImage painted(const UiButtonLook& b, int w, int h) {
  QImage img = canvas(w, h);
  QPainter p(&img);
  ui_paint_button(p, img.rect(), b);
  return img;
}

TEST(ButtonColours, PrecedenceOfTheKindsOfButton) {
  struct Row {
    const char* name;
    int id;
    const char* caption;
    std::uint8_t page;
    bool pressed, enabled;
    std::intptr_t data;
    UiButtonColours want;
  };
  const Row rows[] = {
      {"sidebar", 250, "지원받기", 4, false, true, 0, {kNavy, kNavy, kWhite}},
      {"sidebar current", 250, "지원받기", 0, false, true, 0, {kNavyActive, kNavyActive, kWhite}},
      {"sidebar pressed", 158, "접속 설정", 0, true, true, 0, {kNavyActive, kNavyActive, kWhite}},
      {"sidebar of two pages", 251, "지원하기", 8, false, true, 0, {kNavyActive, kNavyActive, kWhite}},
      {"sidebar disabled", 185, "상담 이력", 0, false, false, 0, {kNavy, kNavy, kLightBlue}},
      {"never current", 106, "새 상담 창", 0, false, true, 0, {kNavy, kNavy, kWhite}},
      {"viewer toolbar", 1008, "화면 새로고침", 0, false, true, 0, {kNavy, kNavy, kWhite}},
      {"selected row", 323, "PC", 3, false, true, 1, {kCard, kBlue, kBlue}},
      {"selected row disabled", 333, "PC", 3, false, false, 1, {kCard, kBlue, kBlue}},
      {"row", 343, "PC", 3, false, true, 0, {kWhite, kRule, kInk}},
      {"selected tab", 111, "8자리 코드", 2, false, true, 1, {kCard, kBlue, kBlue}},
      {"tab", 259, "고정 PC ID", 2, false, true, 0, {kFooter, kFooter, kGrey}},
      {"tab disabled", 259, "고정 PC ID", 2, false, false, 0, {kFooter, kFooter, kGrey}},
      {"filled star", 322, "★", 3, false, true, 0, {kWhite, kRule, kGold}},
      {"filled star disabled", 302, "★", 2, false, false, 0, {kWhite, kRule, kGold}},
      {"empty star", 322, "☆", 3, false, true, 0, {kWhite, kRule, kInk}},
      {"disabled primary", 120, "접속 대기 시작", 0, false, false, 0, {kDisabledFill, kDisabledBorder, kDisabledText}},
      {"disabled danger", 142, "지원 종료", 1, false, false, 0, {kDisabledFill, kDisabledBorder, kDisabledText}},
      {"danger", 142, "지원 종료", 1, false, true, 0, {kDangerFill, kDangerBorder, kDangerText}},
      {"viewer danger", 1014, "지원 종료", 1, true, true, 0, {kDangerFill, kDangerBorder, kDangerText}},
      {"primary", 263, "이 PC에 연결", 3, false, true, 0, {kBlue, kBlue, kWhite}},
      {"primary pressed", 226, "로그인", 8, true, true, 0, {kNavy, kNavy, kWhite}},
      {"notices", 105, "오픈소스 고지", 0, false, true, 0, {kFooter, kFooter, kGrey}},
      {"secondary", 132, "코드 복사", 1, false, true, 0, {kWhite, kRule, kInk}},
      {"secondary pressed", 132, "코드 복사", 1, true, true, 0, {kCard, kBlue, kInk}},
  };
  for (const Row& r : rows) {
    UiButtonLook b = button(r.id, QString::fromUtf8(r.caption), 96);
    b.page = r.page;
    b.pressed = r.pressed;
    b.enabled = r.enabled;
    b.user_data = r.data;
    EXPECT_EQ(ui_button_colours(b), r.want) << r.name;
  }
}

TEST_P(AtDpi, ButtonsFillARoundedRectangleWithABorderInside) {
  const int dpi = GetParam();
  const int w = s(164, dpi), h = s(33, dpi);
  const QImage secondary = painted(button(139, "파일 보내기", dpi), w, h);
  EXPECT_EQ(at(secondary, 0, h / 2), kRule) << "left border";
  EXPECT_EQ(at(secondary, w - 1, h / 2), kRule) << "right border inside the rectangle";
  EXPECT_EQ(at(secondary, w / 2, 0), kRule);
  EXPECT_EQ(at(secondary, w / 2, h - 1), kRule);
  EXPECT_EQ(at(secondary, 2, h / 2), kWhite);
  EXPECT_EQ(at(secondary, 0, 0), kUnpainted) << "corner ellipse of size s(12) leaves the corner";
  EXPECT_GT(count(secondary, secondary.rect(), kInk, 40), 10) << "caption drawn";

  UiButtonLook primary_look = button(120, "접속 대기 시작", dpi);
  const QImage primary = painted(primary_look, w, h);
  EXPECT_EQ(at(primary, 0, h / 2), kBlue);
  EXPECT_EQ(at(primary, 2, h / 2), kBlue);
  primary_look.enabled = false;
  const QImage disabled = painted(primary_look, w, h);
  EXPECT_EQ(at(disabled, 0, h / 2), kDisabledBorder);
  EXPECT_EQ(at(disabled, 2, h / 2), kDisabledFill);
  EXPECT_GT(count(disabled, disabled.rect(), kDisabledText, 40), 10);
  EXPECT_EQ(count(disabled, disabled.rect(), kWhite), 0);

  const QImage sidebar = painted(button(254, "현재 상담", dpi), s(148, dpi), s(38, dpi));
  EXPECT_EQ(at(sidebar, 0, 0), kNavy) << "the sidebar's item is filled navy under its corners";
}

TEST_P(AtDpi, StarsAreGoldOnlyWhenFilled) {
  const int dpi = GetParam();
  const int w = s(33, dpi), h = s(33, dpi);
  UiButtonLook filled = button(322, "★", dpi);
  filled.font = fonts(dpi).at(kFontBold);
  UiButtonLook empty = filled;
  empty.caption = "☆";
  const QImage a = painted(filled, w, h);
  const QImage b = painted(empty, w, h);
  EXPECT_GT(count(a, a.rect(), kGold, 30), 5);
  EXPECT_EQ(at(a, 0, h / 2), kRule);
  EXPECT_EQ(count(b, b.rect(), kGold, 30), 0);
  EXPECT_GT(count(b, b.rect(), kInk, 40), 3);
  EXPECT_EQ(at(b, 0, h / 2), kRule);
  EXPECT_EQ(at(b, 2, h / 2), kWhite);
}

TEST_P(AtDpi, DiagnosticsShowTheTurnBadgeNarrowOrWide) {
  const int dpi = GetParam();
  const QString turn = QString::fromUtf8(kTurnCaption.data(), static_cast<qsizetype>(kTurnCaption.size()));
  const int h = s(38, dpi);
  const int bw = s(64, dpi), bh = 2 * s(11, dpi);
  const int by = (h - bh) / 2;
  {
    // Narrower than s(130): the badge alone, centred; no words.
    const int w = s(130, dpi) - 1;
    const QImage img = painted(button(188, turn, dpi), w, h);
    const QRect badge((w - bw) / 2, by, bw, bh);
    EXPECT_EQ(at(img, badge.left() + 2, badge.top() + bh / 2), kBadgeFill);
    EXPECT_EQ(at(img, badge.left(), badge.top() + bh / 2), kBadgeBorder);
    EXPECT_EQ(at(img, badge.left() - 1, badge.top() + bh / 2), kNavy);
    QImage outside = img;
    QPainter(&outside).fillRect(badge, QColor::fromRgb(kNavy));
    EXPECT_EQ(count(outside, outside.rect(), kWhite, 60), 0) << "no caption outside the badge";
    EXPECT_GT(count(img, badge.adjusted(s(22, dpi), 0, 0, 0), kWhite, 60), 5) << "TURN";
  }
  {
    // Wide: "연결 진단" and the badge s(5) inside the right edge.
    const int w = s(148, dpi);
    const QImage img = painted(button(188, turn, dpi), w, h);
    const QRect badge(w - s(5, dpi) - bw, by, bw, bh);
    EXPECT_EQ(at(img, badge.left() + 2, badge.top() + bh / 2), kBadgeFill);
    EXPECT_EQ(at(img, badge.right(), badge.top() + bh / 2), kBadgeBorder);
    EXPECT_EQ(at(img, badge.right() + 1, badge.top() + bh / 2), kNavy);
    EXPECT_GT(count(img, QRect(0, 0, badge.left(), h), kWhite, 60), 10) << "words left of the badge";
  }
  for (const char* other : {"연결 진단", "연결 진단 · TURN"}) {
    // Any other caption is words, even when narrow; the viewer's button behaves the same.
    for (int id : {188, 1004}) {
      const QImage img = painted(button(id, QString::fromUtf8(other), dpi), s(129, dpi), h);
      EXPECT_EQ(count(img, img.rect(), kBadgeFill), 0) << other;
      EXPECT_GT(count(img, img.rect(), kWhite, 60), 10) << other;
    }
  }
  const QImage viewer = painted(button(1004, turn, dpi), s(100, dpi), h);
  EXPECT_GT(count(viewer, viewer.rect(), kBadgeFill), 20);
}

TEST_P(AtDpi, TurnBadgeHasItsMarkAndWord) {
  const int dpi = GetParam();
  QImage img = canvas(s(80, dpi), s(30, dpi));
  const QRect r(s(4, dpi), s(4, dpi), s(64, dpi), 2 * s(11, dpi));
  {
    QPainter p(&img);
    ui_paint_turn_badge(p, r, dpi, fonts(dpi).at(kFontBody));
  }
  EXPECT_EQ(at(img, r.left() + s(13, dpi), r.top() + s(8, dpi)), kBadgeMark) << "middle dot";
  EXPECT_EQ(at(img, r.left() + s(7, dpi), r.top() + s(14, dpi)), kBadgeMark) << "left dot";
  EXPECT_EQ(at(img, r.left() + s(19, dpi), r.top() + s(14, dpi)), kBadgeMark) << "right dot";
  EXPECT_EQ(at(img, r.left() + 2, r.top() + r.height() / 2), kBadgeFill);
  EXPECT_EQ(at(img, r.left(), r.top() + r.height() / 2), kBadgeBorder);
  EXPECT_EQ(count(img, QRect(r.left(), r.top(), s(22, dpi), r.height()), kWhite, 60), 0);
  EXPECT_GT(count(img, QRect(r.left() + s(22, dpi), r.top(), r.width() - s(22, dpi), r.height()), kWhite, 60), 10);
}

TEST_P(AtDpi, SidebarGlyphComesBeforeTheCaption) {
  const int dpi = GetParam();
  const int w = s(148, dpi), h = s(38, dpi);
  UiButtonLook with = button(250, "지원받기", dpi);
  with.icon_font = true;
  UiButtonLook without = with;
  without.icon_font = false;
  const QImage a = painted(with, w, h);
  const QImage b = painted(without, w, h);
  const int glyph_left = s(11, dpi), text_left = s(35, dpi);
  const int em = fonts(dpi).at(kFontIcons).pixelSize();
  EXPECT_GT(count(a, QRect(glyph_left, 0, em, h), kWhite, 90), 5) << "glyph";
  const int first_white = leftmost(a, a.rect(), kWhite, 90);
  EXPECT_GE(first_white, glyph_left);
  EXPECT_LE(first_white, glyph_left + em);
  EXPECT_GE(leftmost(a, QRect(glyph_left + em, 0, w, h), kWhite, 90), text_left - 1) << "caption moved by s(24)";
  const int text_only = leftmost(b, b.rect(), kWhite, 90);
  EXPECT_GE(text_only, glyph_left);
  EXPECT_LT(text_only, glyph_left + s(6, dpi)) << "no glyph: the caption starts s(11) in";
  // Every glyph keyed by the icon code points draws something.
  for (char32_t cp : ui_glyph_code_points()) {
    QImage g = canvas(s(15, dpi), s(15, dpi));
    g.fill(Qt::black);
    {
      QPainter p(&g);
      ui_paint_glyph(p, cp, QRectF(0, 0, s(15, dpi), s(15, dpi)), Qt::white);
    }
    EXPECT_GT(count(g, g.rect(), 0xFFFFFF, 120), 4) << std::hex << static_cast<std::uint32_t>(cp);
  }
  EXPECT_EQ(ui_glyph_code_points().size(), 13u);
  int keyed = 0;
  for (int id : {250, 254, 251, 255, 272, 157, 158, 185, 188, 202, 106, 121, 1004, 1010, 1011, 1012, 1013}) {
    if (ui_button_glyph(id) != 0) ++keyed;
  }
  EXPECT_EQ(keyed, 17);
  EXPECT_EQ(ui_button_glyph(142), 0u);
  EXPECT_EQ(ui_button_glyph(250), 0xE7F4u);
  EXPECT_EQ(ui_button_glyph(1013), 0xE8B7u);
}

TEST_P(AtDpi, FocusMarkSitsInsideTheCaptionRectangle) {
  const int dpi = GetParam();
  const int w = s(164, dpi), h = s(33, dpi);
  UiButtonLook b = button(139, "파일 보내기", dpi);
  const QImage plain = painted(b, w, h);
  b.focused = true;
  const QImage focused = painted(b, w, h);
  const int in = s(4, dpi);
  const QRect top_edge(in, in, w - 2 * in, 1);
  EXPECT_EQ(count(plain, top_edge, kInk, 40), 0);
  EXPECT_GT(count(focused, top_edge, kInk, 40), (w - 2 * in) / 4) << "a dotted line";
  EXPECT_EQ(count(focused, QRect(in, in - 1, w - 2 * in, 1), kInk, 40), 0);
}

TEST_P(AtDpi, LogoDrawsTheMarkThenTheRestOfTheName) {
  const int dpi = GetParam();
  const int w = s(142, dpi), h = s(42, dpi);
  const QFont& font = fonts(dpi).at(kFontLogo);
  QImage img = canvas(w, h);
  {
    QPainter p(&img);
    ui_paint_logo(p, img.rect(), dpi, font);
  }
  const int mark_w = s(81, dpi);
  const int mark_h = (mark_w * 114 + 223) / 447;
  const int mark_y = (h - mark_h) / 2 + s(1, dpi);
  EXPECT_EQ(count(img, img.rect(), kUnpainted), 0);
  EXPECT_GT(count(img, QRect(0, mark_y, mark_w, mark_h), kWhite, 40), 10) << "the mark's word";
  EXPECT_GT(count(img, QRect(0, mark_y, mark_w, mark_h), kBadgeMark, 40), 5) << "the mark's emblem";
  EXPECT_EQ(count(img, QRect(0, 0, w, mark_y), kWhite, 60), 0) << "nothing above the mark";
  EXPECT_EQ(count(img, QRect(mark_w, 0, s(5, dpi), h), kWhite, 60), 0) << "gap before the text";
  EXPECT_GT(count(img, QRect(mark_w + s(5, dpi), 0, w, h), kWhite, 60), 10) << "navelo";
  EXPECT_EQ(count(img, QRect(w - 1, 0, 1, h), kWhite, 100), 0) << "the name is whole, not cut at the edge";
  // The mark fills its width: the badge starts at the item's left edge (in line with the rest of
  // the sidebar) and its word reaches the mark's right edge, so "navelo" continues it.
  EXPECT_LE(leftmost(img, QRect(0, mark_y, mark_w, mark_h), kBadgeMark, 60), 1);
  EXPECT_GT(count(img, QRect(mark_w - s(2, dpi), mark_y, s(2, dpi), mark_h), kWhite, 100), 0);
  // Both halves of the word stand on one baseline.
  auto lowest_white = [&](const QRect& r) {
    for (int y = r.bottom(); y >= r.top(); --y)
      if (count(img, QRect(r.left(), y, r.width(), 1), kWhite, 60) > 1) return y;
    return -1;
  };
  const int mark_word_left = mark_w * 316 / 447;
  const int word_base = lowest_white(QRect(mark_word_left, 0, mark_w - mark_word_left, h));
  const int rest_base = lowest_white(QRect(mark_w + s(5, dpi), 0, w - mark_w - s(5, dpi), h));
  EXPECT_GE(word_base, 0);
  EXPECT_LE(std::abs(word_base - rest_base), 1) << word_base << " / " << rest_base;

  QImage fallback = canvas(w, h);
  {
    QPainter p(&fallback);
    ui_paint_logo_with(p, fallback.rect(), dpi, font, nullptr);
  }
  EXPECT_EQ(count(fallback, fallback.rect(), kBadgeMark, 40), 0);
  const int first = leftmost(fallback, fallback.rect(), kWhite, 60);
  EXPECT_GE(first, 0);
  EXPECT_LT(first, s(4, dpi)) << "Tirnavelo from the item's left edge";
}

INSTANTIATE_TEST_SUITE_P(Dpi, AtDpi, ::testing::Values(96, 120, 144));

TEST(BrandMark, IsOurOwnImageOfItsSize) {
  const auto png = ui_brand_mark_png();
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  QImage img;
  ASSERT_TRUE(img.loadFromData(png.data(), static_cast<int>(png.size()), "PNG"));
  EXPECT_EQ(img.size(), QSize(447, 114));
  const QImage* on_navy = ui_brand_mark_on(kNavy);
  ASSERT_NE(on_navy, nullptr);
  EXPECT_EQ(ui_brand_mark_on(kNavy), on_navy) << "made once";
  EXPECT_EQ(at(*on_navy, 0, 0), kNavy);
}

TEST(StaticColours, ByControl) {
  const std::pair<int, UiStaticColours> rows[] = {
      {100, {kWhite, kNavy}},  {228, {kWhite, kNavy}},    {101, {kLightBlue, kNavy}}, {116, {kLightBlue, kNavy}},
      {252, {kLightBlue, kNavy}}, {102, {kBlue, kWhite}}, {131, {kBlue, kWhite}},     {192, {kBlue, kWhite}},
      {103, {kInk, kFooter}},  {110, {kInk, kCard}},      {114, {kInk, kCard}},       {216, {kInk, kCard}},
      {260, {kInk, kCard}},    {267, {kInk, kCard}},      {112, {kInk, kWhite}},      {253, {kInk, kWhite}},
      {300, {kInk, kWhite}},   {310, {kInk, kWhite}},     {301, {kGrey, kWhite}},     {193, {kGrey, kWhite}},
      {179, {kGrey, kWhite}},  {113, {kGrey, kWhite}},
  };
  for (const auto& [id, want] : rows) EXPECT_EQ(ui_static_colours(id), want) << id;
}

TEST(Elide, CutsWholeCharactersAndEndsWithDots) {
  const QFont& f = fonts(96).at(kFontBody);
  const QString long_text = QString::fromUtf8("상담원 이름이 아주 길어서 한 줄에 다 들어가지 않는 경우");
  const QFontMetrics fm(f);
  const int width = fm.horizontalAdvance(long_text) / 2;
  const QString cut = ui_elide_end(long_text, f, width);
  EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
  EXPECT_LE(fm.horizontalAdvance(cut), width);
  EXPECT_TRUE(long_text.startsWith(cut.left(cut.size() - 3)));
  EXPECT_EQ(ui_elide_end("짧은 글", f, 500), QString::fromUtf8("짧은 글"));
  // An emoji (a surrogate pair) is kept whole or left out.
  const QString emoji = QString::fromUtf8("ab😀😀😀😀😀😀😀😀");
  for (int w = 0; w < fm.horizontalAdvance(emoji); w += 3) {
    const QString c = ui_elide_end(emoji, f, w);
    for (qsizetype i = 0; i < c.size(); ++i) {
      if (c.at(i).isHighSurrogate()) {
        ASSERT_LT(i + 1, c.size());
        EXPECT_TRUE(c.at(i + 1).isLowSurrogate());
      }
      if (c.at(i).isLowSurrogate()) {
        ASSERT_GT(i, 0);
        EXPECT_TRUE(c.at(i - 1).isHighSurrogate());
      }
    }
  }
}

}  // namespace
}  // namespace tir

namespace tir {
namespace {

TEST(WindowIcon, TheEmblemAtTheSmallAndLargeSizesOfTheDpi) {
  for (int dpi : {96, 120, 144}) {
    const QIcon icon = ui_window_icon(dpi);
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(ui_scale(16, dpi), ui_scale(16, dpi)))) << dpi;
    EXPECT_TRUE(sizes.contains(QSize(ui_scale(32, dpi), ui_scale(32, dpi)))) << dpi;
  }
  const QImage img = ui_emblem_image(32).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(img.pixel(16, 30) & 0xFFFFFF, palette::kNavy) << "the square";
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << "rounded corner";
  EXPECT_EQ(img.pixel(11, 10) & 0xFFFFFF, palette::kBadgeMark) << "the arrow";
}

}  // namespace
}  // namespace tir
