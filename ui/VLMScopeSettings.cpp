/*
 * Pushes a record's graph colours and curve style onto a ScopeGraph, colouring channel 0 as a mix
 * of the upload and download colours.
 */
#include "ui/VLMScopeSettings.h"

#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"
#include "ui/VLMColor.h"

void VLMApplyScopeSettings(vlm::ui::ScopeGraph& Scope, const TVLMRecVelmoraConfig& Config) {
  using vlm::ui::ScopeGraph;
  Scope.setGridColor(VLMToQColor(Config.GridColor));
  Scope.setBackgroundColor(VLMToQColor(Config.BackgroundColor));
  Scope.setChannelColor(1, VLMToQColor(Config.ChannelUploadColor));
  Scope.setChannelColor(2, VLMToQColor(Config.ChannelDownloadColor));
  Scope.setChannelColor(0, VLMToQColor(QVGeneralFunctions().QVBlendColor(
                               Config.ChannelUploadColor, Config.ChannelDownloadColor, 50)));
  // Only the download curve's type decides the style for every channel, and channel 0 shows only
  // in bar style.
  const bool lines = Config.ChannelDownloadGraphType == cgtLine;
  Scope.setStyle(lines ? ScopeGraph::Style::Lines : ScopeGraph::Style::Bars);
  Scope.setChannelVisible(0, !lines);
}
