// The mini window's graph: the pseudo adapter "All Connections" alone, without texts; its rates
// show as the graph's tool tip.
#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>

class TVLMSystem;
class TVLMSystemNetAdapter;
struct TVLMRecVelmoraConfig;

namespace vlm::ui {
class ScopeGraph;
}

class TVLMFrameMiniTraffic : public QFrame {
  Q_OBJECT

 public:
  // `System` may be null (the frame then only draws).
  TVLMFrameMiniTraffic(TVLMSystem& System, QWidget* AOwner);

  int AdapterIndex() const { return FAdapterIndex; }
  void SetAdapterIndex(int Value) { FAdapterIndex = Value; }
  // The frame's own flag only: the mini graph never switches an adapter's sampling.
  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }
  TVLMSystemNetAdapter* Adapter() const { return FAdapter; }
  void SetAdapter(TVLMSystemNetAdapter* Value) { FAdapter = Value; }
  const QString& AdapterName() const { return FAdapterName; }
  void SetAdapterName(const QString& Value) { FAdapterName = Value; }

  // One refresh as the main frames do it, with the rates in the graph's tool tip instead of
  // labels. Nothing happens while no adapter is bound.
  void CheckMaxValue();
  void ApplyGraphSettings(const TVLMRecVelmoraConfig& Config);

  vlm::ui::ScopeGraph* VrScope = nullptr;

 private:
  TVLMSystem& FSystem;
  int FAdapterIndex = 0;
  bool FActive = false;
  TVLMSystemNetAdapter* FAdapter = nullptr;
  QString FAdapterName;
};
