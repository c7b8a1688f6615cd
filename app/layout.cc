/*
 * Holds the window's controls and fonts in two constant tables and answers lookups on them. The
 * rows form a tree through parent names, and KeyboardOrder() flattens that tree by calling
 * AppendInOrder() first for the window and then again for each placed group box. The results are
 * spans, references and pointers into the tables, so nothing is copied and they stay valid as long
 * as the program runs.
 */
#include "app/layout.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace dornis {

namespace {

using K = TControlKind;
using F = TFont;

// Tab places restart in each parent: Edit1 has 0 in the window and Edit3 has 0 in GroupBox2. A
// parent must match a group box's name exactly; a misspelt one would leave the control in
// Controls() but drop it from KeyboardOrder().
const TControlDef kControls[] = {
    // name, kind, parent, {left, top, width, height}, text, tab, visible, font
    {"Edit1", K::kEdit, nullptr, {208, 88, 193, 21}, "", 0, true, F::kForm},
    {"Button1", K::kButton, nullptr, {408, 88, 113, 20}, "站点根目录", 1, true, F::kSansSerif},
    {"Edit2", K::kEdit, nullptr, {208, 128, 193, 21}, "", 2, true, F::kForm},
    {"Button2", K::kButton, nullptr, {408, 128, 113, 20}, "选择原始文件目录", 3, true, F::kForm},
    // GroupBox1 only frames the four controls above, which belong to the
    // window.
    {"GroupBox1", K::kGroupBox, nullptr, {200, 64, 329, 97}, "网站程序复制", 4, true, F::kForm},

    {"GroupBox2", K::kGroupBox, nullptr, {200, 8, 329, 49}, "数据库连接信息", 5, true, F::kForm},
    {"Edit3", K::kEdit, "GroupBox2", {16, 16, 105, 21}, "", 0, true, F::kForm},
    {"Edit4", K::kPassword, "GroupBox2", {136, 16, 105, 21}, "", 1, true, F::kForm},
    {"Button3", K::kButton, "GroupBox2", {248, 16, 65, 20}, "测试连接", 2, true, F::kSansSerif},

    {"GroupBox3", K::kGroupBox, nullptr, {200, 168, 329, 185}, "数据库复制", 6, true, F::kForm},
    {"CheckBox1", K::kCheckBox, "GroupBox3", {16, 16, 121, 17}, "是否复制数据库    ", 0, true, F::kForm},
    {"Edit9", K::kEdit, "GroupBox3", {16, 40, 201, 21}, "", 1, true, F::kForm},
    {"Edit10", K::kEdit, "GroupBox3", {16, 64, 201, 21}, "", 2, true, F::kForm},
    {"Button6", K::kButton, "GroupBox3", {240, 40, 73, 20}, "脚本地址", 3, true, F::kForm},
    // Shown only in database-directory mode.
    {"Button7", K::kButton, "GroupBox3", {240, 64, 73, 20}, "原始目录", 4, false, F::kForm},
    {"Label5", K::kLabel, "GroupBox3", {12, 88, 186, 13}, "自定义执行sql语句(一行一句)           ", -1, true, F::kForm},
    {"Label6", K::kLabel, "GroupBox3", {16, 165, 149, 13}, "可用标签:^domain^=域名     ", -1, true, F::kForm},

    {"GroupBox4", K::kGroupBox, nullptr, {200, 360, 329, 113}, "配置文件修改", 7, true, F::kForm},
    // Edit5, Edit6, Label1 and Label2: fields of the settings file that the
    // window does not show.
    {"Edit5", K::kEdit, "GroupBox4", {24, 152, 177, 21}, "", 0, false, F::kForm},
    {"Edit6", K::kEdit, "GroupBox4", {24, 152, 177, 21}, "", 1, false, F::kForm},
    {"Edit7", K::kEdit, "GroupBox4", {16, 48, 177, 21}, "", 2, true, F::kForm},
    {"Edit8", K::kEdit, "GroupBox4", {16, 80, 177, 21}, "", 3, true, F::kForm},
    {"Edit11", K::kEdit, "GroupBox4", {16, 16, 169, 21}, "", 4, true, F::kForm},
    {"Button4", K::kButton, "GroupBox4", {192, 16, 129, 20}, "选择(原始文件目录)", 5, true, F::kForm},
    {"Label3", K::kLabel, "GroupBox4", {200, 52, 99, 13}, "数据库名字段         ", -1, true, F::kForm},
    {"Label4", K::kLabel, "GroupBox4", {200, 80, 96, 13}, "网站域名字段        ", -1, true, F::kForm},
    {"Label1", K::kLabel, "GroupBox4", {208, 155, 120, 13}, "数据库用户名字段        ", -1, false, F::kForm},
    {"Label2", K::kLabel, "GroupBox4", {216, 156, 105, 13}, "数据库密码字段       ", -1, false, F::kForm},

    {"GroupBox5", K::kGroupBox, nullptr, {8, 8, 185, 465}, "域名列表(一行一个)", 8, true, F::kForm},
    {"Memo1", K::kMemo, "GroupBox5", {8, 16, 169, 441}, "", 0, true, F::kForm},

    {"Button5", K::kButton, nullptr, {407, 479, 121, 42}, "开始", 9, true, F::kStart},
    // Memo2 lies over GroupBox3 but belongs to the window.
    {"Memo2", K::kMemo, nullptr, {216, 272, 297, 57}, "", 10, true, F::kForm},
    // Below the client area: never seen.
    {"Memo3", K::kMemo, nullptr, {144, 568, 385, 41}, "Memo3", 11, true, F::kForm},
    // The program log: progress and the reasons behind failures, newest
    // last.
    {"Memo4", K::kLog, nullptr, {8, 480, 385, 41}, "", 12, true, F::kForm},
};

// Indexed by the value of TFont, so the rows must keep the enum's order: kStart is 2 and picks the
// third row, 13 px.
const TFontDef kFonts[] = {
    {"Tahoma", 11},
    {"MS Sans Serif", 11},
    {"微软雅黑", 13},
};

// Names are compared by content, since equal literals need not share an address. Null is settled
// first because a string_view cannot be built from it; two nulls match, meaning the window itself.
bool SameParent(const TControlDef& c, const char* parent) {
  if (c.parent == nullptr || parent == nullptr) return c.parent == parent;
  return std::string_view(c.parent) == parent;
}

// Appends the children of `parent` depth first. Only placed group boxes are descended into, so one
// with tab -1 would be listed without its controls.
void AppendInOrder(const char* parent, std::vector<const TControlDef*>* out) {
  std::vector<const TControlDef*> placed;
  std::vector<const TControlDef*> unplaced;
  for (const TControlDef& c : kControls) {
    if (!SameParent(c, parent)) continue;
    (c.tab >= 0 ? placed : unplaced).push_back(&c);
  }
  // Stable, so controls sharing a tab place keep the table's order.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const TControlDef* a, const TControlDef* b) { return a->tab < b->tab; });
  for (const TControlDef* c : placed) {
    out->push_back(c);
    // The box goes in before its controls: GroupBox2, Edit3, Edit4, Button3, then GroupBox3.
    if (c->kind == TControlKind::kGroupBox) AppendInOrder(c->name, out);
  }
  // Labels follow everything placed, nested controls included: Label5 and Label6 come after
  // Button7 and before GroupBox4.
  out->insert(out->end(), unplaced.begin(), unplaced.end());
}

}  // namespace

const TFontDef& FontDef(TFont font) { return kFonts[static_cast<int>(font)]; }

std::span<const TControlDef> Controls() { return kControls; }

// Case-sensitive scan; the first match wins, so names need to be unique.
const TControlDef* FindControl(std::string_view name) {
  for (const TControlDef& c : kControls) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Judges the kind alone: a hidden edit such as Edit5 still gives true.
bool TakesFocus(TControlKind kind) {
  return kind != TControlKind::kGroupBox && kind != TControlKind::kLabel;
}

// Group boxes, labels and hidden controls are all in the result, so a caller wanting only focus
// stops has to filter it with TakesFocus() and `visible`.
std::vector<const TControlDef*> KeyboardOrder() {
  std::vector<const TControlDef*> out;
  out.reserve(std::size(kControls));
  AppendInOrder(nullptr, &out);
  return out;
}

}  // namespace dornis
