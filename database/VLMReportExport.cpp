#include "database/VLMReportExport.h"

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "database/VLMApplicationHistory.h"
#include "database/VLMPeriodReport.h"
#include "database/VLMReportAdapters.h"

namespace {

using TAlign = TVLMCellStyle::TAlign;

const TVLMCellStyle kPlain{};
const TVLMCellStyle kTitle{.Bold = true};
const TVLMCellStyle kTitleRight{.Bold = true, .Align = TAlign::Right};
const TVLMCellStyle kFooter{.Bold = true, .PointSize = 8};
const TVLMCellStyle kGreyLine{.Bold = true, .GreyFill = true};
const TVLMCellStyle kAmount{.Decimals = true, .Align = TAlign::Right};

// A byte count as the report shows it: the number (in the unit's steps of 1024) and the unit.
void AddAmount(std::vector<TVLMCell>& row, int64_t bytes) {
  std::string number, unit;
  SplitByteCount(bytes, number, unit);
  double divisor = 1;
  if (unit == "KB") divisor = 1024.0;
  if (unit == "MB") divisor = 1024.0 * 1024;
  if (unit == "GB") divisor = 1024.0 * 1024 * 1024;
  if (unit == "TB") divisor = 1024.0 * 1024 * 1024 * 1024;
  row.push_back(TVLMCell::MakeNumber(static_cast<double>(bytes) / divisor, number, kAmount));
  row.push_back(TVLMCell::MakeText(unit));
}

std::vector<TVLMCell> Titles(std::initializer_list<std::pair<const char*, bool>> titles) {
  std::vector<TVLMCell> row;
  for (const auto& [text, right] : titles)
    row.push_back(TVLMCell::MakeText(text, right ? kTitleRight : kTitle));
  return row;
}

void AddFooter(TVLMWorksheet& sheet) {
  sheet.Rows.emplace_back();
  sheet.Rows.push_back({TVLMCell::MakeText(kVLMExportFooter, kFooter, false)});
}

TVLMWorksheet GeneralSheet(int year, const std::vector<TVLMInterfaceTotal>& rows) {
  TVLMWorksheet sheet;
  sheet.Name = "General";
  sheet.Rows.push_back(
      {TVLMCell::MakeText("Data Bandwidth Total in " + std::to_string(year), kTitle, false)});
  sheet.Rows.push_back(Titles(
      {{"ID", false}, {"Network Connection", false}, {"Total Bandwidth", true}, {"Unit", false}}));
  for (const TVLMInterfaceTotal& total : rows) {
    std::vector<TVLMCell> row;
    row.push_back(TVLMCell::MakeNumber(total.IdInterface, std::to_string(total.IdInterface)));
    row.push_back(TVLMCell::MakeText(total.Description));
    AddAmount(row, total.Bytes.Total);
    sheet.Rows.push_back(std::move(row));
  }
  AddFooter(sheet);
  return sheet;
}

// The top of a table of amounts: the header line on its grey band across the table, then the
// column titles, the first naming the period of each row.
void AddAmountTableTop(TVLMWorksheet& sheet, std::string_view headerText, const char* period) {
  std::vector<TVLMCell> header{TVLMCell::MakeText(std::string(headerText), kGreyLine, false)};
  for (int c = 1; c < 7; ++c) header.push_back(TVLMCell::MakeBlank(kGreyLine));
  sheet.Rows.push_back(std::move(header));
  sheet.Rows.push_back(Titles({{period, false},
                               {"Tx", true},
                               {"Unit Tx", false},
                               {"Rx", true},
                               {"Unit Rx", false},
                               {"Total", true},
                               {"Unit Total Bw", false}}));
}

TVLMWorksheet YearSheet(int year, const std::vector<TVLMAdapterMonths>& table) {
  TVLMWorksheet sheet;
  sheet.Name = std::to_string(year);
  AddAmountTableTop(sheet, kVLMExportYearHeader, "Month");
  for (const TVLMAdapterMonths& adapter : table) {
    sheet.Rows.push_back({TVLMCell::MakeText(adapter.Description, kPlain)});
    for (size_t m = 0; m < 12; ++m) {
      const TVLMBandwidth& bytes = adapter.Months[m];
      std::vector<TVLMCell> row{TVLMCell::MakeText(std::string(kVLMMonthNames[m]))};
      AddAmount(row, bytes.Send);
      AddAmount(row, bytes.Receive);
      AddAmount(row, bytes.Total);
      sheet.Rows.push_back(std::move(row));
    }
  }
  AddFooter(sheet);
  return sheet;
}

// One year's days of each adapter that has day rows in it: the adapter's description, then one
// row per recorded day, oldest first, with the bytes sent ("Tx"), received ("Rx") and the total.
// Nothing when no adapter has a day row in the year.
std::optional<TVLMWorksheet> DaysSheet(const TVLMDatabaseSystem& Database, int year,
                                       const std::vector<TVLMReportAdapter>& adapters) {
  std::vector<std::string> names;
  for (const TVLMReportAdapter& a : adapters) names.push_back(a.InterfaceName);
  const std::vector<TVLMTierRow> rows = Database.DBGetTierRows(
      TVLMTier::Day, names, VLMLocalMidnight(year, 1, 1).Utc, VLMLocalMidnight(year + 1, 1, 1).Utc);
  if (rows.empty()) return std::nullopt;
  TVLMWorksheet sheet;
  sheet.Name = std::string(kVLMExportDaysSheet) + " " + std::to_string(year);
  AddAmountTableTop(sheet, kVLMExportDaysHeader, "Day");
  // The rows come by adapter in the order asked, then by day.
  for (const TVLMReportAdapter& adapter : adapters) {
    bool named = false;
    for (const TVLMTierRow& day : rows) {
      if (day.Adapter != adapter.InterfaceName) continue;
      if (!named) sheet.Rows.push_back({TVLMCell::MakeText(adapter.Description, kPlain)});
      named = true;
      const std::string date = VLMIsoTime(day.StartUtc, day.UtcOffset).substr(0, 10);
      std::vector<TVLMCell> row{TVLMCell::MakeText(date)};
      AddAmount(row, static_cast<int64_t>(day.Sent));
      AddAmount(row, static_cast<int64_t>(day.Received));
      AddAmount(row, static_cast<int64_t>(day.Received + day.Sent));
      sheet.Rows.push_back(std::move(row));
    }
  }
  AddFooter(sheet);
  return sheet;
}

// One year's applications, largest first: received, sent, total and the busiest second.
TVLMWorksheet ApplicationsSheet(int year,
                                const std::vector<vlm::apps::TVLMApplicationTotal>& apps) {
  TVLMWorksheet sheet;
  sheet.Name = std::string(kVLMExportApplicationsSheet) + " " + std::to_string(year);
  sheet.Rows.push_back(
      {TVLMCell::MakeText("Applications in " + std::to_string(year), kTitle, false)});
  sheet.Rows.push_back(Titles({{"Application", false},
                               {"Rx", true},
                               {"Unit Rx", false},
                               {"Tx", true},
                               {"Unit Tx", false},
                               {"Total", true},
                               {"Unit Total", false},
                               {"Peak Bytes/s", true},
                               {"Path", false}}));
  for (const auto& app : apps) {
    std::vector<TVLMCell> row{TVLMCell::MakeText(app.Name)};
    AddAmount(row, static_cast<int64_t>(app.Received));
    AddAmount(row, static_cast<int64_t>(app.Sent));
    AddAmount(row, static_cast<int64_t>(app.Total()));
    row.push_back(TVLMCell::MakeNumber(static_cast<double>(app.Peak), std::to_string(app.Peak)));
    row.push_back(TVLMCell::MakeText(app.Path == app.Name ? "" : app.Path));
    sheet.Rows.push_back(std::move(row));
  }
  AddFooter(sheet);
  return sheet;
}

}  // namespace

