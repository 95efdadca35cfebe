/*
 * Reads, prints and sets the fields of the configuration record by name. Each field is an entry in
 * a table, built by a factory from a pointer to a record member, with one function for text, one
 * for JSON and one for setting from text. The table is built once on first use, and the public
 * methods find an entry by its exact, case-sensitive name. Unknown names and bad values raise
 * EVLMConfigFieldError. A setter validates its whole input before it writes, so on failure the
 * record stays unchanged.
 */
#include "config/VLMConfigFields.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>

namespace {

using Rec = TVLMRecVelmoraConfig;

// One named field. The text form is for people, the JSON form is a JSON value, and set parses text
// into the record.
struct Field {
  std::string_view name;
  std::function<std::string(const Rec&)> text;
  std::function<std::string(const Rec&)> json;
  std::function<void(Rec&, std::string_view)> set;  // raises before changing anything
};

// For example, it raises: bad value "yes" for AlwaysOnTop: expected true or false.
[[noreturn]] void BadValue(std::string_view name, std::string_view value,
                           std::string_view expected) {
  throw EVLMConfigFieldError("bad value \"" + std::string(value) + "\" for " + std::string(name) +
                             ": expected " + std::string(expected));
}

std::string Quote(const std::string& s) {
  return "\"" + s + "\"";
}

// Compares ASCII text without regard to case. The cast to unsigned char keeps std::tolower defined
// for bytes above 127.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The whole text as a decimal number of type T, or false.
template <typename T>
bool ParseNumber(std::string_view s, T& out, int base = 10) {
  // The text must be non-empty, start with no plus sign, be consumed entirely and fit T. "12x",
  // "+5" and, for uint16_t, "70000" all fail. For unsigned T a leading minus fails as well, and
  // base 16 takes no "0x" prefix.
  if (s.empty() || s.front() == '+') return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// The text and JSON forms are the same bare true or false. Setting accepts true or false in any
// case, or 1 or 0. Anything else, such as "yes", raises.
Field BoolField(std::string_view name, bool Rec::*member) {
  return {name, [=](const Rec& r) { return std::string(r.*member ? "true" : "false"); },
          [=](const Rec& r) { return std::string(r.*member ? "true" : "false"); },
          [=](Rec& r, std::string_view v) {
            if (EqualsNoCase(v, "true") || v == "1")
              r.*member = true;
            else if (EqualsNoCase(v, "false") || v == "0")
              r.*member = false;
            else
              BadValue(name, v, "true or false");
          }};
}

// 0x00BBGGRR in the record, #RRGGBB as text. A value with a non-zero top byte is no plain
// colour and is shown as the raw number so that nothing is hidden.
std::string ColourText(uint32_t c) {
  // Sixteen bytes hold the longest form, "0x" with eight hex digits and the terminator.
  char buf[16];
  // For example, 0x00332211 prints as #112233, and 0x01332211 prints as 0x01332211.
  if (c >> 24)
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(c));
  else
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<unsigned>(c & 0xFF),
                  static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>((c >> 16) & 0xFF));
  return buf;
}

Field ColourField(std::string_view name, uint32_t Rec::*member) {
  return {name, [=](const Rec& r) { return ColourText(r.*member); },
          [=](const Rec& r) { return Quote(ColourText(r.*member)); },
          [=](Rec& r, std::string_view v) {
            uint32_t rgb = 0;
            // Accepts exactly '#' followed by six hex digits in either case. "#fff" and "112233"
            // raise.
            if (v.size() != 7 || v[0] != '#' || !ParseNumber(v.substr(1), rgb, 16))
              BadValue(name, v, "a colour #RRGGBB");
            // The bytes are swapped into the record order. "#112233" gives rgb 0x112233, with red
            // 0x11, green 0x22 and blue 0x33, and is stored as 0x00332211.
            const uint32_t red = rgb >> 16, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
            r.*member = red | (green << 8) | (blue << 16);
          }};
}

// The range of T is enforced by ParseNumber and any further rule by valid. The text and JSON forms
// are both the plain decimal number.
template <typename T>
Field NumberField(std::string_view name, T Rec::*member, std::string_view expected,
                  std::function<bool(T)> valid) {
  auto text = [=](const Rec& r) { return std::to_string(r.*member); };
  return {name, text, text, [=](Rec& r, std::string_view v) {
            T n{};
            if (!ParseNumber(v, n) || !valid(n)) BadValue(name, v, expected);
            r.*member = n;
          }};
}

