/*
 * Shows one adapter as a frame: a header with its description and a close cross, a scope graph on
 * black, and a rate row whose parts are placed by hand on every resize. CheckMaxValue is one
 * refresh. It reads the bound adapter's traffic, chooses the summary caption, rescales the graph,
 * pushes the three channel values and lays the rate row out again. The LED buttons write their
 * colour into the configuration, the cross removes the adapter from the configuration and rebuilds
 * the adapter GUI, and a double-click or activation of the graph emits DetailRequested.
 */
#include "ui/VLMFrameMainTraffic.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "desktop/VLMSystem.h"
#include "ui/CaptionPanel.h"
#include "ui/CloseImage.h"
#include "ui/ElidedLabel.h"
#include "ui/LedButton.h"
#include "ui/ScopeGraph.h"
#include "ui/VLMColor.h"
#include "ui/VLMGraphLogic.h"
#include "ui/VLMMessage.h"
#include "ui/VLMRateRow.h"
#include "ui/VLMScopeSettings.h"

using vlm::ui::CaptionPanel;
using vlm::ui::CloseImage;
using vlm::ui::LedButton;
using vlm::ui::ScopeGraph;

namespace {

// Rate texts are bold, and an elided label shortens them rather than overflow. They read "-" until
// the first refresh.
QLabel* RateLabel(QWidget* parent, Qt::Alignment alignment) {
  auto* label = new vlm::ui::ElidedLabel(QStringLiteral("-"), parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setAlignment(alignment | Qt::AlignVCenter);
  return label;
}

}  // namespace

TVLMFrameMainTraffic::TVLMFrameMainTraffic(TVLMSystem& System, QWidget* AOwner)
    : QFrame(AOwner), FSystem(System) {
  resize(kDesignWidth, kDesignHeight);
  // The splitter may squeeze a pane down to a sliver; the layout must not forbid it.
  setMinimumSize(1, 1);

  auto* stream = new QWidget(this);  // PnlTrafficStream
  stream->setObjectName(QStringLiteral("PnlTrafficStream"));
  auto* frameLayout = new QVBoxLayout(this);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->addWidget(stream);

  auto* streamLayout = new QVBoxLayout(stream);
  streamLayout->setContentsMargins(0, 0, 0, 0);
  streamLayout->setSpacing(0);

  auto* desc = new QWidget(stream);  // PnlDescInterface
  desc->setFixedHeight(25);
  auto* descLayout = new QHBoxLayout(desc);
  descLayout->setContentsMargins(4, 0, 4, 0);
  LblInterface = new QLabel(desc);
  LblInterface->setObjectName(QStringLiteral("LblInterface"));
  JvImage1 = new CloseImage(desc);
  JvImage1->setObjectName(QStringLiteral("JvImage1"));
  JvImage1->setToolTip(QStringLiteral("Close"));
  JvImage1->setAccessibleName(QStringLiteral("Close"));  // the adapter is added with it
  descLayout->addWidget(LblInterface, 1);
  descLayout->addWidget(JvImage1, 0, Qt::AlignTop | Qt::AlignRight);
  descLayout->setAlignment(JvImage1, Qt::AlignRight | Qt::AlignVCenter);

  auto* data = new QWidget(stream);  // PnlDataStream
  data->setObjectName(QStringLiteral("PnlDataStream"));
  data->setAutoFillBackground(true);
  QPalette black = data->palette();
  black.setColor(QPalette::Window, Qt::black);
  data->setPalette(black);
  auto* dataLayout = new QVBoxLayout(data);
  dataLayout->setContentsMargins(0, 0, 0, 0);
  VrScope = new ScopeGraph(data);
  VrScope->setObjectName(QStringLiteral("VrScope"));
  VrScope->setMinimumSize(1, 1);
  VrScope->setAccessibleName(QStringLiteral("Traffic graph"));
  dataLayout->addWidget(VrScope);

  PnlInfoRate = new CaptionPanel(stream);
  PnlInfoRate->setObjectName(QStringLiteral("PnlInfoRate"));
  PnlInfoRate->setAccessibleName(QStringLiteral("Rates"));
  PnlInfoRate->setFixedHeight(kVLMRateRowHeight);
  // The rate row has no layout. The event filter re-runs LayoutRateRow whenever the panel changes
  // size.
  PnlInfoRate->installEventFilter(this);  // laid out by hand on every resize (LayoutRateRow)
  BtnUpload = new LedButton(PnlInfoRate);
  BtnUpload->setObjectName(QStringLiteral("BtnUpload"));
  BtnUpload->setProperty("tag", kUploadTag);
  BtnUpload->setToolTip(QStringLiteral("Upload Graph Color"));
  BtnUpload->setAccessibleName(QStringLiteral("Upload Graph Color"));
  BtnUpload->setColor(Qt::green);  // design colour: lime
  BtnDownload = new LedButton(PnlInfoRate);
  BtnDownload->setObjectName(QStringLiteral("BtnDownload"));
  BtnDownload->setProperty("tag", kDownloadTag);
  BtnDownload->setToolTip(QStringLiteral("Download Graph Color "));
  BtnDownload->setAccessibleName(QStringLiteral("Download Graph Color"));
  BtnDownload->setColor(Qt::red);
  LblRateUp = RateLabel(PnlInfoRate, Qt::AlignLeft);
  LblRateUp->setObjectName(QStringLiteral("LblRateUp"));
  LblRateUp->setAccessibleName(QStringLiteral("Upload rate"));
  LblRateDown = RateLabel(PnlInfoRate, Qt::AlignRight);
  LblRateDown->setObjectName(QStringLiteral("LblRateDown"));
  LblRateDown->setAccessibleName(QStringLiteral("Download rate"));

  streamLayout->addWidget(desc);
  streamLayout->addWidget(data, 1);
  streamLayout->addWidget(PnlInfoRate);

  connect(BtnUpload, &LedButton::clicked, this, &TVLMFrameMainTraffic::ChooseColor);
  connect(BtnDownload, &LedButton::clicked, this, &TVLMFrameMainTraffic::ChooseColor);
  connect(JvImage1, &CloseImage::clicked, this, &TVLMFrameMainTraffic::JvImage1Click);
  // Both graph signals lead to the same slot, so either one can ask for the detail window.
  connect(VrScope, &ScopeGraph::doubleClicked, this, &TVLMFrameMainTraffic::VrScopeDblClick);
  connect(VrScope, &ScopeGraph::activated, this, &TVLMFrameMainTraffic::VrScopeDblClick);
  // Tab goes through a frame as it reads: its close cross, the graph, then the two colours.
  setTabOrder(JvImage1, VrScope);
  setTabOrder(VrScope, BtnUpload);
  setTabOrder(BtnUpload, BtnDownload);

  // Only the graph settings are applied here; LED colours and grid animation come with
  // ApplyWindowSettings.
  ApplyGraphSettings(FSystem.AppConfigurator()->Configuration);
}

// Measures the two rate texts and the caption, each plus slack, and an empty text needs no width.
// It lets VLMLayoutRateRow place the LEDs, labels and caption for the current panel width, then
// applies the row height it returns.
void TVLMFrameMainTraffic::LayoutRateRow() {
  // Text widths are rounded; a pixel or two to spare keeps a text that fits from being cut.
  constexpr int kSlack = 2;
  auto needed = [](const QWidget* w, const QString& text) {
    return text.isEmpty() ? 0 : w->fontMetrics().horizontalAdvance(text) + kSlack;
  };
  const TVLMRateRow row = VLMLayoutRateRow(
      PnlInfoRate->width(), LblRateUp->fontMetrics().height(), needed(LblRateUp, LblRateUp->text()),
      needed(LblRateDown, LblRateDown->text()), needed(PnlInfoRate, PnlInfoRate->caption()));
  BtnUpload->move(row.LedUp.topLeft());
  BtnDownload->move(row.LedDown.topLeft());
  LblRateUp->setGeometry(row.Up);
  LblRateDown->setGeometry(row.Down);
  PnlInfoRate->setCaptionRect(row.Caption);
  PnlInfoRate->setFixedHeight(row.Height);
}

// The panel's events still go on to the base class, so this filter only adds the layout step and
// never swallows an event.
bool TVLMFrameMainTraffic::eventFilter(QObject* watched, QEvent* event) {
  if (watched == PnlInfoRate && event->type() == QEvent::Resize) LayoutRateRow();
  return QFrame::eventFilter(watched, event);
}

// The flag is kept even with no adapter bound; only a bound adapter's sampling is switched.
void TVLMFrameMainTraffic::SetActive(bool Value) {
  FActive = Value;
  if (FAdapter) FAdapter->SetActive(Value);
}

// A null adapter unbinds without touching the texts, which keep the last description.
void TVLMFrameMainTraffic::SetAdapter(TVLMSystemNetAdapter* Value) {
  FAdapter = Value;
  if (!FAdapter) return;
  const QString description = QString::fromStdString(FAdapter->Description());
  LblInterface->setText(description);
  // Every frame has a cross and a graph: their names say whose they are.
  JvImage1->setAccessibleName(QStringLiteral("Close %1").arg(description));
  VrScope->setAccessibleName(QStringLiteral("Traffic graph of %1").arg(description));
}

void TVLMFrameMainTraffic::ApplyGraphSettings(const TVLMRecVelmoraConfig& Config) {
  VLMApplyScopeSettings(*VrScope, Config);
}

void TVLMFrameMainTraffic::ApplyWindowSettings(const TVLMRecVelmoraConfig& Config) {
  ApplyGraphSettings(Config);
  BtnUpload->setColor(VLMToQColor(Config.ChannelUploadColor));
  BtnDownload->setColor(VLMToQColor(Config.ChannelDownloadColor));
  VrScope->setAnimateGrid(Config.AnimateGridLines);
}

// Whether rates read in bits or bytes per second is looked up in the configuration on every call,
// so a settings change shows at the next refresh.
QString TVLMFrameMainTraffic::FormatRate(uint64_t Value) const {
  const bool bits = FSystem.AppConfigurator()->Configuration.TrafficShowBps == bsBitps;
  return QString::fromStdString(VLMFormatRate(Value, bits));
}

// Only an adapter that is bound is read from; frames with none are left as they stand.
void TVLMFrameMainTraffic::CheckMaxValue() {
  if (!FAdapter) return;
  const TVLMSystemNetTraffic& traffic = FAdapter->Traffic();
  const int w = VrScope->width();
  // The graph's width in pixels is passed to both max queries; the larger direction sets the peak.
  const uint64_t peak = std::max(traffic.GetMaxDataOut(w), traffic.GetMaxDataIn(w));
  // Mean of the two directions' averages, halved by shifting. Example: in 3000 and out 1000 give
  // (4000 >> 1) = 2000.
  const uint64_t avg = (traffic.DataInAveragePerSec() + traffic.DataOutAveragePerSec()) >> 1;
  switch (FSystem.AppConfigurator()->Configuration.TrafficShowMAXAVG) {
    case maMAX:
      PnlInfoRate->setCaption(QStringLiteral("MAX : ") + FormatRate(peak));
      break;
    case maAVG:
      PnlInfoRate->setCaption(QStringLiteral("AVG : ") + FormatRate(avg));
      break;
    default:
      PnlInfoRate->setCaption(QString());
      break;
  }
  // The graph's top is derived from the peak, so the scale follows recent traffic.
  VrScope->setMaxValue(static_cast<int64_t>(VLMScopeTopValue(peak)));
  const uint64_t down = traffic.DataInPerSec();
  LblRateDown->setText(FormatRate(down));
  LblRateDown->setAccessibleDescription(LblRateDown->text());
  // Channel 2 takes the download rate, channel 1 the upload rate, and channel 0 a value computed
  // from both.
  VrScope->addValue(2, down);
  const uint64_t up = traffic.DataOutPerSec();
  LblRateUp->setText(FormatRate(up));
  LblRateUp->setAccessibleDescription(LblRateUp->text());
  // Built after both labels are set, so it names this refresh's rates, and the caption is added
  // only when one is shown.
  VrScope->setAccessibleDescription(
      QStringLiteral("Upload %1, download %2").arg(LblRateUp->text(), LblRateDown->text()) +
      (PnlInfoRate->caption().isEmpty() ? QString()
                                        : QStringLiteral(", ") + PnlInfoRate->caption()));
  VrScope->addValue(1, up);
  VrScope->addValue(0, VLMOverlapValue(up, down));
  // Texts of new widths may need more or less room, so the row is placed again after every
  // refresh.
  LayoutRateRow();  // the texts changed their widths
}

// One slot serves both LEDs. sender() gives the button that was clicked, and its "tag" property
// decides which configured colour to write. A cancelled dialog changes nothing.
void TVLMFrameMainTraffic::ChooseColor() {
  auto* button = qobject_cast<LedButton*>(sender());
  if (!button) return;
  const std::optional<QColor> chosen = VLMChooseColor(this, button->litColor());
  if (!chosen) return;
  button->setColors(*chosen, *chosen);
  TVLMSystemConfigurator& config = *FSystem.AppConfigurator();
  if (button->property("tag").toInt() == kUploadTag)
    config.Configuration.ChannelUploadColor = VLMFromQColor(*chosen);
  else
    config.Configuration.ChannelDownloadColor = VLMFromQColor(*chosen);
  // The configurator is told the configuration changed once the new colour is stored.
  config.DoUpdWinAfterConfigChanged();
}

// Closing is refused while at most one adapter is active, so the main window always keeps one.
void TVLMFrameMainTraffic::JvImage1Click() {
  TVLMSystemConfigurator& config = *FSystem.AppConfigurator();
  if (config.GetCountAdapterActive() <= 1) {
    VLMShowMessage(this, QStringLiteral("Application show monitoring at least 1 adapter"));
    return;
  }
  try {
    config.CloseAdapter(FAdapterIndex);
  } catch (const std::exception& e) {
    // The adapter is out of the list in memory, but the file could not be written.
    VLMShowMessage(this, QString::fromStdString(e.what()));
  }
  // The GUI is rebuilt even after an exception, because the adapter is already gone from the list
  // in memory.
  FSystem.AdapterGUI()->DoPrepareGUI();
}

// The index starts at -1, so a frame never bound to an index emits nothing.
void TVLMFrameMainTraffic::VrScopeDblClick() {
  // The pseudo adapter (and a frame without an adapter) has no detail to show.
  if (FAdapterIndex <= 0) return;
  emit DetailRequested(FAdapterIndex);
}
