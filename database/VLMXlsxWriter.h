// The workbook of VLMSpreadsheet.h as Office Open XML (.xlsx), through libxlsxwriter.
#pragma once

#include <string>

#include "database/VLMSpreadsheet.h"

// Raises std::runtime_error with libxlsxwriter's reason when the file cannot be written.
void VLMWriteXlsx(const TVLMWorkbook& Book, const std::string& Path);
