#include "settings.h"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <type_traits>

#include "antentries.h"

namespace {

struct EntryPointName {
  const char* name;
  bool canFail;  // entry points without a result cannot report a failure
};

#define ANT_ENTRY_POINT_NAME(name, type, result, params, required) {#name, !std::is_void_v<result>},
constexpr EntryPointName entryPointNames[] = {ANT_ENTRY_POINTS(ANT_ENTRY_POINT_NAME)};
#undef ANT_ENTRY_POINT_NAME

template <typename Number>
bool parseNumber(const std::string& text, Number& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  int base = 10;
  if (std::is_integral_v<Number> && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    first += 2;
    base = 16;
  }
  std::from_chars_result result;
  if constexpr (std::is_integral_v<Number>) {
    result = std::from_chars(first, last, value, base);
  } else {
    result = std::from_chars(first, last, value);
  }
  return first != last && result.ec == std::errc() && result.ptr == last;
}

bool parseUnsigned(const std::string& text, unsigned long long low, unsigned long long high,
                   unsigned long long& value, std::string& error) {
  if (!parseNumber(text, value) || value < low || value > high) {
    error = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  return true;
}

template <typename Field>
bool setUnsigned(const std::string& text, unsigned long long low, unsigned long long high, Field& field,
                 std::string& error) {
  unsigned long long value = 0;
  if (!parseUnsigned(text, low, high, value, error)) return false;
  field = static_cast<Field>(value);
  return true;
}

bool setProbability(const std::string& text, double& field, std::string& error) {
  double value = 0;
  if (!parseNumber(text, value) || !(value >= 0 && value <= 1)) {
    error = "a probability from 0 to 1";
    return false;
  }
  field = value;
  return true;
}

bool setBytes(const std::string& text, EightBytes& key, std::string& error) {
  if (text.size() != 16) {
    error = "16 hexadecimal digits";
    return false;
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::string digits = text.substr(2 * i, 2);
    if (!parseNumber("0x" + digits, key[i])) {
      error = "16 hexadecimal digits";
      return false;
    }
  }
  return true;
}

bool setOptionalBytes(const std::string& text, std::optional<EightBytes>& bytes, std::string& error) {
  EightBytes value{};
  if (!setBytes(text, value, error)) return false;
  bytes = value;
  return true;
}

bool setMessageList(const std::string& text, std::vector<EightBytes>& messages, std::string& error) {
  std::vector<EightBytes> parsed;
  std::istringstream items(text);
  for (std::string item; std::getline(items, item, ',');) {
    EightBytes message{};
    if (!setBytes(item, message, error)) {
      error = "messages of 16 hexadecimal digits separated by commas";
      return false;
    }
    parsed.push_back(message);
  }
  if (parsed.empty()) {
    error = "messages of 16 hexadecimal digits separated by commas";
    return false;
  }
  messages = parsed;
  return true;
}

bool setFailingCalls(const std::string& text, std::set<std::string>& calls, std::string& error) {
  std::istringstream names(text);
  std::string name;
  while (std::getline(names, name, ',')) {
    const EntryPointName* found = nullptr;
    for (const EntryPointName& entry : entryPointNames) {
      if (name == entry.name) found = &entry;
    }
    if (found == nullptr) {
      error = "entry point names separated by commas; \"" + name + "\" is none";
      return false;
    }
    if (!found->canFail) {
      error = "entry points that return a result; " + name + " returns none";
      return false;
    }
    calls.insert(name);
  }
  if (calls.empty()) {
    error = "entry point names separated by commas";
    return false;
  }
  return true;
}

bool setSpeed(const std::string& text, double& speed, std::string& error) {
  double value = 0;
  if (!parseNumber(text, value) || !(value >= 0.01 && value <= 10000)) {
    error = "a number from 0.01 to 10000";
    return false;
  }
  speed = value;
  return true;
}

bool setLateCompletions(const std::string& text, LateCompletions& late, std::string& error) {
  const std::size_t colon = text.find(':');
  LateCompletions value;
  unsigned long long ms = 0;
  if (colon == std::string::npos || !parseNumber(text.substr(0, colon), value.share) ||
      !(value.share >= 0 && value.share <= 1) || !parseNumber(text.substr(colon + 1), ms) || ms > 60000) {
    error = "SHARE:MS, a probability from 0 to 1 and milliseconds from 0 to 60000";
    return false;
  }
  value.ms = static_cast<unsigned>(ms);
  late = value;
  return true;
}

bool setAllLosses(const std::string& text, LossSettings& loss, std::string& error) {
  double value = 0;
  if (!setProbability(text, value, error)) return false;
  loss = {value, value, value, value};
  return true;
}

template <typename Field>
bool setOptionalUnsigned(const std::string& text, std::optional<Field>& field, std::string& error) {
  Field value = 0;
  if (!setUnsigned(text, 0, 65535, value, error)) return false;
  field = value;
  return true;
}

bool setHistoryKind(const std::string& text, HistoryKind& kind, std::string& error) {
  if (text == "random" || text == "night" || text == "day") {
    kind = text == "night" ? HistoryKind::NIGHT : text == "day" ? HistoryKind::DAY : HistoryKind::RANDOM;
    return true;
  }
  error = "random, night or day";
  return false;
}

bool setPath(const std::string& text, std::string& path, std::string&) {
  path = text;
  return true;
}

using Setter = bool (*)(const std::string& value, SimSettings& settings, std::string& error);

struct Key {
  const char* name;
  Setter set;
};

// Every key of ANTSIM; sim/README.md describes them.
const Key keys[] = {
    {"speed", [](auto& v, auto& s, auto& e) { return setSpeed(v, s.speed, e); }},
    {"seed", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, UINT64_MAX, s.seed, e); }},
    {"sticks", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 256, s.sticks, e); }},
    {"networks", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 1, 8, s.networks, e); }},
    {"startup", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 255, s.startupReason, e); }},
    {"ackreplace", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 1, s.ackReplace, e); }},
    {"sections", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 65535, s.sections, e); }},
    {"historyshift", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 1000000, s.historyShift, e); }},
    {"history", [](auto& v, auto& s, auto& e) { return setHistoryKind(v, s.history, e); }},
    {"loss", [](auto& v, auto& s, auto& e) { return setAllLosses(v, s.loss, e); }},
    {"lossdown", [](auto& v, auto& s, auto& e) { return setProbability(v, s.loss.down, e); }},
    {"lossup", [](auto& v, auto& s, auto& e) { return setProbability(v, s.loss.up, e); }},
    {"acklossdown", [](auto& v, auto& s, auto& e) { return setProbability(v, s.loss.ackDown, e); }},
    {"acklossup", [](auto& v, auto& s, auto& e) { return setProbability(v, s.loss.ackUp, e); }},
    {"latecompletion", [](auto& v, auto& s, auto& e) { return setLateCompletions(v, s.lateCompletions, e); }},
    {"silent", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 1, s.silent, e); }},
    {"silentafter", [](auto& v, auto& s, auto& e) { return setOptionalUnsigned(v, s.silentAfter, e); }},
    {"bootsilentafter",
     [](auto& v, auto& s, auto& e) { return setOptionalUnsigned(v, s.bootSilentAfter, e); }},
    {"onlinestopafter",
     [](auto& v, auto& s, auto& e) { return setOptionalUnsigned(v, s.onlineStopAfter, e); }},
    {"gap", [](auto& v, auto& s, auto& e) { return setOptionalUnsigned(v, s.gap, e); }},
    {"fail", [](auto& v, auto& s, auto& e) { return setFailingCalls(v, s.failingCalls, e); }},
    {"picid", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 255, s.picId, e); }},
    {"pagetoken", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 255, s.pageToken, e); }},
    {"pagedelay", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 600000, s.pageDelayMs, e); }},
    {"paramperiods", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 1, 65535, s.paramPeriods, e); }},
    {"onlineperiods", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 1, 255, s.onlinePeriods, e); }},
    {"historyperiods", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 1, 255, s.historyPeriods, e); }},
    {"burst", [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 65535, s.burstPackets, e); }},
    {"online", [](auto& v, auto& s, auto& e) { return setMessageList(v, s.onlineMessages, e); }},
    {"params", [](auto& v, auto& s, auto& e) { return setOptionalBytes(v, s.parameters, e); }},
    {"transferwait",
     [](auto& v, auto& s, auto& e) { return setUnsigned(v, 0, 3600000, s.transferWaitMs, e); }},
    {"userkey", [](auto& v, auto& s, auto& e) { return setBytes(v, s.userKey, e); }},
    {"antkey", [](auto& v, auto& s, auto& e) { return setBytes(v, s.antKey, e); }},
    {"dump", [](auto& v, auto& s, auto& e) { return setPath(v, s.dumpPath, e); }},
    {"memory", [](auto& v, auto& s, auto& e) { return setPath(v, s.memoryPath, e); }},
    {"stats", [](auto& v, auto& s, auto& e) { return setPath(v, s.statsPath, e); }},
};

const Key* findKey(const std::string& name) {
  for (const Key& key : keys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

}  // namespace

bool parseSimSettings(const std::string& text, SimSettings& settings, std::string& error) {
  SimSettings parsed = settings;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) {
      error = "\"" + word + "\" is not of the form key=value";
      return false;
    }
    const std::string name = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    const Key* key = findKey(name);
    if (key == nullptr) {
      error = "unknown setting \"" + name + "\"";
      return false;
    }
    std::string expected;
    if (value.empty() || !key->set(value, parsed, expected)) {
      error = "bad value \"" + value + "\" for " + name + ": expected " +
              (expected.empty() ? std::string("a value") : expected);
      return false;
    }
  }
  settings = parsed;
  return true;
}
