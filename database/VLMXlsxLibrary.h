// The .xlsx writing library (libxlsxwriter), loaded when a workbook is first written.
//
// The programs do not link libxlsxwriter: it brings the zip and compression libraries with it,
// and mapping and relocating them is paid by every start of every program, while only an
// export to .xlsx uses them. The first such export loads "libxlsxwriter.so.4" and resolves the
// functions it calls into this table; xlsxwriter.h is used for its types only. The library
// stays loaded until the process ends.
#pragma once

#include <xlsxwriter.h>

#include <memory>
#include <string>

#include "platform/loader/SharedLibrary.h"

// Every libxlsxwriter function the export calls, one entry each. A call to anything not
// listed here does not link: add it here.
#define VLM_XLSX_LIBRARY_FUNCTIONS(F) \
  F(format_set_align)                 \
  F(format_set_bg_color)              \
  F(format_set_bold)                  \
  F(format_set_font_size)             \
  F(format_set_num_format)            \
  F(format_set_pattern)               \
  F(lxw_strerror)                     \
  F(lxw_workbook_free)                \
  F(workbook_add_format)              \
  F(workbook_add_worksheet)           \
  F(workbook_close)                   \
  F(workbook_new)                     \
  F(worksheet_set_column)             \
  F(worksheet_write_blank)            \
  F(worksheet_write_number)           \
  F(worksheet_write_string)

class TVLMXlsxLibrary {
 public:
  // The library's file name; the dynamic loader looks for it in its usual places.
  static constexpr const char* FileName = "libxlsxwriter.so.4";

  // The process's libxlsxwriter, loaded on the first call. Raises std::runtime_error with
  // Unavailable()'s text when it cannot be used.
  static const TVLMXlsxLibrary& Get();
  // Why the process's libxlsxwriter cannot be used (loading it on the first call); empty when
  // it can.
  static const std::string& Unavailable();

  // Loads `File` and resolves every function. Null when the file does not load or lacks one
  // of them; `Error` then says which and why.
  static std::unique_ptr<TVLMXlsxLibrary> Load(const std::string& File, std::string& Error);

#define VLM_XLSX_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  VLM_XLSX_LIBRARY_FUNCTIONS(VLM_XLSX_LIBRARY_MEMBER)
#undef VLM_XLSX_LIBRARY_MEMBER

 private:
  explicit TVLMXlsxLibrary(std::unique_ptr<vlm::platform::SharedLibrary> Library);
  std::unique_ptr<vlm::platform::SharedLibrary> FLibrary;
};
