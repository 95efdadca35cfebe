// The general-purpose function collection shared by the desktop meter and the service: colour
// arithmetic, folders, file copying, SQL text escaping, the next-key rule of the database
// tables, size texts, version and module texts, MD5 and a process-existence test.
//
// TQVGeneralFunctions keeps no state: every function depends only on its arguments (the ones
// that ask the operating system are handed the platform to ask), so any thread may call it, and it
// may be called before a program has set anything up. The one instance each program uses is
// QVGeneralFunctions(); it is constant-initialised, so it exists before any code runs and is never
// destroyed while code can still reach it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class TQVDBConnection;  // the database connection (database library)
namespace vlm::platform {
class Platform;
}

// Raised when an internal consistency check fails.
class EAssertionFailed : public std::logic_error {
 public:
  EAssertionFailed() : std::logic_error("Assertion failure") {}
};

// A colour: 0x00BBGGRR (red in the low byte). A value with the high bit set names a system
// colour, its low byte the system colour index (kQVSysColor... below); QVColorToRGB resolves it.
using TQVColor = uint32_t;

inline constexpr TQVColor kQVSysColorFlag = 0x80000000u;
// The standard system colour indices.
enum TQVSysColorIndex : uint8_t {
  kQVSysScrollBar = 0,
  kQVSysBackground = 1,
  kQVSysActiveCaption = 2,
  kQVSysInactiveCaption = 3,
  kQVSysMenu = 4,
  kQVSysWindow = 5,
  kQVSysWindowFrame = 6,
  kQVSysMenuText = 7,
  kQVSysWindowText = 8,
  kQVSysCaptionText = 9,
  kQVSysActiveBorder = 10,
  kQVSysInactiveBorder = 11,
  kQVSysAppWorkspace = 12,
  kQVSysHighlight = 13,
  kQVSysHighlightText = 14,
  kQVSysBtnFace = 15,
  kQVSysBtnShadow = 16,
  kQVSysGrayText = 17,
  kQVSysBtnText = 18,
  kQVSysInactiveCaptionText = 19,
  kQVSysBtnHighlight = 20,
  kQVSys3DDkShadow = 21,
  kQVSys3DLight = 22,
  kQVSysInfoText = 23,
  kQVSysInfoBk = 24,
  kQVSysHotLight = 26,
  kQVSysGradientActiveCaption = 27,
  kQVSysGradientInactiveCaption = 28,
  kQVSysMenuHilight = 29,
  kQVSysMenuBar = 30,
};
constexpr TQVColor QVSysColor(TQVSysColorIndex Index) {
  return kQVSysColorFlag | Index;
}

// Folder identifiers understood by QVGetSpecialFolder.
inline constexpr int kQVFolderAppData = 26;        // the current user's application data
inline constexpr int kQVFolderCommonAppData = 35;  // the machine's application data

// Flags of the replacement routine behind QVStringEscape.
enum TQVReplaceFlags : uint32_t {
  rfReplaceAll = 1,  // every occurrence, not only the first
  rfIgnoreCase = 2,  // ASCII letters match in either case
};

class TQVGeneralFunctions {
 public:
  // The RGB value of a colour: plain colours as they are (high byte cleared), system colours
  // from a fixed table of light-theme defaults; an index without an entry gives black.
  TQVColor QVColorToRGB(TQVColor Color) const;
  // Color1 weighted A percent against Color2, per channel; see the .cpp for the exact rounding.
  TQVColor QVBlendColor(TQVColor Color1, TQVColor Color2, uint8_t A) const;
  // Per-channel sum, saturated at 255.
  TQVColor QVCombineColor(TQVColor Color1, TQVColor Color2) const;

  // kQVFolderCommonAppData and kQVFolderAppData give the platform's folders, anything else "".
  std::string QVGetSpecialFolder(vlm::platform::Platform& Os, int ASpecialFolderID) const;
  std::string QVGetCommonAppFolder(vlm::platform::Platform& Os) const;
  std::string QVGetCurrentUserAppFolder(vlm::platform::Platform& Os) const;
  // Copies the files (not the sub-folders) of one folder into another; never raises.
  bool QVCopyDir(vlm::platform::Platform& Os, const std::string& strFromDirectory,
                 const std::string& strToDirectory) const;
  // Copies one file, replacing the target; never raises.
  bool QVCopyFile(vlm::platform::Platform& Os, const std::string& strFromPath,
                  const std::string& strToPath) const;

  // Escapes a text for a quoted SQL literal: backslash, both quotes, NUL, LF, CR and SUB.
  std::string QVStringEscape(const std::string& unescaped_string) const;

  // The database table functions live with the database layer, which defines them.
  bool QVCheckIsUIDExistOnTable(TQVDBConnection* ZConn, const std::string& StrTableName,
                                const std::string& StrUIDPropose) const;
  int32_t QVGetLastIdKeyTable(TQVDBConnection* ZConn, const std::string& StrTableName,
                              const std::string& StrKey) const;

  // Size of a file in bytes, -1 when there is no such file.
  int64_t QVFileSize(vlm::platform::Platform& Os, const std::string& strFilename) const;
  // "1.5 KB", "1024 MB", "1 GB", " bytes": at most two decimals, no trailing zeros.
  std::string QVFormatByteSize(int64_t intBytes) const;
  // "Version " followed by the program's version.
  std::string QVGetApplicationVersion() const;
  // Full path of the running program.
  std::string QVGetModuleName(vlm::platform::Platform& Os) const;
  // MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits ("" should the crypto
  // library refuse MD5, as a FIPS-only configuration does).
  std::string QVMD5(const std::string& StrGiven) const;
  // Whether a process runs whose executable file name equals PathName, ASCII letters compared
  // in either case. PathName is a bare file name ("VLMTray"); a path never matches.
  bool QVIsProcessExists(vlm::platform::Platform& Os, const std::string& PathName) const;

 protected:
  // Applies the (pattern, replacement) pairs in list order, each on the result of the previous
  // one. Raises EAssertionFailed when the two lists differ in length.
  static std::string QVStringsReplace(const std::string& S,
                                      const std::vector<std::string>& OldPatterns,
                                      const std::vector<std::string>& NewPatterns, uint32_t Flags);
};

// The program's one instance.
const TQVGeneralFunctions& QVGeneralFunctions() noexcept;
