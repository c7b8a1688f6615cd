// The window's layout table itself, which both windows draw: what must hold
// of it whatever a change does to it. The windows' own tests check that
// each draws the table as it says.

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/layout.h"
#include "app/presenter.h"

namespace dornis {
namespace {

std::string ParentOf(const TControlDef& c) { return c.parent ? c.parent : kFormName; }

TEST(LayoutTest, NamesAreUniqueAndParentsAreTheWindowsGroupBoxes) {
  std::set<std::string> names;
  for (const TControlDef& c : Controls()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "twice";
    EXPECT_EQ(FindControl(c.name), &c);
    if (c.parent == nullptr) continue;
    const TControlDef* parent = FindControl(c.parent);
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->kind, TControlKind::kGroupBox);
    EXPECT_EQ(parent->parent, nullptr) << "group boxes lie in the window";
  }
  EXPECT_EQ(FindControl("Edit12"), nullptr);
  EXPECT_EQ(FindControl(""), nullptr);
}

// Each parent's controls that take a place have the places 0, 1, 2, ...;
// labels take none, everything else one.
TEST(LayoutTest, TabPlacesRunFromZeroWithoutGapsInEachParent) {
  std::map<std::string, std::vector<int>> places;
  for (const TControlDef& c : Controls()) {
    SCOPED_TRACE(c.name);
    if (c.kind == TControlKind::kLabel) {
      EXPECT_EQ(c.tab, -1);
      continue;
    }
    EXPECT_GE(c.tab, 0);
    places[ParentOf(c)].push_back(c.tab);
  }
  // The window and the four group boxes that hold controls (GroupBox1 only
  // frames some of the window's).
  EXPECT_EQ(places.size(), 5u);
  for (auto& [parent, tabs] : places) {
    SCOPED_TRACE(parent);
    std::sort(tabs.begin(), tabs.end());
    for (size_t i = 0; i < tabs.size(); ++i) EXPECT_EQ(tabs[i], static_cast<int>(i));
  }
}

TEST(LayoutTest, KeyboardOrderHoldsEveryControlOnceEachParentBeforeItsControls) {
  const std::vector<const TControlDef*> order = KeyboardOrder();
  ASSERT_EQ(order.size(), Controls().size());
  std::set<std::string> seen;
  for (const TControlDef* c : order) {
    SCOPED_TRACE(c->name);
    if (c->parent != nullptr) {
      EXPECT_TRUE(seen.count(c->parent)) << "before its group box";
    }
    EXPECT_TRUE(seen.insert(c->name).second);
  }
  // The window's own controls in their places, a group box's controls right
  // after it.
  std::vector<std::string> window_order;
  for (const TControlDef* c : order) {
    if (c->parent == nullptr) window_order.push_back(c->name);
  }
  EXPECT_EQ(window_order.front(), "Edit1");
  EXPECT_EQ(window_order.back(), "Memo4");
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i]->kind != TControlKind::kGroupBox) continue;
    SCOPED_TRACE(order[i]->name);
    size_t j = i + 1;
    while (j < order.size() && order[j]->parent != nullptr &&
           std::string(order[j]->parent) == order[i]->name) {
      ++j;
    }
    size_t children = 0;
    for (const TControlDef& c : Controls()) children += c.parent && ParentOf(c) == order[i]->name;
    EXPECT_EQ(j - i - 1, children);
    // Within the group box: places ascending, labels last.
    for (size_t k = i + 2; k < j; ++k) {
      if (order[k]->tab >= 0) {
        EXPECT_LT(order[k - 1]->tab, order[k]->tab) << order[k]->name;
      }
    }
  }
}

// Every shown control lies within its parent's client area (a group box's
// border and title included), and no two shown controls of one parent that
// take the keyboard overlap: each can be seen and clicked. Memo3 alone lies
// below the window's client area, never seen.
TEST(LayoutTest, ShownControlsLieInTheirParentAndDoNotOverlap) {
  for (const TControlDef& c : Controls()) {
    SCOPED_TRACE(c.name);
    int width = kFormClientWidth;
    int height = kFormClientHeight;
    if (c.parent != nullptr) {
      width = FindControl(c.parent)->rect.width;
      height = FindControl(c.parent)->rect.height;
    }
    const bool inside = c.rect.left >= 0 && c.rect.top >= 0 &&
                        c.rect.left + c.rect.width <= width &&
                        c.rect.top + c.rect.height <= height;
    // The hidden fields (Edit5, Edit6, Label1, Label2) lie where they may.
    if (c.visible) {
      EXPECT_EQ(inside, std::string(c.name) != "Memo3");
    }
    EXPECT_GT(c.rect.width, 0);
    EXPECT_GT(c.rect.height, 0);
  }
  auto overlap = [](const TRect& a, const TRect& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width &&
           a.top < b.top + b.height && b.top < a.top + a.height;
  };
  const auto controls = Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const TControlDef& a = controls[i];
      const TControlDef& b = controls[j];
      if (!a.visible || !b.visible || !TakesFocus(a.kind) || !TakesFocus(b.kind)) continue;
      if (ParentOf(a) != ParentOf(b)) continue;
      EXPECT_FALSE(overlap(a.rect, b.rect)) << a.name << " and " << b.name;
    }
  }
}

// The controls the presenter names are in the layout, of a kind that can
// do what it asks; every button has its handler and nothing else has one.
TEST(LayoutTest, ThePresentersControlsAndHandlersAreInTheLayout) {
  using K = TControlKind;
  const std::pair<TControl, TControlKind> named[] = {
      {TControl::Edit1, K::kEdit},    {TControl::Edit2, K::kEdit},
      {TControl::Edit3, K::kEdit},    {TControl::Edit4, K::kPassword},
      {TControl::Edit5, K::kEdit},    {TControl::Edit6, K::kEdit},
      {TControl::Edit7, K::kEdit},    {TControl::Edit8, K::kEdit},
      {TControl::Edit9, K::kEdit},    {TControl::Edit10, K::kEdit},
      {TControl::Edit11, K::kEdit},   {TControl::Memo1, K::kMemo},
      {TControl::Memo2, K::kMemo},    {TControl::Memo4, K::kLog},
      {TControl::Button6, K::kButton}, {TControl::Button7, K::kButton},
  };
  for (const auto& [control, kind] : named) {
    SCOPED_TRACE(ControlName(control));
    const TControlDef* c = FindControl(ControlName(control));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->kind, kind);
  }
  int buttons = 0;
  for (const TControlDef& c : Controls()) {
    SCOPED_TRACE(c.name);
    const bool button = c.kind == TControlKind::kButton;
    buttons += button;
    EXPECT_EQ(TMainPresenter::ClickOf(c.name) != nullptr, button);
  }
  EXPECT_EQ(buttons, 7);
  EXPECT_EQ(TMainPresenter::ClickOf("Button1"), &TMainPresenter::Button1Click);
  EXPECT_EQ(TMainPresenter::ClickOf("Button5"), &TMainPresenter::Button5Click);
  EXPECT_EQ(TMainPresenter::ClickOf("Button7"), &TMainPresenter::Button7Click);
}

}  // namespace
}  // namespace dornis
