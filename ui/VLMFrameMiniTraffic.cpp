#include "ui/VLMFrameMiniTraffic.h"

#include <QCursor>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "desktop/VLMSystem.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMGraphLogic.h"
#include "ui/VLMScopeSettings.h"

using vlm::ui::ScopeGraph;

TVLMFrameMiniTraffic::TVLMFrameMiniTraffic(TVLMSystem& System, QWidget* AOwner)
    : QFrame(AOwner), FSystem(System) {
  resize(65, 55);
  auto* layout = new QVBoxLayout(this);
  // The frame's own colour shows in this margin as a border around the graph.
  layout->setContentsMargins(3, 3, 3, 3);
  VrScope = new ScopeGraph(this);
  VrScope->setObjectName(QStringLiteral("VrScope"));
  VrScope->setMinimumSize(1, 1);
  VrScope->setAccessibleName(QStringLiteral("Traffic graph of all connections"));
  // The mini window takes the keys itself (its menu's shortcuts); the graph has no key of its
  // own there, and a focus frame would cover a third of its pixels.
  VrScope->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(VrScope);
  ApplyGraphSettings(FSystem.AppConfigurator()->Configuration);
}

void TVLMFrameMiniTraffic::ApplyGraphSettings(const TVLMRecVelmoraConfig& Config) {
  VLMApplyScopeSettings(*VrScope, Config);
}

void TVLMFrameMiniTraffic::CheckMaxValue() {
  if (!FAdapter) return;
  const TVLMSystemNetTraffic& traffic = FAdapter->Traffic();
  const int w = VrScope->width();
  const uint64_t peak = std::max(traffic.GetMaxDataOut(w), traffic.GetMaxDataIn(w));
  VrScope->setMaxValue(static_cast<int64_t>(VLMScopeTopValue(peak)));
  const bool bits = FSystem.AppConfigurator()->Configuration.TrafficShowBps == bsBitps;
  const uint64_t down = traffic.DataInPerSec();
  VrScope->addValue(2, down);
  const uint64_t up = traffic.DataOutPerSec();
  VrScope->addValue(1, up);
  VrScope->addValue(0, VLMOverlapValue(up, down));
  const QString hint = QStringLiteral("DL = ") + QString::fromStdString(VLMFormatRate(down, bits)) +
                       QStringLiteral(", UP = ") + QString::fromStdString(VLMFormatRate(up, bits));
  VrScope->setToolTip(hint);
  VrScope->setAccessibleDescription(QStringLiteral("Upload %1, download %2")
                                        .arg(QString::fromStdString(VLMFormatRate(up, bits)),
                                             QString::fromStdString(VLMFormatRate(down, bits))));
  // While the pointer is over the graph the rates show, and move with every refresh: a tip
  // keeps its old text unless it is shown again. The frame is refreshed in both views, and a
  // hidden window keeps the under-mouse mark it had when it went: only a graph on screen may
  // show its tip, or the tip would stay up over every other window.
  if (VrScope->isVisible() && VrScope->underMouse())
    QToolTip::showText(QCursor::pos(), hint, VrScope);
}
