// The "Adapter Sniffing Monitor Form": the packets of one adapter that pass a fixed filter (set
// by the detail window from the row that was double-clicked), one at a time: their properties in
// a two-column list and their data bytes in a read-only hex view.
//
// Threads: packets arrive in the sniffer thread (the adapter's OnPacketAvailable). The filter is
// copied when the window is shown, and the kept packets live in a shared block under one lock,
// so the worker never touches a widget and a packet that arrives while the window goes away
// finds the block still there. The timer, the buttons, showing and closing run in the main
// thread. At most kMaxKeptPackets are kept: past that, the oldest goes for each new one.
#pragma once

#include <QDialog>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "QvorShareLib/LibUtils/QvorNetSnifferPacket.h"
#include "ui/HexView.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;
class TVLMSystem;
class TVLMSystemNetAdapter;

class TVLMFormSniffingAdapter : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 901;
  static constexpr int kClientHeight = 497;
  static constexpr int kMaxKeptPackets = 100000;

  explicit TVLMFormSniffingAdapter(TVLMSystem& System, QWidget* Parent = nullptr);
  ~TVLMFormSniffingAdapter() override;

  uint32_t AdapterIndex() const { return FAdapterIndex; }
  // Binds the adapter: its packets come here from now on (and no longer from the adapter bound
  // before, if another); the next tick shows the packet at the current position again.
  void SetAdapterIndex(uint32_t Value);
  TVLMSystemNetAdapter* Adapter() const { return FAdapter; }

  // The filter, set before the window is shown.
  const std::string& SrcAddress() const { return FSrcAddress; }
  void SetSrcAddress(std::string V) { FSrcAddress = std::move(V); }
  const std::string& DestAddress() const { return FDestAddress; }
  void SetDestAddress(std::string V) { FDestAddress = std::move(V); }
  uint32_t SrcPort() const { return FSrcPort; }
  void SetSrcPort(uint32_t V) { FSrcPort = V; }
  uint32_t DestPort() const { return FDestPort; }
  void SetDestPort(uint32_t V) { FDestPort = V; }
  uint32_t PID() const { return FPID; }
  void SetPID(uint32_t V) { FPID = V; }
  const std::string& ProgramName() const { return FProgramName; }
  void SetProgramName(std::string V) { FProgramName = std::move(V); }
  const std::string& PacketType() const { return FPacketType; }
  void SetPacketType(std::string V) { FPacketType = std::move(V); }

  // The packet handler (sniffer thread): keeps a copy of a packet that passes the filter while
  // the window is open.
  void EventOnPacketAvailable(const TQVRecPacket& APacket);
  int KeptPackets() const;
  int CountShow() const;
  bool Paused() const { return FPaused; }
  bool Closed() const;
  // Shows the packet at the current position (nothing when none is kept).
  void ShowPacket();

  // What the hex view shows of a kept packet: the whole captured frame with its link, IP and
  // transport headers and its payload marked, or, when the capture kept no frame (packet
  // sockets), the packet's data bytes unmarked.
  struct TPacketView {
    QByteArray Bytes;
    QList<vlm::ui::HexView::Region> Regions;
  };
  static TPacketView PacketView(const TQVObjPacket& Packet);

  // "Packet Date": the short date and the long time of the system's locale, the date alone at
  // exactly midnight. `DateTime` counts days since 1899-12-30.
  static QString PacketDateText(double DateTime);

  // The components.
  QLabel* LblAdapter = nullptr;
  QLineEdit* EdtPID = nullptr;
  QLineEdit* EdtProgramName = nullptr;
  QComboBox* CbxPacketType = nullptr;
  QLineEdit* EdtSrcAddress = nullptr;
  QSpinBox* SdtSrcPort = nullptr;
  QLineEdit* EdtDestAddress = nullptr;
  QSpinBox* SdtDestPort = nullptr;
  QTreeWidget* lvwPacketProperties = nullptr;
  vlm::ui::HexView* MPHMain = nullptr;
  QLabel* LblValueNumPacket = nullptr;
  QProgressBar* AswNextPacket = nullptr;
  QPushButton* BtnPrevPacket = nullptr;
  QPushButton* BtnNextPacket = nullptr;
  QPushButton* BtnOK = nullptr;
  QTimer* TimMain = nullptr;

 public slots:
  // Closing, by "OK" or the system menu: the kept packets are discarded.
  void done(int Result) override;
  void TimMainTimer();
  void BtnNextPacketClick();
  void BtnPrevPacketClick();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  // What the sniffer thread reads and writes, shared with the adapter's handler so that it
  // outlives the window for a packet already on its way.
  struct TShared {
    std::mutex Lock;
    bool Closed = true;
    std::string SrcAddress, DestAddress, PacketType;  // empty: any
    uint32_t SrcPort = 0, DestPort = 0;               // 0: any
    std::deque<TQVObjPacket> Packets;
    int CountShow = 0;
  };

  static void KeepPacket(TShared& Shared, const TQVRecPacket& APacket);
  void FormShow();
  void FormClose();
  void Step(int Delta);
  void ClearView();

  TVLMSystem& FSystem;
  uint32_t FAdapterIndex = 0;
  TVLMSystemNetAdapter* FAdapter = nullptr;
  std::string FSrcAddress, FDestAddress;
  uint32_t FSrcPort = 0, FDestPort = 0, FPID = 0;
  std::string FProgramName, FPacketType;
  bool FPaused = false;
  std::shared_ptr<TShared> FShared;
};
