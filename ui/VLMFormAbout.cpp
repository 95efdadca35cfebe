/*
 * Builds a fixed-size about dialog: the application icon at 64 pixels beside a column with the
 * bold product name, the version text and a line of description, and an OK button below that
 * accepts the dialog.
 */
#include "ui/VLMFormAbout.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "ui/VLMTheme.h"

TVLMFormAbout::TVLMFormAbout(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* picture = new QLabel(this);
  picture->setPixmap(vlm::ui::AppIcon().pixmap(64, 64));
  LblProduct = new QLabel(QStringLiteral("Velmora Meter"), this);
  QFont big = LblProduct->font();
  // The name is drawn half as large again as the label's default point size, and bold.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  LblProduct->setFont(big);
  LblVersion =
      new QLabel(QString::fromStdString(QVGeneralFunctions().QVGetApplicationVersion()), this);
  auto* text = new QVBoxLayout;
  text->addWidget(LblProduct);
  text->addWidget(LblVersion);
  text->addWidget(new QLabel(QStringLiteral("Network traffic meter"), this));
  text->addStretch(1);
  auto* top = new QHBoxLayout;
  // The picture is top-aligned so it stays level with the name, and the text column takes all
  // spare width through its stretch of 1.
  top->addWidget(picture, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  // Room around the name: with the style's default margins the bold title ran into the frame.
  layout->setContentsMargins(20, 18, 20, 14);
  layout->setSpacing(14);
  layout->addLayout(top);
  layout->addWidget(buttons);
  // The size is fixed at the size hint once the layouts are complete, so the dialog cannot be
  // resized, and any change to its contents must come before this line.
  setFixedSize(sizeHint());
}
