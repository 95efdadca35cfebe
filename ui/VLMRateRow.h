// The line below a graph: the upload LED and rate at the left, the download rate and LED at the
// right, the summary (MAX or AVG) centred between them. Laid out by hand so that nothing is ever
// drawn over anything else, however narrow the frame: a summary that does not fit between the
// rates moves to a line of its own below them; rates that do not fit beside each other take a
// line each (download on the second, at the right); only a text wider than a whole line is cut
// short, with an ellipsis, by the widget that draws it.
#pragma once

#include <QRect>

struct TVLMRateRow {
  QRect LedUp, Up, Caption, Down, LedDown;
  int Height = 0;
  bool Stacked = false;
};

// `Width` of the line; `LineHeight` of one line of text; the widths the three texts need (0: no
// summary).
TVLMRateRow VLMLayoutRateRow(int Width, int LineHeight, int UpWidth, int DownWidth,
                             int CaptionWidth);

inline constexpr int kVLMRateRowHeight = 25;  // one line, as designed
