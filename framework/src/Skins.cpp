/*
 * Keeps a list of skins and applies one by replacing the application's style and then its palette.
 * Index -1 stands for the classic look, built from the style name captured in the constructor;
 * indexes from 0 up refer to the list. SetActiveSkin records the choice only after the style has
 * been created, and GetActiveSkinName reads that record.
 */
#include "framework/Skins.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace zylar::fw {

namespace {

// The flat look: light neutral surfaces, one blue accent, no gradients.
QPalette FlatPalette(const QPalette& base) {
  // Roles not set below keep the base value; the disabled group changes only in its three text
  // roles.
  QPalette p = base;
  const QColor window(0xF3, 0xF3, 0xF3);
  const QColor button(0xE9, 0xE9, 0xE9);
  const QColor text(0x20, 0x20, 0x20);
  const QColor accent(0x2B, 0x6C, 0xB0);
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
    p.setColor(g, QPalette::Window, window);
    p.setColor(g, QPalette::Base, Qt::white);
    p.setColor(g, QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF7));
    p.setColor(g, QPalette::Button, button);
    p.setColor(g, QPalette::Light, Qt::white);
    p.setColor(g, QPalette::Midlight, QColor(0xDD, 0xDD, 0xDD));
    p.setColor(g, QPalette::Mid, QColor(0xC8, 0xC8, 0xC8));
    p.setColor(g, QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
    p.setColor(g, QPalette::Shadow, QColor(0x80, 0x80, 0x80));
    p.setColor(g, QPalette::WindowText, text);
    p.setColor(g, QPalette::Text, text);
    p.setColor(g, QPalette::ButtonText, text);
    p.setColor(g, QPalette::Highlight, accent);
    p.setColor(g, QPalette::HighlightedText, Qt::white);
  }
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9A, 0x9A, 0x9A));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9A, 0x9A, 0x9A));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9A, 0x9A, 0x9A));
  return p;
}

}  // namespace

SkinManager::SkinManager() {
  m_skins.push_back({kParvoFlat, "Fusion", true});
  // Must run before another style is set, since this name is what SetActiveSkin(-1) later
  // recreates.
  if (qApp) m_classicStyle = QApplication::style()->name().toStdString();
}

SkinManager::~SkinManager() = default;

std::string SkinManager::GetSkinName(int index) const {
  if (index == -1) return kClassic;
  if (index < 0 || index >= GetSkinsCount()) return {};
  return m_skins[static_cast<std::size_t>(index)].name;
}

std::string SkinManager::GetActiveSkinName() const { return m_chosen ? GetSkinName(m_active) : std::string(); }

int SkinManager::FindSkin(const std::string& name) const {
  for (int i = 0; i < GetSkinsCount(); ++i)
    if (m_skins[static_cast<std::size_t>(i)].name == name) return i;
  // -1 is a valid index, so an unknown name gives -2, which SetActiveSkin rejects.
  return name == kClassic ? -1 : -2;
}

bool SkinManager::SetActiveSkin(int index) {
  if (!qApp || index < -1 || index >= GetSkinsCount()) return false;
  const bool classic = index == -1;
  const std::string styleName = classic ? m_classicStyle : m_skins[static_cast<std::size_t>(index)].styleName;
  // Created before anything changes, so an unknown style name leaves the current look and index in
  // place.
  QStyle* style = QStyleFactory::create(QString::fromStdString(styleName));
  if (!style) return false;
  QApplication::setStyle(style);  // the application takes the style over
  // Starting from the new style's own palette keeps flat colours from carrying over into the
  // classic look.
  const QPalette standard = style->standardPalette();
  QApplication::setPalette(!classic && m_skins[static_cast<std::size_t>(index)].flatPalette ? FlatPalette(standard)
                                                                                              : standard);
  m_active = index;
  m_chosen = true;
  return true;
}

}  // namespace zylar::fw
