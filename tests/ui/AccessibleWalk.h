// What a screen reader finds in a window: every shown widget through QAccessible. A control
// the user can act on (it takes the focus, or is a button, box, list or tab) must have a
// name, and two such controls under the same parent must not share name and role, or the
// reader cannot tell them apart.
#pragma once

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QComboBox>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vlm::test {

inline bool Interactive(QAccessibleInterface* iface, QWidget* widget) {
  switch (iface->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::PageTabList:
    case QAccessible::Slider:
      return true;
    default:
      return widget->focusPolicy() != Qt::NoFocus;
  }
}

// The faults of `window` as readable lines: "<object name> (<class>): no name" and
// "<parent>: two <role> named '<name>'". Only widgets shown in the window as it is now count;
// the pages of every tab widget are walked in turn.
inline std::vector<std::string> AccessibleFaults(QWidget* window) {
  std::vector<std::string> faults;
  auto describe = [](const QWidget* w) {
    std::string text =
        (w->objectName().isEmpty() ? QStringLiteral("<unnamed>") : w->objectName()).toStdString() +
        " (" + w->metaObject()->className() + ")";
    if (const QWidget* p = w->parentWidget())
      text += " in " + p->objectName().toStdString() + " (" + p->metaObject()->className() + ")";
    return text;
  };
  auto walk = [&] {
    std::map<std::pair<const QObject*, std::string>, int> seen;  // parent, role + name
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (w->isWindow() || !w->isVisibleTo(window)) continue;
      // A spin box's or combo box's own line edit is the box to a reader.
      if (qobject_cast<QAbstractSpinBox*>(w->parentWidget()) ||
          qobject_cast<QComboBox*>(w->parentWidget()))
        continue;
      QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
      if (!iface || !Interactive(iface, w)) continue;
      const QString name = iface->text(QAccessible::Name).trimmed();
      if (name.isEmpty()) {
        faults.push_back(describe(w) + ": no name");
        continue;
      }
      const std::string key = std::to_string(iface->role()) + " " + name.toStdString();
      if (++seen[{w->parentWidget(), key}] == 2)
        faults.push_back(describe(w->parentWidget()) + ": two of role " +
                         std::to_string(iface->role()) + " named '" + name.toStdString() + "'");
    }
  };
  const QList<QTabWidget*> tabs = window->findChildren<QTabWidget*>();
  walk();
  for (QTabWidget* tab : tabs) {
    const int current = tab->currentIndex();
    for (int i = 0; i < tab->count(); ++i) {
      if (i == current) continue;
      tab->setCurrentIndex(i);
      walk();
    }
    tab->setCurrentIndex(current);
  }
  // A fault seen on several pages is one fault.
  std::sort(faults.begin(), faults.end());
  faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
  return faults;
}

}  // namespace vlm::test