TVLMWorkbook VLMBuildReportWorkbook(const TVLMDatabaseSystem& Database,
                                    std::optional<int> GeneralYear, const std::vector<int>& Years,
                                    const std::vector<TVLMReportAdapter>& Adapters) {
  TVLMWorkbook book;
  if (GeneralYear) {
    std::vector<TVLMInterfaceTotal> rows = Database.DBGetInterfaceTotalBandwidth(*GeneralYear);
    // Named as the year sheets name them.
    VLMNameLikePresent(rows, Adapters);
    if (!rows.empty()) book.Sheets.push_back(GeneralSheet(*GeneralYear, rows));
  }
  // A year sheet holds the adapters given and every other adapter with rows in that year; so
  // does its days sheet, which follows the year sheets.
  std::vector<std::vector<TVLMReportAdapter>> yearAdapters;
  for (int year : Years) {
    yearAdapters.push_back(
        VLMReportAdapters(Adapters, Database.DBGetInterfaceTotalBandwidth(year)));
    book.Sheets.push_back(
        YearSheet(year, Database.DBGetAllInterfaceMonthlyBandwidth(year, yearAdapters.back())));
  }
  for (size_t i = 0; i < Years.size(); ++i)
    if (auto sheet = DaysSheet(Database, Years[i], yearAdapters[i]))
      book.Sheets.push_back(std::move(*sheet));
  // The per-application history is there only for those allowed to read it: the others get
  // the adapters' sheets alone.
  bool unreadable = false;
  bool history = false;
  try {
    vlm::apps::AttachForReading(*Database.DBConnector(),
                                vlm::apps::PathBeside(Database.DatabasePath()), unreadable);
    history = true;
  } catch (const std::exception&) {
  }
  if (history)
    for (int year : Years) {
      auto apps = vlm::apps::ReadTotals(*Database.DBConnector(), {year, 0, 0});
      if (!apps.empty()) book.Sheets.push_back(ApplicationsSheet(year, apps));
    }
  return book;
}

void VLMExportReport(const TVLMDatabaseSystem& Database, const std::string& Path,
                     std::optional<int> GeneralYear, const std::vector<int>& Years,
                     const std::vector<TVLMReportAdapter>& Adapters) {
  const TVLMWorkbook book = VLMBuildReportWorkbook(Database, GeneralYear, Years, Adapters);
  if (book.Sheets.empty()) throw std::runtime_error("There is no recorded traffic to export");
  VLMWriteWorkbook(book, Path);
}
