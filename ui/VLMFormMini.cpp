#include "ui/VLMFormMini.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWindow>

#include "desktop/VLMSystem.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMColor.h"
#include "ui/VLMFrameMiniTraffic.h"
#include "ui/VLMGraphLogic.h"
#include "ui/VLMPlacement.h"

TVLMFormMini::TVLMFormMini(TVLMSystem& System, QMenu* PopMain, QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FSystem(System),
      FPopMain(PopMain) {
  setObjectName(QStringLiteral("VLMFormMini"));
  setWindowTitle(QStringLiteral("VelmoraMeter"));
  // The rates show as a tip; a tool window that is not the active one would get none.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  // It holds no control, yet it must take the keyboard for the shortcuts of its menu.
  setFocusPolicy(Qt::StrongFocus);
  resize(kClientWidth, kClientHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 3, 4, 3);
  FrameAllConn = new TVLMFrameMiniTraffic(FSystem, this);
  FrameAllConn->setObjectName(QStringLiteral("FrameAllConn"));
  FrameAllConn->setAutoFillBackground(true);
  QPalette palette = FrameAllConn->palette();
  palette.setColor(QPalette::Window, VLMToQColor(kFrameColor));
  FrameAllConn->setPalette(palette);
  layout->addWidget(FrameAllConn);
  FrameAllConn->VrScope->installEventFilter(this);
  FormCreate();
}

void TVLMFormMini::FormCreate() {
  FrameAllConn->SetAdapter(FSystem.NetMonitor()->GetNetAdapter(0));
}

void TVLMFormMini::showEvent(QShowEvent* event) {
  // Only when the program shows it: the window system's own show (a workspace switch, a
  // de-iconify) keeps the place the window manager has.
  if (!event->spontaneous()) FormShow();
  QWidget::showEvent(event);
}

void TVLMFormMini::hideEvent(QHideEvent* event) {
  // The rates' tip belongs to the graph: it goes with the window.
  if (QToolTip::isVisible()) QToolTip::hideText();
  QWidget::hideEvent(event);
}

void TVLMFormMini::FormShow() {
  UpdateWinAfterConfigChanged();
  // First showing: 100 pixels in from the right and bottom edges of the whole desktop. Later
  // showings keep wherever the user dragged it.
  if (pos() == QPoint(0, 0)) {
    const QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    move(desktop.width() - 100, desktop.height() - 100);
  }
  // Wherever it was put or dragged, all of it stays on a screen (a panel may cover that
  // corner, a screen may have gone).
  vlm::ui::VLMKeepOnScreen(*this);
}

void TVLMFormMini::UpdateWinAfterConfigChanged() {
  const TVLMRecVelmoraConfig& config = FSystem.AppConfigurator()->Configuration;
  FrameAllConn->VrScope->setAnimateGrid(config.AnimateGridLines);
  FrameAllConn->ApplyGraphSettings(config);
  const int blend = config.TransparentWindows ? VLMAlphaBlendValue(config.TransparentValue) : 255;
  setWindowOpacity(blend / 255.0);
}

void TVLMFormMini::contextMenuEvent(QContextMenuEvent* event) {
  if (FPopMain) FPopMain->popup(event->globalPos());
}

bool TVLMFormMini::eventFilter(QObject* watched, QEvent* event) {
  // Dragging anywhere on the graph moves the window (it has no caption to drag). The right
  // button is left to the context menu. The window manager takes the move over only once the
  // pointer really moves: handing it the press itself made it keep the click, so a click on the
  // mini window did not give it the keyboard and F1 or F3 after it went nowhere.
  if (watched != FrameAllConn->VrScope) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) break;
      FPressAt = mouse->globalPosition().toPoint();
      FPressed = true;
      activateWindow();
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!FPressed || !(mouse->buttons() & Qt::LeftButton) || !windowHandle()) break;
      if ((mouse->globalPosition().toPoint() - FPressAt).manhattanLength() <
          QApplication::startDragDistance())
        break;
      FPressed = false;
      windowHandle()->startSystemMove();
      return true;
    }
    case QEvent::MouseButtonRelease:
      FPressed = false;
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
