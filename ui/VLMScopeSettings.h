// The display settings as a graph takes them: colours, curve style and the overlap channel.
#pragma once

#include "config/VLMRecVelmoraConfig.h"
#include "ui/ScopeGraph.h"

// Grid and background colours, channel 1 = upload colour, channel 2 = download colour, channel 0
// = the two blended half and half; lines or bars for all channels after the download curve's
// style, and the overlap channel only with bars.
void VLMApplyScopeSettings(vlm::ui::ScopeGraph& Scope, const TVLMRecVelmoraConfig& Config);