// names is indexed by the enum value. The expected message reads, for example, "one of vfMini,
// vfNormal".
template <typename E, size_t N>
Field EnumField(std::string_view name, E Rec::*member, std::array<std::string_view, N> names) {
  auto text = [=](const Rec& r) {
    const auto value = static_cast<size_t>(r.*member);
    return value < N ? std::string(names[value]) : std::to_string(value);
  };
  std::string expected = "one of";
  for (size_t i = 0; i < N; ++i) expected += std::string(i ? ", " : " ") + std::string(names[i]);
  return {name, text,
          [=](const Rec& r) {
            const auto value = static_cast<size_t>(r.*member);
            // Known values are quoted JSON strings. A value outside names is shown as a bare
            // number, so the JSON stays valid.
            return value < N ? Quote(text(r)) : text(r);
          },
          [=](Rec& r, std::string_view v) {
            for (size_t i = 0; i < N; ++i)
              if (EqualsNoCase(v, names[i])) {
                r.*member = static_cast<E>(i);
                return;
              }
            // Besides a name, the decimal index is accepted, so "1" sets ModeView to vfNormal. "2"
            // raises there.
            size_t index = 0;
            if (!ParseNumber(v, index) || index >= N) BadValue(name, v, expected);
            r.*member = static_cast<E>(index);
          }};
}

// Slots below zero count as unused and are skipped. The rest keep their order.
std::vector<int32_t> UsedSlots(const Rec& r) {
  std::vector<int32_t> used;
  for (int32_t v : r.NetInterfaceIndexes)
    if (v >= 0) used.push_back(v);
  return used;
}

Field IndexListField() {
  constexpr std::string_view name = "NetInterfaceIndexes";
  auto join = [](const Rec& r) {
    std::string s;
    for (int32_t v : UsedSlots(r)) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
  };
  // With no used slot, the text form is "none" and the JSON form is "[]".
  return {name, [=](const Rec& r) { return UsedSlots(r).empty() ? std::string("none") : join(r); },
          [=](const Rec& r) { return "[" + join(r) + "]"; },
          [=](Rec& r, std::string_view v) {
            const std::string_view expected =
                "up to 21 distinct interface indexes (0 = All Connections) separated by commas, "
                "or none";
            // Empty text or "none" in any case clears the list. Otherwise each comma-separated
            // piece is trimmed and must be a non-negative number not seen before. " 3, 0 ,7" gives
            // 3, 0 and 7, while "3,,7" and "3,3" raise.
            std::vector<int32_t> list;
            std::string_view rest = Trim(v);
            if (!rest.empty() && !EqualsNoCase(rest, "none")) {
              while (true) {
                const size_t comma = rest.find(',');
                int32_t index = 0;
                if (!ParseNumber(Trim(rest.substr(0, comma)), index) || index < 0 ||
                    std::find(list.begin(), list.end(), index) != list.end())
                  BadValue(name, v, expected);
                list.push_back(index);
                if (comma == std::string_view::npos) break;
                rest = rest.substr(comma + 1);
              }
            }
            // Only after every check passes are all slots reset to empty and the list copied to
            // the front.
            if (list.size() > static_cast<size_t>(kVLMAdapterSlots)) BadValue(name, v, expected);
            r.NetInterfaceIndexes.fill(kVLMEmptySlot);
            std::copy(list.begin(), list.end(), r.NetInterfaceIndexes.begin());
          }};
}

