// A small JSON reader for tests that compare the `velmora` command's output with `ip -j`.
// Strict enough to reject what is not JSON (a parse error fails the test with the position),
// small enough to read: numbers keep their text so that 64-bit counters stay exact.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::test {

// Holds one parsed JSON value as a tagged node: FKind chooses which of FText, FArray or FObject
// carries the content, and the others stay empty. Accessors check the kind first and throw
// std::runtime_error on a mismatch, so a test that expects the wrong shape fails with a message
// naming both kinds.
class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  // Parses exactly one value and then allows only whitespace after it; for example "1 2" fails at
  // offset 2 with "text after the value".
  static JsonValue Parse(std::string_view Text) {
    size_t pos = 0;
    JsonValue value = ParseValue(Text, pos);
    SkipSpace(Text, pos);
    if (pos != Text.size()) Fail(Text, pos, "text after the value");
    return value;
  }

  Kind kind() const { return FKind; }
  bool isNull() const { return FKind == Kind::Null; }

  const std::string& str() const {
    Expect(Kind::String);
    return FText;
  }
  // std::stoull must consume every character of the kept text, so "1.5" stops after "1" and is
  // rejected, while "5368709120" converts exactly although it exceeds 32 bits.
  uint64_t u64() const {
    Expect(Kind::Number);
    size_t used = 0;
    const uint64_t value = std::stoull(FText, &used);
    if (used != FText.size())
      throw std::runtime_error("JSON number is not a whole number: " + FText);
    return value;
  }
  int64_t i64() const {
    Expect(Kind::Number);
    return std::stoll(FText);
  }
  double number() const {
    Expect(Kind::Number);
    return std::stod(FText);
  }
  bool boolean() const {
    Expect(Kind::Bool);
    return FText == "true";
  }
  const std::vector<JsonValue>& array() const {
    Expect(Kind::Array);
    return FArray;
  }
  // Returns false for any non-object instead of throwing, so a row can be probed for an optional
  // member without a kind check.
  bool has(const std::string& Key) const { return FKind == Kind::Object && FObject.count(Key); }
  // The member `Key` of an object; a missing member is an error (the test fails with its name).
  const JsonValue& operator[](const std::string& Key) const {
    Expect(Kind::Object);
    auto it = FObject.find(Key);
    if (it == FObject.end()) throw std::runtime_error("JSON object has no member \"" + Key + "\"");
    return it->second;
  }

 private:
  // kNames is indexed by the enum's value, so its order must match the order of Kind's
  // enumerators.
  void Expect(Kind Wanted) const {
    static const char* const kNames[] = {"null", "boolean", "number", "string", "array", "object"};
    if (FKind != Wanted)
      throw std::runtime_error(std::string("JSON: expected ") + kNames[static_cast<int>(Wanted)] +
                               ", found " + kNames[static_cast<int>(FKind)] +
                               (FText.empty() ? "" : " " + FText));
  }

  // The message quotes up to 30 characters from Pos; substr clamps at the end of the text, so a
  // failure at the very end quotes nothing.
  [[noreturn]] static void Fail(std::string_view Text, size_t Pos, const std::string& What) {
    throw std::runtime_error("JSON: " + What + " at offset " + std::to_string(Pos) + " near \"" +
                             std::string(Text.substr(Pos, 30)) + "\"");
  }

  // Only the four JSON whitespace characters are skipped.
  static void SkipSpace(std::string_view Text, size_t& Pos) {
    while (Pos < Text.size() &&
           (Text[Pos] == ' ' || Text[Pos] == '\n' || Text[Pos] == '\r' || Text[Pos] == '\t'))
      ++Pos;
  }

  // Pos moves only on a full match, so a failed probe leaves Pos in place and another alternative
  // can be tried at the same spot.
  static bool Literal(std::string_view Text, size_t& Pos, std::string_view Word) {
    if (Text.substr(Pos, Word.size()) != Word) return false;
    Pos += Word.size();
    return true;
  }

  // Picks 1 to 4 bytes by range; for example 0xE9 is below 0x800 and becomes 0xC3 (0xC0 | 3)
  // followed by 0xA9 (0x80 | 0x29).
  static void AppendUtf8(std::string& Out, uint32_t Code) {
    if (Code < 0x80) {
      Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Out += static_cast<char>(0xC0 | (Code >> 6));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      Out += static_cast<char>(0xE0 | (Code >> 12));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (Code >> 18));
      Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }

  // Reads exactly four hex digits, shifting four bits per digit, so "00e9" gives 0xE9; the length
  // check comes first so Text is never indexed past its end.
  static uint32_t Hex4(std::string_view Text, size_t& Pos) {
    if (Pos + 4 > Text.size()) Fail(Text, Pos, "short \\u escape");
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = Text[Pos++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= c - '0';
      else if (c >= 'a' && c <= 'f')
        code |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        code |= c - 'A' + 10;
      else
        Fail(Text, Pos - 1, "bad \\u escape");
    }
    return code;
  }

  // Expects Pos on the opening quote and returns with Pos just past the closing quote, with
  // escapes already decoded.
  static std::string ParseString(std::string_view Text, size_t& Pos) {
    ++Pos;  // the opening quote
    std::string out;
    while (true) {
      if (Pos >= Text.size()) Fail(Text, Pos, "unterminated string");
      const char c = Text[Pos++];
      if (c == '"') return out;
      // JSON requires characters below 0x20 to be escaped, so one appearing raw is a parse error.
      if (static_cast<unsigned char>(c) < 0x20) Fail(Text, Pos - 1, "control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (Pos >= Text.size()) Fail(Text, Pos, "unterminated escape");
      switch (const char e = Text[Pos++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t code = Hex4(Text, Pos);
          if (code >= 0xD800 && code < 0xDC00 && Literal(Text, Pos, "\\u")) {
            const uint32_t low = Hex4(Text, Pos);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          Fail(Text, Pos - 1, std::string("bad escape \\") + e);
      }
    }
  }

  // Dispatches on the first non-space character; each branch leaves Pos just after the value it
  // read, which is where the object and array loops continue.
  static JsonValue ParseValue(std::string_view Text, size_t& Pos) {
    SkipSpace(Text, Pos);
    if (Pos >= Text.size()) Fail(Text, Pos, "missing value");
    JsonValue v;
    const char c = Text[Pos];
    if (c == '{') {
      v.FKind = Kind::Object;
      ++Pos;
      SkipSpace(Text, Pos);
      // The empty object is handled before the loop, because the loop demands a member name first.
      if (Pos < Text.size() && Text[Pos] == '}') return ++Pos, v;
      while (true) {
        SkipSpace(Text, Pos);
        if (Pos >= Text.size() || Text[Pos] != '"') Fail(Text, Pos, "expected a member name");
        std::string key = ParseString(Text, Pos);
        SkipSpace(Text, Pos);
        if (!Literal(Text, Pos, ":")) Fail(Text, Pos, "expected ':'");
        // The map keeps one entry per key, so a repeated member name keeps the later value.
        v.FObject[std::move(key)] = ParseValue(Text, Pos);
        SkipSpace(Text, Pos);
        if (Literal(Text, Pos, "}")) return v;
        if (!Literal(Text, Pos, ",")) Fail(Text, Pos, "expected ',' or '}'");
      }
    }
    if (c == '[') {
      v.FKind = Kind::Array;
      ++Pos;
      SkipSpace(Text, Pos);
      if (Pos < Text.size() && Text[Pos] == ']') return ++Pos, v;
      while (true) {
        v.FArray.push_back(ParseValue(Text, Pos));
        SkipSpace(Text, Pos);
        if (Literal(Text, Pos, "]")) return v;
        if (!Literal(Text, Pos, ",")) Fail(Text, Pos, "expected ',' or ']'");
      }
    }
    if (c == '"') {
      v.FKind = Kind::String;
      v.FText = ParseString(Text, Pos);
      return v;
    }
    // The word is kept in FText so that boolean() can compare it.
    for (const char* word : {"true", "false"})
      if (Literal(Text, Pos, word)) {
        v.FKind = Kind::Bool;
        v.FText = word;
        return v;
      }
    // A default-constructed value is already Null, so nothing needs setting.
    if (Literal(Text, Pos, "null")) return v;
    // A number is taken as a run of digits, '.', 'e', 'E', '+' and '-' and kept as text;
    // conversion happens only when u64(), i64() or number() is called.
    const size_t start = Pos;
    if (Text[Pos] == '-') ++Pos;
    while (Pos < Text.size() &&
           ((Text[Pos] >= '0' && Text[Pos] <= '9') || Text[Pos] == '.' || Text[Pos] == 'e' ||
            Text[Pos] == 'E' || Text[Pos] == '+' || Text[Pos] == '-'))
      ++Pos;
    // Rejects an empty run or a lone minus, e.g. "x" or "-".
    if (Pos == start || (Pos == start + 1 && Text[start] == '-')) Fail(Text, start, "bad value");
    v.FKind = Kind::Number;
    v.FText = std::string(Text.substr(start, Pos - start));
    return v;
  }

  // Starting as Null lets a default-constructed value stand for JSON null.
  Kind FKind = Kind::Null;
  std::string FText;  // string contents, number text, or "true"/"false"
  std::vector<JsonValue> FArray;
  std::map<std::string, JsonValue> FObject;
};

}  // namespace vlm::test
