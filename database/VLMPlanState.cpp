/*
 * Converts the plan state to and from its tab-separated text, and moves it between that text and a
 * file. VLMParsePlanState reads back the layout that VLMPlanStateText writes and keeps only the
 * lines whose fields all parse. VLMWritePlanState fills a sibling temporary file and renames it
 * over the path.
 */
#include "database/VLMPlanState.h"

#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::string_view kHeader = "velmora-plan-state 1";

// Splits on every tab, so the result always holds at least one field; "a\t\tb" gives "a", "", "b".
std::vector<std::string_view> Fields(std::string_view Line) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t tab = Line.find('\t');
    out.push_back(Line.substr(0, tab));
    if (tab == std::string_view::npos) return out;
    Line.remove_prefix(tab + 1);
  }
}

template <typename T>
bool Number(std::string_view Text, T& Out) {
  // The whole field must be a number: "12x", "" and a value out of range for T all fail.
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Out);
  return error == std::errc() && end == Text.data() + Text.size();
}

// Replaces tabs and line breaks with spaces, so a name or alert text cannot add fields or lines.
std::string Clean(std::string_view Text) {
  std::string out(Text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

// The match includes the cycle's begin, so each new cycle starts with no threshold announced.
bool TVLMPlanState::WasAnnounced(const std::string& Name, int64_t CycleBegin, int Threshold) const {
  for (const TVLMPlanAlert& a : Alerts)
    if (a.Name == Name && a.CycleBegin == CycleBegin && a.Threshold == Threshold) return true;
  return false;
}

const TVLMPlanStateEntry* TVLMPlanState::Nearest() const {
  const TVLMPlanStateEntry* best = nullptr;
  // Products are taken in 128 bits so two 64-bit factors cannot overflow. For 40 of 50 against 90
  // of 100: 40*100 = 4000 < 90*50 = 4500, so the second wins. On a tie the earlier plan stays.
  // Plans without a quota or with a zero quota are skipped, and if none is left the result is
  // null.
  for (const TVLMPlanStateEntry& p : Plans) {
    if (!p.Quota || *p.Quota == 0) continue;
    // used / quota > best.used / best.quota, without division.
    if (!best || static_cast<unsigned __int128>(p.Used) * *best->Quota >
                     static_cast<unsigned __int128>(best->Used) * *p.Quota)
      best = &p;
  }
  return best;
}

std::string VLMPlanStateText(const TVLMPlanState& State) {
  std::string out(kHeader);
  out += '\n';
  for (const TVLMPlanStateEntry& p : State.Plans)
    out += "plan\t" + Clean(p.Name) + "\t" + std::to_string(p.CycleBegin) + "\t" +
           std::to_string(p.CycleEnd) + "\t" + std::to_string(p.Used) + "\t" +
           (p.Quota ? std::to_string(*p.Quota) : "-") + "\t" + std::to_string(p.Forecast) + "\t" +
           std::to_string(p.Checked) + "\n";
  for (const TVLMPlanAlert& a : State.Alerts)
    out += "alert\t" + Clean(a.Name) + "\t" + std::to_string(a.CycleBegin) + "\t" +
           std::to_string(a.Threshold) + "\t" + std::to_string(a.Announced) + "\t" + Clean(a.Text) +
           "\n";
  return out;
}

TVLMPlanState VLMParsePlanState(std::string_view Text) {
  TVLMPlanState state;
  const size_t first = Text.find('\n');
  // Without the exact header line the whole text is ignored.
  if (Text.substr(0, first) != kHeader) return state;
  Text.remove_prefix(first == std::string_view::npos ? Text.size() : first + 1);
  while (!Text.empty()) {
    const size_t newline = Text.find('\n');
    const std::string_view line = Text.substr(0, newline);
    Text.remove_prefix(newline == std::string_view::npos ? Text.size() : newline + 1);
    const std::vector<std::string_view> f = Fields(line);
    // Lines of another kind or with another field count are skipped; a quota of "-" stands for
    // none.
    if (f[0] == "plan" && f.size() == 8) {
      TVLMPlanStateEntry p;
      p.Name = std::string(f[1]);
      uint64_t quota = 0;
      const bool ok = Number(f[2], p.CycleBegin) && Number(f[3], p.CycleEnd) &&
                      Number(f[4], p.Used) && (f[5] == "-" || Number(f[5], quota)) &&
                      Number(f[6], p.Forecast) && Number(f[7], p.Checked);
      if (!ok || p.Name.empty()) continue;
      if (f[5] != "-") p.Quota = quota;
      state.Plans.push_back(std::move(p));
    } else if (f[0] == "alert" && f.size() == 6) {
      TVLMPlanAlert a;
      a.Name = std::string(f[1]);
      // Text is the last field; Clean removed its tabs when it was written, so the count of six
      // holds.
      a.Text = std::string(f[5]);
      if (a.Name.empty() || !Number(f[2], a.CycleBegin) || !Number(f[3], a.Threshold) ||
          !Number(f[4], a.Announced))
        continue;
      state.Alerts.push_back(std::move(a));
    }
  }
  return state;
}

TVLMPlanState VLMReadPlanState(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return VLMParsePlanState(text.str());
}

void VLMWritePlanState(const std::string& Path, const TVLMPlanState& State) {
  const std::string text = VLMPlanStateText(State);
  const std::string temporary = Path + ".new";
  // O_TRUNC empties any temporary file left behind by an earlier failed write.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
  // The users' trays read it: readable by all whatever the service's umask.
  ::fchmod(fd, 0644);
  size_t done = 0;
  // write may store only part of the buffer or be interrupted, so it loops until everything is
  // written; on an error the temporary file is removed before throwing.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  // If closing or renaming fails, the old file stays in place and the temporary file is removed.
  if (::close(fd) != 0 || std::rename(temporary.c_str(), Path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + Path + ": " + std::strerror(error));
  }
}

std::string VLMPlanStatePath(vlm::platform::Platform& Os) {
  return Os.commonAppDataFolder() + "/QuorvelDigital/VelmoraMeter/" +
         std::string(kVLMPlanStateFileName);
}
