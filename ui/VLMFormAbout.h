// The about box: product name, version text, picture, OK.
#pragma once

#include <QDialog>

class QLabel;

class TVLMFormAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TVLMFormAbout(QWidget* Parent = nullptr);

  QLabel* LblProduct = nullptr;
  QLabel* LblVersion = nullptr;
};
