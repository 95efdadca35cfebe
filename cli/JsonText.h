// The smallest JSON writer the subcommands need: a string escaper and a list of rows. Texts are
// UTF-8 and pass through as they are; quotes, backslashes and control characters are escaped.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

namespace vlm::cli {

// Appends `Text` as a JSON string literal, quotes included, to `Out`.
inline void AppendJsonString(std::string& Out, std::string_view Text) {
  Out += '"';
  // Most texts (addresses, names, numbers) need no escape: one append then.
  bool plain = true;
  for (const char c : Text)
    plain = plain && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20;
  if (plain) {
    Out.append(Text);
    Out += '"';
    return;
  }
  for (const char c : Text) {
    switch (c) {
      case '"':
        Out += "\\\"";
        break;
      case '\\':
        Out += "\\\\";
        break;
      case '\n':
        Out += "\\n";
        break;
      case '\r':
        Out += "\\r";
        break;
      case '\t':
        Out += "\\t";
        break;
      case '\b':
        Out += "\\b";
        break;
      case '\f':
        Out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
          Out += buffer;
        } else {
          Out += c;
        }
    }
  }
  Out += '"';
}

// `Text` as a JSON string literal, quotes included.
inline std::string JsonString(std::string_view Text) {
  std::string out;
  out.reserve(Text.size() + 2);
  AppendJsonString(out, Text);
  return out;
}

inline const char* JsonBool(bool Value) {
  return Value ? "true" : "false";
}

// A JSON array with one object per line, for listings that are read by people and programs:
//   [
//     {...},
//     {...}
//   ]
// and "[]" when there is no row. Each line ends with a newline.
class JsonRowList {
 public:
  explicit JsonRowList(std::ostream& Out) : FOut(Out) { FOut << "["; }
  JsonRowList(const JsonRowList&) = delete;
  JsonRowList& operator=(const JsonRowList&) = delete;

  // Starts the next row; the object is written to the stream returned.
  std::ostream& Row() {
    FOut << (FEmpty ? "\n  " : ",\n  ");
    FEmpty = false;
    return FOut;
  }

  // Closes the array (once, after the last row).
  void Close() { FOut << (FEmpty ? "]\n" : "\n]\n"); }

 private:
  std::ostream& FOut;
  bool FEmpty = true;
};

}  // namespace vlm::cli