// The function-local static is built once, and C++ makes that first build thread-safe. The push
// order here is the order Names returns and the order the unknown-field message lists.
const std::vector<Field>& Table() {
  static const std::vector<Field> table = [] {
    // Needs no check, because ParseNumber into uint16_t already rejects anything outside 0 to
    // 65535.
    const auto any16 = [](uint16_t) { return true; };
    std::vector<Field> t;
    t.push_back(BoolField("AlwaysOnTop", &Rec::AlwaysOnTop));
    t.push_back(BoolField("ShowWindowCaption", &Rec::ShowWindowCaption));
    t.push_back(BoolField("LaunchAtStartup", &Rec::LaunchAtStartup));
    t.push_back(BoolField("StartWithMinimize", &Rec::StartWithMinimize));
    t.push_back(BoolField("AnimateGridLines", &Rec::AnimateGridLines));
    t.push_back(BoolField("TransparentWindows", &Rec::TransparentWindows));
    t.push_back(
        NumberField<uint32_t>("TransparentValue", &Rec::TransparentValue, "one of 10, 20, ..., 100",
                              [](uint32_t n) { return n >= 10 && n <= 100 && n % 10 == 0; }));
    t.push_back(EnumField("ModeView", &Rec::ModeView,
                          std::array<std::string_view, 2>{"vfMini", "vfNormal"}));
    t.push_back(ColourField("BackgroundColor", &Rec::BackgroundColor));
    t.push_back(ColourField("GridColor", &Rec::GridColor));
    t.push_back(IndexListField());
    t.push_back(ColourField("ChannelDownloadColor", &Rec::ChannelDownloadColor));
    t.push_back(EnumField("ChannelDownloadGraphType", &Rec::ChannelDownloadGraphType,
                          std::array<std::string_view, 2>{"cgtBar", "cgtLine"}));
    t.push_back(ColourField("ChannelUploadColor", &Rec::ChannelUploadColor));
    t.push_back(EnumField("ChannelUploadGraphType", &Rec::ChannelUploadGraphType,
                          std::array<std::string_view, 2>{"cgtBar", "cgtLine"}));
    t.push_back(NumberField<uint16_t>("WindowPosX", &Rec::WindowPosX, "0 to 65535", any16));
    t.push_back(NumberField<uint16_t>("WindowPosY", &Rec::WindowPosY, "0 to 65535", any16));
    t.push_back(EnumField("TrafficShowMAXAVG", &Rec::TrafficShowMAXAVG,
                          std::array<std::string_view, 3>{"maNone", "maMAX", "maAVG"}));
    t.push_back(EnumField("TrafficShowBps", &Rec::TrafficShowBps,
                          std::array<std::string_view, 2>{"bsBytesps", "bsBitps"}));
    t.push_back(EnumField("ReportMode", &Rec::ReportMode,
                          std::array<std::string_view, 3>{"rmtBoth", "rmtDownload", "rmtUpload"}));
    t.push_back(
        NumberField<uint16_t>("ReportMonthlyStart", &Rec::ReportMonthlyStart, "0 to 65535", any16));
    t.push_back(
        NumberField<uint16_t>("ReportWeeklyStart", &Rec::ReportWeeklyStart, "0 to 65535", any16));
    t.push_back(BoolField("ReportShowGrid", &Rec::ReportShowGrid));
    t.push_back(BoolField("ReportShowGraph", &Rec::ReportShowGraph));
    return t;
  }();
  return table;
}

// A linear search by exact, case-sensitive name. A miss raises with the names of all fields.
const Field& Find(std::string_view name) {
  for (const auto& f : Table())
    if (f.name == name) return f;
  std::string known;
  for (const auto& f : Table()) known += (known.empty() ? "" : ", ") + std::string(f.name);
  throw EVLMConfigFieldError("unknown field \"" + std::string(name) + "\"; fields: " + known);
}

}  // namespace

std::vector<std::string_view> TVLMConfigFields::Names() {
  std::vector<std::string_view> names;
  for (const auto& f : Table()) names.push_back(f.name);
  return names;
}

// Unlike Text, Json and Set, this never raises for an unknown name.
bool TVLMConfigFields::Has(std::string_view Name) {
  return std::any_of(Table().begin(), Table().end(),
                     [&](const Field& f) { return f.name == Name; });
}

std::string TVLMConfigFields::Text(const TVLMRecVelmoraConfig& Config, std::string_view Name) {
  return Find(Name).text(Config);
}

std::string TVLMConfigFields::Json(const TVLMRecVelmoraConfig& Config, std::string_view Name) {
  return Find(Name).json(Config);
}

// Raises EVLMConfigFieldError for an unknown name or a bad value. In both cases Config is left
// unchanged.
void TVLMConfigFields::Set(TVLMRecVelmoraConfig& Config, std::string_view Name,
                           std::string_view Value) {
  Find(Name).set(Config, Value);
}
