// The configuration dialog: edits the live settings record in two pages, display options and
// colours, and the adapters that get a graph (with a read-only view of each adapter's
// addresses, DNS, DHCP and WINS details).
//
// There is no working copy: the controls are loaded from the record every time the dialog is
// shown and stored into it by OK and Apply, which also save the file and rebuild the main
// window's graph frames; Apply re-applies the display settings to the open windows as well.
// Cancel stores nothing. Made once, on first use, and kept; GUI thread only.
#pragma once

#include <QDialog>

#include "config/VLMRecVelmoraConfig.h"
#include "ui/VLMWindowFeatures.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TVLMSystem;

namespace vlm::ui {
class ColorSwatch;
}

class TVLMFormConfiguration : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 599;
  static constexpr int kClientHeight = 441;

  // `System` must outlive the dialog. `Features`: what the session's display platform honours;
  // the dialog names the window options it ignores.
  explicit TVLMFormConfiguration(TVLMSystem& System, QWidget* Parent = nullptr,
                                 TVLMWindowFeatures Features = VLMCurrentWindowFeatures());

  // The bottom panel.
  QPushButton* btnSave = nullptr;
  QPushButton* btnApply = nullptr;
  QPushButton* btnCancel = nullptr;
  QTabWidget* Pager = nullptr;

  // Page "Configuration".
  QCheckBox* cbxConfigShowWindowCaption = nullptr;
  QCheckBox* cbxConfigAlwaysOnTop = nullptr;
  QCheckBox* cbxConfigLaunchAtStartup = nullptr;
  QCheckBox* cbxConfigTransparent = nullptr;
  QComboBox* cbxConfigTransparentValue = nullptr;
  QCheckBox* cbxConfigStartWithMinimize = nullptr;  // hidden
  QCheckBox* cbxConfigAnimateGridLines = nullptr;   // hidden
  QComboBox* CbxConfigModeView = nullptr;           // hidden
  vlm::ui::ColorSwatch* shpConfigGridColor = nullptr;
  vlm::ui::ColorSwatch* shpConfigBackColor = nullptr;
  vlm::ui::ColorSwatch* shpConfigUpGraphColor = nullptr;
  vlm::ui::ColorSwatch* shpConfigDownGraphColor = nullptr;
  QComboBox* cbxConfigGraphType = nullptr;
  QComboBox* cbxConfigTrafficMAXAVG = nullptr;
  QComboBox* cbxConfigTrafficBps = nullptr;
  QLabel* LblPlatformNote = nullptr;  // shown only where a window option is ignored

  // Page "Network Adapter".
  QTreeWidget* lvwListAdapter = nullptr;
  QPushButton* BtnReloadAdapter = nullptr;
  QLabel* LblAdapterLimit = nullptr;  // says when more adapters are checked than can be shown
  QTabWidget* PagerDetail = nullptr;
  QTreeWidget* lvwDetailInfoAdapter = nullptr;
  QTreeWidget* lvwIPAddress = nullptr;
  QTreeWidget* lvwDNS = nullptr;
  QTreeWidget* lvwDHCP = nullptr;
  QTreeWidget* lvwWINS = nullptr;

 public slots:
  void btnSaveClick();
  void btnApplyClick();
  void btnCancelClick();
  void BtnReloadAdapterClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void LoadControlsFromConfig();
  void LoadAdapterList();
  void ShowAdapterDetail(int32_t Index);
  // Stores every control into the record, saves and rebuilds the frames. False when the save
  // failed (the error has been shown; the frames are left as they are).
  bool StoreControlsToConfig();
  void EventOnConfigurationChange();
  void SetColorFromDialog(vlm::ui::ColorSwatch* Swatch);
  void CheckBoxClicked(QCheckBox* Box, bool Stored);
  void lvwListAdapterSelectItem(QTreeWidgetItem* Item);
  void lvwListAdapterItemChecked();
  QWidget* BuildConfigurationPage();
  QWidget* BuildAdapterPage();

  TVLMSystem& FSystem;
  TVLMWindowFeatures FFeatures;
  // The record the controls were loaded from (or last stored): a field whose control still
  // shows this value was not edited here, so a change the settings file brought in meanwhile
  // is not written back over.
  TVLMRecVelmoraConfig FLoaded;
};
