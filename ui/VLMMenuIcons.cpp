#include "ui/VLMMenuIcons.h"

namespace vlm::ui {

QIcon MenuIcon(const QString& Name) {
  // Qt's SVG icon engine renders the file at each size and device-pixel ratio asked for, and
  // greys it for disabled entries.
  return QIcon(QStringLiteral(":/menu/%1.svg").arg(Name));
}

}  // namespace vlm::ui
