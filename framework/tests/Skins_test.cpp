/*
 * Walks one skin manager through its index scheme, in which -1 is the classic look, 0 the single
 * listed skin and -2 FindSkin's answer for an unknown name. The checks run in order on the same
 * object and change the application's own style, so the starting style is read before anything is
 * set.
 */
#include "framework/Skins.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QStyle>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;

TEST(SkinManager, NothingIsChosenUntilASkinIsSet) {
  test::App();
  const QString startStyle = QApplication::style()->name();
  SkinManager skins;
  EXPECT_EQ(skins.GetSkinsCount(), 1);
  EXPECT_EQ(skins.GetSkinName(0), "Parvo Flat");
  EXPECT_EQ(skins.GetSkinName(-1), "Classic");
  EXPECT_EQ(skins.GetSkinName(1), "");
  // The index is -1 both before a choice and after choosing Classic; the empty name tells the two
  // apart.
  EXPECT_EQ(skins.GetActiveSkin(), -1);
  EXPECT_EQ(skins.GetActiveSkinName(), "");
  EXPECT_EQ(skins.FindSkin("Parvo Flat"), 0);
  EXPECT_EQ(skins.FindSkin("Classic"), -1);
  EXPECT_EQ(skins.FindSkin("parvo flat"), -2);
  EXPECT_EQ(skins.FindSkin(""), -2);

  ASSERT_TRUE(skins.SetActiveSkin(0));
  EXPECT_EQ(skins.GetActiveSkinName(), "Parvo Flat");
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor(0xF3, 0xF3, 0xF3));

  ASSERT_TRUE(skins.SetActiveSkin(-1));
  EXPECT_EQ(skins.GetActiveSkinName(), "Classic");
  EXPECT_EQ(QApplication::style()->name(), startStyle);

  EXPECT_FALSE(skins.SetActiveSkin(1));
  EXPECT_FALSE(skins.SetActiveSkin(-2));
  EXPECT_EQ(skins.GetActiveSkin(), -1);
}

}  // namespace
