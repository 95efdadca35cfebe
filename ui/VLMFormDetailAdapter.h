// The "Detail Network Traffic" window: for one adapter, what its detail collector finds every
// cycle, on four pages: processes, address pairs (two lists), TCP connections, listening ports.
//
// Binding (SetAdapterIndex) marks the adapter for detail work and hooks the collector's four
// events to the page handlers; closing undoes both. Binding another adapter while bound first
// releases the one before, so an adapter is marked exactly while this window shows its detail.
// The page handlers run in the main thread while the detail thread waits; each works only while
// its page is the active one, so a hidden page keeps its rows and does not age them.
//
// Each list is a TVLMDetailListModel behind a sort proxy: rows are changed in place, so the
// views keep their order, scroll position and selection across cycles.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QStringList>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "capture/VLMSystemNetDetailTraffic.h"

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;
class TVLMDetailListModel;
class TVLMFormSniffingAdapter;
class TVLMSystem;
class TVLMSystemNetAdapter;

class TVLMFormDetailAdapter : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 867;
  static constexpr int kClientHeight = 478;
  enum TPage { pgProcessNetActivity, pgNetworkActivity, pgNetworkConnection, pgListeningPorts };
  // Cells of the rows (caption = 0, sub-item k = k + 1), shown and bookkeeping.
  enum TProcessCell { pcName, pcPath, pcPID, pcTx, pcRx, pcTotal, pcBwTx, pcBwRx, pcBwTotal };
  enum TActivityCell { acName, acPID, acLocal, acRemote, acTx, acRx, acTotal, acMark, acAge };
  enum TTCPCell {
    tcName,
    tcPID,
    tcLocal,
    tcLocalPort,
    tcRemote,
    tcRemotePort,
    tcState,
    tcRawLocal,
    tcRawRemote,
    tcMark
  };
  enum TListenCell { lcName, lcPath, lcPID, lcAddress, lcPort, lcProtocol, lcRawAddress, lcMark };

  explicit TVLMFormDetailAdapter(TVLMSystem& System, QWidget* Parent = nullptr);
  ~TVLMFormDetailAdapter() override;

  uint32_t AdapterIndex() const { return FAdapterIndex; }
  void SetAdapterIndex(uint32_t Value);
  TVLMSystemNetAdapter* Adapter() const { return FAdapter; }
  const QStringList& ListLocalAddress() const { return FListLocalAddress; }
  bool IsLocalAddress(const QString& Address) const;
  bool IsLocalAddress(const std::string& Address) const;
  // A broadcast (255.255.255.255 or the directed broadcast of one of the adapter's networks)
  // or a multicast group (IPv4 224.0.0.0/4, IPv6 ff00::/8).
  bool IsGroupAddress(const QString& Address) const;
  // "0.0.0.0" -> "Unspecified/0.0.0.0", "127.0.0.1" -> "Loopback", others unchanged.
  static QString DisplayAddress(const QString& Address);

  // The page handlers (the collector's events).
  void EventOnGetListListening(const TVLMDetailList& List);
  void EventOnGetListTCPConnection(const TVLMDetailList& List);
  void EventOnGetListNetworkActivity(const TVLMDetailList& List);
  void EventOnGetListProcNetwork(const TVLMDetailList& List);

  // The sniffing window, made on the first double-click on a row.
  TVLMFormSniffingAdapter* SniffingForm() const { return FSniffing; }

  // The components.
  QLabel* LblAdapter = nullptr;
  QLabel* LblCapture = nullptr;  // why nothing can be captured, when that is so
  QTabWidget* PcgMain = nullptr;
  QTableView* LvwMain = nullptr;
  QTableView* LvwNetworkActivity = nullptr;
  QTableView* LvwForwNetworkActivity = nullptr;
  QTableView* LvwTCP = nullptr;
  QTableView* LvwListening = nullptr;
  TVLMDetailListModel* ModelMain = nullptr;
  TVLMDetailListModel* ModelNetworkActivity = nullptr;
  TVLMDetailListModel* ModelForwNetworkActivity = nullptr;
  TVLMDetailListModel* ModelTCP = nullptr;
  TVLMDetailListModel* ModelListening = nullptr;
  QLabel* LblInfoNumberProcess = nullptr;
  QLabel* LblInfoTotalTx = nullptr;
  QLabel* LblInfoTotalRx = nullptr;
  QLabel* LblInfoNetActivityRecords = nullptr;
  QLabel* LblInfoTotalTxNetActivity = nullptr;
  QLabel* LblInfoTotalRxNetActivity = nullptr;
  QLabel* LblInfoDropped = nullptr;
  QLabel* LblInfoTCPConnectionNumRecord = nullptr;
  QLabel* LblInfoEstablished = nullptr;
  QLabel* LblInfoSynState = nullptr;
  QLabel* LblInfoFinState = nullptr;
  QLabel* LblInfoClosed = nullptr;
  QLabel* LblInfoListeningNumRecord = nullptr;
  QPushButton* btnOK = nullptr;

 public slots:
  // Closing, by "OK" or the system menu: the adapter is released.
  void done(int Result) override;
  void LvwNetworkActivityDblClick(const QModelIndex& Index);
  void LvwTCPDblClick(const QModelIndex& Index);

 protected:
  void showEvent(QShowEvent* Event) override;
  // Return on a row of a list that opens the packet window opens it (as a double-click does),
  // instead of reaching the dialog's default button and closing the window.
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  QTableView* MakeList(TVLMDetailListModel* Model, QWidget* Parent);
  void Bind(TVLMSystemNetAdapter* Adapter);
  void Unbind();
  void UpdateListLocalAddress();
  void UpdateCaptureBanner();
  void UpdateDropped();
  bool PageActive(TPage Page) const;
  static void FitColumns(QTableView* View);
  static void WidenColumns(QTableView& View, const TVLMDetailListModel& Model);
  TVLMFormSniffingAdapter& Sniffing();

  TVLMSystem& FSystem;
  uint32_t FAdapterIndex = 0;
  TVLMSystemNetAdapter* FAdapter = nullptr;
  QList<QPair<QTableView*, TVLMDetailListModel*>> FListViews;  // every list and its model
  QStringList FListLocalAddress;
  std::vector<std::pair<uint32_t, uint32_t>> FListNetworks;  // IPv4 address and mask, host order
  TVLMFormSniffingAdapter* FSniffing = nullptr;
};
