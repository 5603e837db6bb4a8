#include "ui/control_table.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tir {
namespace {

constexpr auto S = ControlKind::Static;
constexpr auto B = ControlKind::Button;
constexpr auto E = ControlKind::Edit;
constexpr auto C = ControlKind::DropDown;
constexpr auto K = ControlKind::CheckBox;
constexpr auto L = ControlKind::ListView;
constexpr auto V = ControlKind::ScrollBar;
constexpr std::uint8_t kAll = kNoPage;

// Written in the table's reading order: id, page, kind, font, x, y, w, h, text.
constexpr ui_control_record r(std::int32_t id, std::uint8_t page, ControlKind kind, std::int32_t font,
                              std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                              std::string_view text = {}) {
  return ui_control_record{x, y, w, h, text, id, font, page, kind};
}

// The fixed records: sign-in page, sidebar, header, pages 0, 2, 1, 7, 5, 6, 4 and the footer.
constexpr std::array kGroupA = {
    r(220, 8, S, kFontBold, 42, 111, 650, 28, "관리자가 등록한 이메일과 비밀번호를 입력하세요."),
    r(221, 8, S, kFontSmall, 43, 145, 660, 24),
    r(222, 8, S, kFontBold, 42, 183, 440, 20, "등록 이메일"),
    r(223, 8, E, kFontBody, 42, 205, 450, 32),
    r(224, 8, S, kFontBold, 42, 251, 440, 20, "상담원 비밀번호"),
    r(225, 8, E, kFontBody, 42, 273, 450, 32),
    r(226, 8, B, kFontBold, 42, 324, 180, 38, "로그인"),
    r(227, 8, B, kFontBody, 234, 324, 108, 38, "취소"),
    r(100, kAll, S, kFontLogo, 14, 12, 142, 42, "Tirnavelo"),
    r(101, kAll, S, kFontSmall, 21, 73, 134, 22, "내 PC"),
    r(250, kAll, B, kFontBold, 10, 98, 148, 38, "지원받기"),
    r(158, kAll, B, kFontBody, 10, 141, 148, 38, "접속 설정"),
    r(252, kAll, S, kFontSmall, 21, 203, 134, 20, "상담원"),
    r(251, kAll, B, kFontBold, 10, 227, 148, 38, "지원하기"),
    r(157, kAll, B, kFontBody, 10, 269, 148, 38, "최근 · 즐겨찾기"),
    r(185, kAll, B, kFontBody, 10, 311, 148, 38, "상담 이력"),
    r(228, kAll, S, kFontBold, 19, 371, 140, 22),
    r(116, kAll, S, kFontSmall, 19, 397, 140, 20),
    r(121, kAll, B, kFontBold, 10, 424, 148, 38, "상담원 로그인"),
    r(202, kAll, B, kFontBody, 10, 424, 148, 38, "로그아웃"),
    r(254, kAll, B, kFontBold, 10, 102, 148, 38, "현재 상담"),
    r(255, kAll, B, kFontBody, 10, 146, 148, 38, "파일 전송"),
    r(188, kAll, B, kFontBody, 10, 190, 148, 38, "연결 진단"),
    r(106, kAll, B, kFontBody, 10, 325, 148, 38, "새 상담 창"),
    r(142, kAll, B, kFontBold, 12, 418, 144, 40, "지원 종료"),
    r(253, kAll, S, kFontTitle, 32, 20, 340, 34),
    r(102, kAll, S, kFontBold, 380, 24, 341, 28),
    r(256, 0, S, kFontBold, 40, 102, 655, 28),
    r(110, 0, S, kFontTitle, 63, 165, 610, 32, "이 PC로 지원받기"),
    r(114, 0, S, kFontBody, 64, 206, 604, 40, "접속 대기를 시작하면 내 접속 코드를 확인할 수 있습니다."),
    r(120, 0, B, kFontBold, 64, 255, 205, 43, "접속 대기 시작"),
    r(112, 0, S, kFontBold, 41, 352, 660, 24, "요청이 오면 상담원 이름을 확인하세요"),
    r(113, 0, S, kFontBody, 41, 381, 660, 34,
      "한 번 허용하면 화면과 파일을 공유하고 상담원이 마우스와 키보드를 조작합니다."),
    r(216, 0, S, kFontSmall, 290, 263, 395, 28),
    r(111, 2, B, kFontBold, 33, 79, 339, 33, "8자리 코드"),
    r(259, 2, B, kFontBold, 375, 79, 339, 33, "고정 PC ID"),
    r(271, 2, B, kFontSmall, 215, 252, 294, 32),
    r(122, 2, E, kFontBold, 33, 122, 486, 34),
    r(268, 2, S, kFontSmall, 33, 161, 660, 21),
    r(173, 2, S, kFontBody, 33, 195, 156, 24, "접속 비밀번호 (선택)"),
    r(156, 2, E, kFontBody, 195, 190, 332, 31),
    r(179, 2, K, kFontBody, 548, 191, 154, 28, "비밀번호 저장"),
    r(123, 2, B, kFontBold, 530, 120, 184, 38, "고객 PC에 연결"),
    r(130, 1, S, kFontBold, 34, 94, 316, 25, "내 접속 코드"),
    r(131, 1, S, kFontCode, 34, 128, 330, 49, "----  ----"),
    r(132, 1, B, kFontBody, 34, 186, 96, 34, "코드 복사"),
    r(171, 1, B, kFontBody, 244, 186, 106, 34, "PC ID 복사"),
    r(281, 1, B, kFontBody, 138, 186, 98, 34, "재발급"),
    r(143, 1, S, kFontBold, 34, 252, 302, 22, "참가자"),
    r(133, 1, C, kFontBody, 34, 283, 306, 151),
    r(180, 1, B, kFontBold, 34, 337, 131, 37, "일시정지"),
    r(269, 1, B, kFontBody, 172, 337, 168, 37, "클립보드 끄기"),
    r(134, 1, S, kFontBold, 375, 94, 348, 27, "상담 안내"),
    r(135, 1, S, kFontBody, 375, 127, 341, 48),
    r(136, 1, B, kFontBold, 375, 181, 178, 37, "제어 허용"),
    r(137, 1, B, kFontBody, 564, 181, 150, 37, "요청 거절"),
    r(258, 1, S, kFontBody, 375, 249, 332, 105),
    r(257, 1, S, kFontBody, 34, 251, 305, 136),
    r(144, 1, S, kFontBold, 375, 240, 345, 22, "파일 전송"),
    r(138, 1, S, kFontSmall, 375, 267, 344, 39),
    r(139, 1, B, kFontBody, 375, 311, 164, 33, "파일 보내기"),
    r(203, 1, B, kFontBody, 550, 311, 164, 33, "폴더 보내기"),
    r(140, 1, B, kFontBody, 375, 352, 80, 33, "받기"),
    r(204, 1, B, kFontSmall, 463, 352, 140, 33, "실패 항목 재전송"),
    r(141, 1, B, kFontBody, 610, 352, 104, 33, "거절 / 취소"),
    r(205, 7, S, kFontBold, 42, 111, 659, 30),
    r(206, 7, E, kFontBody, 42, 150, 661, 157),
    r(207, 7, B, kFontBold, 42, 320, 240, 36, "모두 받기 · 저장 폴더 선택"),
    r(208, 7, B, kFontBody, 581, 320, 122, 36, "돌아가기"),
    r(191, 5, S, kFontTitle, 42, 104, 660, 32, "이 상담원 PC의 접속 이력"),
    r(186, 5, L, kFontBody, 42, 147, 664, 139),
    r(198, 5, S, kFontSmall, 43, 291, 663, 31),
    r(270, 5, B, kFontBody, 43, 331, 147, 34, "상세 기록"),
    r(187, 5, B, kFontBody, 604, 422, 124, 31, "돌아가기"),
    r(196, 6, S, kFontBold, 42, 113, 655, 27, "현재 연결 상태"),
    r(192, 6, S, kFontBold, 43, 151, 655, 27),
    r(197, 6, S, kFontSmall, 43, 191, 655, 20, "최근 30초 기록"),
    r(193, 6, E, kFontBody, 42, 214, 664, 90),
    r(194, 6, B, kFontBold, 42, 320, 151, 36, "진단 정보 복사"),
    r(195, 6, B, kFontBody, 205, 320, 161, 36, "상담으로 돌아가기"),
    r(176, 4, S, kFontTitle, 42, 110, 665, 31, "이 PC의 비밀번호 접속"),
    r(172, 4, S, kFontBody, 42, 149, 665, 23),
    r(165, 4, S, kFontBold, 42, 177, 650, 23),
    r(177, 4, S, kFontSmall, 42, 216, 314, 20, "새 비밀번호 (12자 이상)"),
    r(166, 4, E, kFontBody, 42, 241, 312, 30),
    r(178, 4, S, kFontSmall, 378, 216, 314, 20, "비밀번호 확인"),
    r(167, 4, E, kFontBody, 377, 241, 328, 30),
    r(168, 4, B, kFontBold, 42, 308, 170, 40, "저장하고 접속 대기"),
    r(169, 4, B, kFontBody, 223, 308, 160, 40, "비밀번호 접속 끄기"),
    r(170, 4, B, kFontBody, 395, 308, 105, 40, "돌아가기"),
    r(103, kAll, S, kFontBody, 28, 425, 534, 46),
    r(105, kAll, B, kFontSmall, 585, 430, 135, 31, "오픈소스 고지"),
};

// Pages 2 (favourites header), 3 (recent PCs and favourites) and 9 (alias and memo).
constexpr std::array kGroupB = {
    r(234, 2, S, kFontBold, 34, 259, 183, 25, "즐겨찾기"),
    r(232, 2, B, kFontBold, 518, 254, 36, 28, "〈"),
    r(233, 2, B, kFontBold, 560, 254, 36, 28, "〉"),
    r(160, 2, B, kFontSmall, 607, 254, 106, 28, "전체 보기"),
    r(236, 2, S, kFontBody, 38, 316, 660, 34, "최근 접속 목록에서 별을 누르면 여기에 표시됩니다."),
    r(242, 3, S, kFontBold, 32, 95, 40, 26, "검색"),
    r(181, 3, E, kFontBody, 77, 89, 440, 33),
    r(231, 3, B, kFontBody, 531, 89, 183, 33, "즐겨찾기만 보기"),
    r(235, 3, S, kFontBold, 34, 142, 313, 23),
    r(237, 3, S, kFontBody, 34, 202, 304, 64),
    r(238, 3, V, kFontBody, 342, 173, 16, 235),
    r(174, 3, S, kFontTitle, 394, 156, 301, 29),
    r(261, 3, S, kFontSmall, 395, 193, 302, 21),
    r(260, 3, S, kFontBody, 395, 219, 300, 48),
    r(267, 3, S, kFontSmall, 395, 271, 306, 21),
    r(262, 3, S, kFontBold, 395, 296, 306, 22),
    r(263, 3, B, kFontBold, 395, 326, 175, 36, "이 PC에 연결"),
    r(264, 3, B, kFontSmall, 577, 326, 121, 36, "접속 정보 입력"),
    r(265, 3, B, kFontSmall, 395, 370, 175, 29, "별칭·메모 수정"),
    r(266, 3, B, kFontSmall, 577, 370, 121, 29, "이력"),
    r(164, 3, B, kFontBold, 593, 427, 120, 34, "돌아가기"),
    r(241, 9, S, kFontTitle, 42, 105, 660, 33, "별칭·메모 수정"),
    r(240, 9, S, kFontSmall, 43, 145, 658, 22),
    r(189, 9, S, kFontBold, 43, 173, 660, 20, "별칭"),
    r(182, 9, E, kFontBody, 42, 193, 660, 29),
    r(190, 9, S, kFontBold, 43, 230, 660, 20, "PC 메모"),
    r(183, 9, E, kFontBody, 42, 251, 660, 55),
    r(162, 9, B, kFontBody, 42, 323, 120, 31, "목록에서 삭제"),
    r(184, 9, B, kFontBold, 576, 323, 126, 31, "저장"),
    r(239, 9, B, kFontBold, 604, 422, 124, 31, "돌아가기"),
};

// Sidebar notes button, the previous-memo button, the history memo button and the notes page.
constexpr std::array kGroupE = {
    r(272, kAll, B, kFontBody, 10, 234, 148, 38, "상담 메모"),
    r(273, kAll, B, kFontSmall, 414, 429, 147, 32, "직전 상담 메모"),
    r(274, 5, B, kFontBody, 201, 331, 159, 34, "메모 작성"),
    r(277, 10, S, kFontBold, 34, 86, 682, 29),
    r(278, 10, S, kFontBody, 34, 122, 682, 26),
    r(279, 10, S, kFontBody, 34, 153, 682, 49),
    r(280, 10, S, kFontBold, 34, 211, 682, 25),
    r(275, 10, E, kFontBody, 34, 241, 682, 158),
    r(276, 10, B, kFontBold, 584, 428, 134, 34, "돌아가기"),
};

std::vector<ui_control_record> build_table() {
  std::vector<ui_control_record> t;
  t.insert(t.end(), kGroupA.begin(), kGroupA.end());
  t.insert(t.end(), kGroupB.begin(), kGroupB.end());
  // Two favourite cards on page 2, the second 347 units right of the first.
  for (int e = 0; e < 2; ++e) {
    const int g = 347 * e;
    const int base = 300 + 10 * e;
    t.push_back(r(base, 2, S, kFontBold, 45 + g, 300, 264, 23));
    t.push_back(r(base + 1, 2, S, kFontSmall, 45 + g, 329, 294, 20));
    t.push_back(r(base + 2, 2, B, kFontBold, 322 + g, 299, 32, 25, "★"));
    t.push_back(r(base + 3, 2, B, kFontSmall, 45 + g, 362, 92, 29, "바로 연결"));
    t.push_back(r(base + 4, 2, B, kFontSmall, 143 + g, 362, 118, 29, "별칭·메모 수정"));
    t.push_back(r(base + 5, 2, B, kFontSmall, 267 + g, 362, 87, 29, "이력"));
  }
  // Five list rows on page 3: a star and the row's own button.
  for (int row = 2; row <= 6; ++row) {
    t.push_back(r(302 + 10 * row, 3, B, kFontBold, 33, 48 * row + 80, 33, 33, "☆"));
    t.push_back(r(303 + 10 * row, 3, B, kFontBody, 72, 48 * row + 76, 263, 41));
  }
  t.insert(t.end(), kGroupE.begin(), kGroupE.end());
  return t;
}

constexpr std::array kSidebarIds = {100, 101, 106, 116, 121, 142, 157, 158, 185,
                                    188, 202, 228, 250, 251, 252, 254, 255, 272};

template <std::size_t N>
constexpr bool contains(const std::array<int, N>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

constexpr std::array kMultiLineStatics = {103, 113, 114, 135, 138, 257, 258, 260};
constexpr std::array kPasswordEdits = {156, 166, 167, 225};
constexpr std::array kMultiLineEdits = {183, 275};
constexpr std::array kReadOnlyEdits = {193, 206};

constexpr std::array<std::string_view, 4> kHistoryColumns = {"시각", "고객 PC", "상담원", "활동"};

}  // namespace

std::span<const ui_control_record> ui_control_table() {
  static const std::vector<ui_control_record> table = build_table();
  return table;
}

const ui_control_record* ui_find_control(int id) {
  for (const auto& rec : ui_control_table()) {
    if (rec.id == id) return &rec;
  }
  return nullptr;
}

bool ui_is_sidebar_control(int id) { return contains(kSidebarIds, id); }

StaticStyle ui_static_style(int id) {
  if (id == 100) return StaticStyle::Logo;
  if (id == 102) return StaticStyle::SingleLineRight;
  if (contains(kMultiLineStatics, id)) return StaticStyle::MultiLine;
  return StaticStyle::SingleLine;
}

EditStyle ui_edit_style(int id) {
  if (contains(kPasswordEdits, id)) return EditStyle::Password;
  if (contains(kMultiLineEdits, id)) return EditStyle::MultiLine;
  if (contains(kReadOnlyEdits, id)) return EditStyle::ReadOnlyMultiLine;
  return EditStyle::SingleLine;
}

int ui_edit_limit(int id) {
  switch (id) {
    case 122: return 40;
    case 156:
    case 166:
    case 167: return 128;
    case 182: return 80;
    case 223: return 254;
    case 225: return 256;
    case 206: return 2'097'152;
    case 275: return 2'048;
    default: return 512;
  }
}

std::string_view ui_edit_cue_banner(int id) {
  switch (id) {
    case 122: return "8자리 코드 또는 고정 PC ID";
    case 223: return "name@example.com";
    case 181: return "PC 이름, 별칭, PC ID 또는 메모";
    default: return {};
  }
}

std::span<const std::string_view> ui_history_columns() { return kHistoryColumns; }

UiRect ui_record_units(const ui_control_record& record) {
  const int x = ui_is_sidebar_control(record.id) ? record.x : record.x + kSidebarWidth;
  return UiRect{x, record.y, record.w, record.h};
}

UiRect ui_record_rect(const ui_control_record& record, int dpi) {
  const UiRect u = ui_record_units(record);
  return UiRect{ui_scale(u.x, dpi), ui_scale(u.y, dpi), ui_scale(u.w, dpi), ui_scale(u.h, dpi)};
}

bool ui_page_allows(const ui_control_record& record, std::uint8_t page) {
  return record.page == kNoPage || record.page == page;
}

}  // namespace tir
