#include "ui/VLMTheme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace vlm::ui {

namespace {

// Fusion outlines a check box in the window colour made darker: on this dark window an unchecked
// box is a dark square on a dark field. A light rim makes it visible wherever it is drawn (check
// boxes, and the check marks of list rows, which Fusion draws as the same primitive).
class TMeterStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox) return;
    painter->save();
    const bool enabled = option->state & State_Enabled;
    painter->setPen(enabled ? QColor(0x8F, 0xA3, 0xC4) : QColor(0x4A, 0x55, 0x6A));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
  }
};

}  // namespace

void ApplyDarkTheme(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
    app.setStyle(new TMeterStyle(fusion));

  const QColor window(0x1B, 0x24, 0x36);  // deep sapphire
  const QColor base(0x12, 0x18, 0x26);    // inputs and lists
  const QColor button(0x24, 0x30, 0x48);
  const QColor text(0xDC, 0xE4, 0xF2);
  const QColor highlight(0x2F, 0x6F, 0xD0);
  const QColor disabled(0x6B, 0x76, 0x8C);

  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, QColor(0x24, 0x30, 0x48));
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabled);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(0xFF, 0x60, 0x60));
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, QColor(0x6F, 0xA8, 0xFF));
  p.setColor(QPalette::Light, button.lighter(140));
  p.setColor(QPalette::Midlight, button.lighter(120));
  p.setColor(QPalette::Mid, button.darker(120));
  p.setColor(QPalette::Dark, window.darker(150));
  p.setColor(QPalette::Shadow, Qt::black);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  p.setColor(QPalette::Disabled, QPalette::Highlight, button);
  app.setPalette(p);

  // Only what the palette cannot say: the menu's look and the splitter handles between graphs.
  app.setStyleSheet(
      QStringLiteral("QMenu { background: #1f2a3e; border: 1px solid #34456a; padding: 2px; }"
                     "QMenu::item { padding: 3px 22px 3px 22px; }"
                     "QMenu::item:selected { background: #2f6fd0; color: white; }"
                     "QMenu::item:disabled { color: #6b768c; }"
                     "QMenu::separator { height: 1px; background: #34456a; margin: 3px 6px; }"
                     "QSplitter::handle { background: #34456a; }"
                     "QToolTip { border: 1px solid #34456a; }"));
}

QIcon AppIcon() {
  // The desktop's icon theme first (an installed package puts it there), the program's own
  // rendering of the same picture otherwise.
  QIcon own;
  for (int size : kAppIconSizes)
    own.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/velmora-meter.png").arg(size),
                QSize(size, size));
  return QIcon::fromTheme(QStringLiteral("velmora-meter"), own);
}

}  // namespace vlm::ui
