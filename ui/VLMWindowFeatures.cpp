/*
 * Maps the Qt platform name to the window control the session allows, and turns the options it
 * does not honour into one text for the Configuration dialog.
 */
#include "ui/VLMWindowFeatures.h"

#include <QGuiApplication>
#include <QStringList>

TVLMWindowFeatures VLMWindowFeaturesOf(const QString& PlatformName) {
  TVLMWindowFeatures features;
  // "wayland", "wayland-egl", "wayland-brcm": every variant of the Wayland plug-in.
  if (PlatformName.startsWith(QLatin1String("wayland"))) {
    features.Position = false;
    features.StaysOnTop = false;
    features.Opacity = false;
    features.FixedSizeFloats = true;
  }
  return features;
}

TVLMWindowFeatures VLMCurrentWindowFeatures() {
  return VLMWindowFeaturesOf(QGuiApplication::platformName());
}

QString VLMWindowFeaturesNote(const TVLMWindowFeatures& Features) {
  QStringList ignored;
  if (!Features.StaysOnTop) ignored << QStringLiteral("\"Window On Top\"");
  if (!Features.Opacity) ignored << QStringLiteral("\"Transparent Windows\"");
  QStringList sentences;
  if (!Features.Position)
    sentences << QStringLiteral(
        "This desktop places the windows itself: the meter's position is neither set nor saved.");
  // With both options off the sentence reads "\"Window On Top\" and \"Transparent Windows\" have
  // no effect on this desktop."; with one of them the verb is "has".
  if (!ignored.isEmpty())
    sentences << QStringLiteral("%1 %2 no effect on this desktop.")
                     .arg(ignored.join(QStringLiteral(" and ")),
                          ignored.size() > 1 ? QStringLiteral("have") : QStringLiteral("has"));
  return sentences.join(QLatin1Char(' '));
}
