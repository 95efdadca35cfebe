#include "QvorShareLib/LibUtils/QvorLibObjectFunctions.h"

#include <algorithm>
#include <array>

#include "QvorShareLib/LibUtils/QvorLibNetFunctions.h"
#include "QvorShareLib/LibUtils/QvorLibNumberText.h"
#include "platform/Platform.h"

namespace platform = vlm::platform;

namespace {

constexpr TQVColor RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TQVColor>(r) | (static_cast<TQVColor>(g) << 8) |
         (static_cast<TQVColor>(b) << 16);
}

// The system colours of a light desktop theme, by system colour index. There is no desktop
// colour scheme to ask below the GUI, and the library must give the same answer in the
// service as in the desktop program, so the values are fixed here. Index 25 has no colour.
constexpr std::array<TQVColor, 31> kSystemColors = {
    RGB(200, 200, 200),  //  0 scroll bar
    RGB(0, 0, 0),        //  1 desktop background
    RGB(153, 180, 209),  //  2 active caption
    RGB(191, 205, 219),  //  3 inactive caption
    RGB(240, 240, 240),  //  4 menu
    RGB(255, 255, 255),  //  5 window
    RGB(100, 100, 100),  //  6 window frame
    RGB(0, 0, 0),        //  7 menu text
    RGB(0, 0, 0),        //  8 window text
    RGB(0, 0, 0),        //  9 caption text
    RGB(180, 180, 180),  // 10 active border
    RGB(244, 247, 252),  // 11 inactive border
    RGB(171, 171, 171),  // 12 application workspace
    RGB(51, 153, 255),   // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(240, 240, 240),  // 15 button face
    RGB(160, 160, 160),  // 16 button shadow
    RGB(109, 109, 109),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(67, 78, 84),     // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
    RGB(105, 105, 105),  // 21 3D dark shadow
    RGB(227, 227, 227),  // 22 3D light
    RGB(0, 0, 0),        // 23 tooltip text
    RGB(255, 255, 225),  // 24 tooltip background
    RGB(0, 0, 0),        // 25 (none)
    RGB(0, 102, 204),    // 26 hot-tracked item
    RGB(185, 209, 234),  // 27 active caption gradient
    RGB(215, 228, 242),  // 28 inactive caption gradient
    RGB(51, 153, 255),   // 29 menu highlight
    RGB(240, 240, 240),  // 30 menu bar
};

int Channel(TQVColor color, int shift) {
  return static_cast<int>((color >> shift) & 0xFF);
}

// Floor division for a positive divisor (C++ division truncates towards zero).
int FloorDiv(int numerator, int divisor) {
  int quotient = numerator / divisor;
  if (numerator % divisor != 0 && numerator < 0) --quotient;
  return quotient;
}

char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowerText(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), AsciiLower);
  return text;
}

bool EqualAsciiIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

// One pattern replaced in S. Case folding is ASCII-only, which keeps byte offsets of the folded
// copy equal to those of S.
std::string ReplaceOne(const std::string& S, const std::string& Pattern,
                       const std::string& Replacement, uint32_t Flags) {
  if (Pattern.empty()) return S;
  const bool ignoreCase = (Flags & rfIgnoreCase) != 0;
  const std::string haystack = ignoreCase ? AsciiLowerText(S) : std::string();
  const std::string needle = ignoreCase ? AsciiLowerText(Pattern) : std::string();
  const std::string& searchIn = ignoreCase ? haystack : S;
  const std::string& searchFor = ignoreCase ? needle : Pattern;

  std::string result;
  size_t from = 0;
  for (;;) {
    const size_t found = searchIn.find(searchFor, from);
    if (found == std::string::npos) break;
    result.append(S, from, found - from);
    result += Replacement;
    from = found + Pattern.size();
    if ((Flags & rfReplaceAll) == 0) break;
  }
  result.append(S, from, std::string::npos);
  return result;
}

}  // namespace

const TQVGeneralFunctions& QVGeneralFunctions() noexcept {
  static constinit const TQVGeneralFunctions instance{};
  return instance;
}

// --- colours -----------------------------------------------------------------------------

TQVColor TQVGeneralFunctions::QVColorToRGB(TQVColor Color) const {
  if ((Color & kQVSysColorFlag) == 0) return Color & 0x00FFFFFFu;
  const size_t index = Color & 0xFFu;
  return index < kSystemColors.size() ? kSystemColors[index] : 0;
}

// weight c = A x 2.55 rounded half to even, mod 256, computed on integers as A x 255 / 100 so
// that the halves (A = 10, 30, 50, 70, ...) are exact; then each channel moves from Color2
// towards Color1 by floor((C1 - C2) x c / 256). At A = 50 this is the mean rounded down.
TQVColor TQVGeneralFunctions::QVBlendColor(TQVColor Color1, TQVColor Color2, uint8_t A) const {
  const TQVColor rgb1 = QVColorToRGB(Color1);
  const TQVColor rgb2 = QVColorToRGB(Color2);
  const int scaled = A * 255;
  int weight = scaled / 100;
  const int remainder = scaled % 100;
  if (remainder > 50 || (remainder == 50 && weight % 2 != 0)) ++weight;
  weight %= 256;

  TQVColor result = 0;
  for (int shift : {0, 8, 16}) {
    const int c1 = Channel(rgb1, shift);
    const int c2 = Channel(rgb2, shift);
    const int value = (c2 + FloorDiv((c1 - c2) * weight, 256)) & 0xFF;  // & 0xFF: mod 256
    result |= static_cast<TQVColor>(value) << shift;
  }
  return result;
}

