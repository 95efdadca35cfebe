// A small BIFF8 writer: the workbook of VLMSpreadsheet.h as an Excel 97-2003 (.xls) file.
//
// The file is an OLE2 compound document holding one stream, "Workbook": the globals (code page
// UTF-16, fonts, cell formats, one sheet entry per sheet, the shared string table) followed by
// one substream per sheet (dimensions, column widths, cells, window settings). Strings are
// written as UTF-16 in the shared string table; numbers as IEEE doubles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/VLMSpreadsheet.h"

// The bytes of the .xls file of `Book`.
std::vector<uint8_t> VLMBuildXls(const TVLMWorkbook& Book);
// Writes it to `Path`; raises std::runtime_error when the file cannot be written.
void VLMWriteXls(const TVLMWorkbook& Book, const std::string& Path);
