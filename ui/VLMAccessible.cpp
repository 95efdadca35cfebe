#include "ui/VLMAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>

namespace vlm::ui {

namespace {

class TAccessibleNamedComboBox : public QAccessibleWidget {
 public:
  explicit TAccessibleNamedComboBox(QComboBox* Box)
      : QAccessibleWidget(Box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text Kind) const override {
    const QComboBox* box = static_cast<const QComboBox*>(widget());
    switch (Kind) {
      case QAccessible::Name: {
        // The given name, else the buddy label's text (QAccessibleWidget), else the value.
        if (!box->accessibleName().isEmpty()) return box->accessibleName();
        const QString label = QAccessibleWidget::text(Kind);
        return label.isEmpty() ? box->currentText() : label;
      }
      case QAccessible::Value:
        return box->currentText();
      default:
        return QAccessibleWidget::text(Kind);
    }
  }

  // Opening the list is the box's one action (QAccessibleWidget is the action interface too).
  QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(),
            QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& Action) override {
    if (Action == QAccessibleActionInterface::showMenuAction() ||
        Action == QAccessibleActionInterface::pressAction())
      static_cast<QComboBox*>(widget())->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* NamedComboBoxFactory(const QString& ClassName, QObject* Object) {
  auto* box = qobject_cast<QComboBox*>(Object);
  // Every plain box, whenever its interface is first asked for (Qt keeps it from then on, so
  // the name given later must be read when asked, not now); a subclass keeps Qt's own.
  if (!box || ClassName != QLatin1String("QComboBox")) return nullptr;
  return new TAccessibleNamedComboBox(box);
}

}  // namespace

void InstallAccessibleNames() {
  static const bool installed = [] {
    QAccessible::installFactory(&NamedComboBoxFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace vlm::ui
