// One adapter in the main window: its description, a scrolling graph of its receive (Rx) and
// transmit (Tx) rates, the current rates, an optional peak or average line and the two colour
// buttons. The main window's one-second timer calls CheckMaxValue on every shown frame.
//
// The frame reads the rates and history of the bound adapter's traffic object (written by the
// traffic thread; atomic values and a locked history) and the display settings of the
// configurator (GUI thread only).
#pragma once

#include <QFrame>
#include <cstdint>

class QLabel;
class TVLMSystem;
class TVLMSystemNetAdapter;
struct TVLMRecVelmoraConfig;

namespace vlm::ui {
class CaptionPanel;
class CloseImage;
class LedButton;
class ScopeGraph;
}  // namespace vlm::ui

class TVLMFrameMainTraffic : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kDesignWidth = 350;
  static constexpr int kDesignHeight = 100;
  static constexpr int kUploadTag = 1;
  static constexpr int kDownloadTag = 2;

  // `System` is the root object (may be null: then the frame only draws). Applies the graph
  // settings.
  TVLMFrameMainTraffic(TVLMSystem& System, QWidget* AOwner);

  int AdapterIndex() const { return FAdapterIndex; }
  void SetAdapterIndex(int Value) { FAdapterIndex = Value; }
  // Listed in the settings; also switches the bound adapter's sampling on or off.
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  TVLMSystemNetAdapter* Adapter() const { return FAdapter; }
  // Binds the adapter; a non-empty one gives the frame its description.
  void SetAdapter(TVLMSystemNetAdapter* Value);

  // One refresh: rescale to the recent peak, push the newest rates, update the texts. Nothing
  // happens while no adapter is bound.
  void CheckMaxValue();
  // The graph settings of the frame's creation.
  void ApplyGraphSettings(const TVLMRecVelmoraConfig& Config);
  // The main window's settings step: the graph settings plus the LED colours and the grid
  // animation.
  void ApplyWindowSettings(const TVLMRecVelmoraConfig& Config);

  // Places the LEDs, the rates and the summary below the graph for the current width and texts:
  // never one over another (see VLMRateRow.h).
  void LayoutRateRow();

  // The components, for the main window and for tests.
  vlm::ui::ScopeGraph* VrScope = nullptr;
  QLabel* LblInterface = nullptr;
  vlm::ui::CloseImage* JvImage1 = nullptr;
  vlm::ui::CaptionPanel* PnlInfoRate = nullptr;
  QLabel* LblRateUp = nullptr;
  QLabel* LblRateDown = nullptr;
  vlm::ui::LedButton* BtnUpload = nullptr;
  vlm::ui::LedButton* BtnDownload = nullptr;

 signals:
  // A double-click on the graph of a real adapter (index > 0); the detail window listens here.
  void DetailRequested(int AdapterIndex);

 public slots:
  void ChooseColor();
  void JvImage1Click();
  void VrScopeDblClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString FormatRate(uint64_t Value) const;

  TVLMSystem& FSystem;
  int FAdapterIndex = -1;
  bool FActive = false;
  TVLMSystemNetAdapter* FAdapter = nullptr;
};