TQVColor TQVGeneralFunctions::QVCombineColor(TQVColor Color1, TQVColor Color2) const {
  const TQVColor rgb1 = QVColorToRGB(Color1);
  const TQVColor rgb2 = QVColorToRGB(Color2);
  TQVColor result = 0;
  for (int shift : {0, 8, 16}) {
    const int value = std::min(Channel(rgb1, shift) + Channel(rgb2, shift), 255);
    result |= static_cast<TQVColor>(value) << shift;
  }
  return result;
}

// --- folders and files ---------------------------------------------------------------------

std::string TQVGeneralFunctions::QVGetSpecialFolder(platform::Platform& Os,
                                                    int ASpecialFolderID) const {
  switch (ASpecialFolderID) {
    case kQVFolderCommonAppData:
      return Os.commonAppDataFolder();
    case kQVFolderAppData:
      return Os.userAppDataFolder();
    default:
      return {};
  }
}

std::string TQVGeneralFunctions::QVGetCommonAppFolder(platform::Platform& Os) const {
  return QVGetSpecialFolder(Os, kQVFolderCommonAppData);
}

std::string TQVGeneralFunctions::QVGetCurrentUserAppFolder(platform::Platform& Os) const {
  return QVGetSpecialFolder(Os, kQVFolderAppData);
}

bool TQVGeneralFunctions::QVCopyDir(platform::Platform& Os, const std::string& strFromDirectory,
                                    const std::string& strToDirectory) const {
  try {
    return Os.copyDir(strFromDirectory, strToDirectory);
  } catch (...) {  // a failed copy is an answer, not an error
    return false;
  }
}

bool TQVGeneralFunctions::QVCopyFile(platform::Platform& Os, const std::string& strFromPath,
                                     const std::string& strToPath) const {
  try {
    return Os.copyFile(strFromPath, strToPath);
  } catch (...) {
    return false;
  }
}

int64_t TQVGeneralFunctions::QVFileSize(platform::Platform& Os,
                                        const std::string& strFilename) const {
  return Os.fileSize(strFilename);
}

std::string TQVGeneralFunctions::QVGetModuleName(platform::Platform& Os) const {
  return Os.modulePath();
}

// --- texts ---------------------------------------------------------------------------------

std::string TQVGeneralFunctions::QVStringsReplace(const std::string& S,
                                                  const std::vector<std::string>& OldPatterns,
                                                  const std::vector<std::string>& NewPatterns,
                                                  uint32_t Flags) {
  if (OldPatterns.size() != NewPatterns.size()) throw EAssertionFailed();
  std::string result = S;
  for (size_t i = 0; i < OldPatterns.size(); ++i)
    result = ReplaceOne(result, OldPatterns[i], NewPatterns[i], Flags);
  return result;
}

std::string TQVGeneralFunctions::QVStringEscape(const std::string& unescaped_string) const {
  // Backslashes first, so that the backslashes the later steps insert stay single.
  static const std::vector<std::string> patterns = {"\\", "'",  "\"",  std::string(1, '\0'),
                                                    "\n", "\r", "\x1A"};
  static const std::vector<std::string> replacements = {"\\\\", "\\'", "\\\"", "\\0",
                                                        "\\n",  "\\r", "\\Z"};
  return QVStringsReplace(unescaped_string, patterns, replacements, rfReplaceAll);
}

std::string TQVGeneralFunctions::QVFormatByteSize(int64_t intBytes) const {
  constexpr int64_t kKilo = 1024;
  constexpr int64_t kMega = kKilo * 1024;
  constexpr int64_t kGiga = kMega * 1024;
  auto number = [](int64_t value, int64_t divisor) {
    return qvlib::FormatQuotient(value, divisor, qvlib::TNumberPattern::Optional, FormatSettings());
  };
  // Strictly greater: exactly 1024 bytes still reads "1024 bytes".
  if (intBytes > kGiga) return number(intBytes, kGiga) + " GB";
  if (intBytes > kMega) return number(intBytes, kMega) + " MB";
  if (intBytes > kKilo) return number(intBytes, kKilo) + " KB";
  return number(intBytes, 1) + " bytes";
}

std::string TQVGeneralFunctions::QVGetApplicationVersion() const {
#ifdef VLM_VERSION
  static_assert(sizeof(VLM_VERSION) > 1, "VLM_VERSION must not be empty");
  return "Version " VLM_VERSION;
#else
  return {};  // a build without a version has none to show
#endif
}

// --- processes -----------------------------------------------------------------------------

bool TQVGeneralFunctions::QVIsProcessExists(platform::Platform& Os,
                                            const std::string& PathName) const {
  if (PathName.empty()) return false;  // would match processes whose name cannot be read
  std::vector<uint32_t> pids;
  if (!Os.processIds(pids).ok()) return false;
  for (uint32_t pid : pids) {
    std::string name;
    // Processes that vanished meanwhile, or that we may not inspect, are skipped.
    if (!Os.processBaseName(pid, name).ok()) continue;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (EqualAsciiIgnoreCase(name, PathName)) return true;
  }
  return false;
}
