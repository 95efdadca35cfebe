// The mini window: a tiny borderless window, on top, holding the graph of "All Connections".
// Its context menu is the main window's; dragging the graph with the left button moves it.
#pragma once

#include <QPoint>
#include <QWidget>

class QMenu;
class TVLMSystem;
class TVLMFrameMiniTraffic;

class TVLMFormMini : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 69;
  static constexpr int kClientHeight = 55;
  // The frame colour 0x006A3B18 of the settings' colour order: a dark blue.
  static constexpr uint32_t kFrameColor = 0x006A3B18;

  // `PopMain` is the main window's menu (borrowed). Binds the graph to the pseudo adapter.
  TVLMFormMini(TVLMSystem& System, QMenu* PopMain, QWidget* Parent = nullptr);

  // Graph settings, grid animation and the window's opacity from the settings.
  void UpdateWinAfterConfigChanged();

  TVLMFrameMiniTraffic* FrameAllConn = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();

  TVLMSystem& FSystem;
  QMenu* FPopMain;
  QPoint FPressAt;  // where the left button went down on the graph (global)
  bool FPressed = false;
};
