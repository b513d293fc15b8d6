/*
 * Polls a counter from a thread of its own and hands its changes, as text, to showProgress. The
 * constructor starts the thread; the destructor sets the end flag, joins it and only then makes
 * the last report, so two threads never use report and its plain fields at once. The start time is
 * written before the atomic flag that elapsedSeconds tests, so whoever sees the flag also sees the
 * time.
 */
#include "progress.h"

#include <cstdio>

#include "console.h"
#include "output.h"

namespace ringtool {

namespace {

constexpr auto REDRAW_PERIOD = std::chrono::milliseconds(250);

}  // namespace

std::string minutesAndSeconds(double seconds) {
  // Rounded to the nearest second before the split, so 59.6 gives 1:00 and not 0:60.
  const long whole = static_cast<long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

// The thread is the last member declared, so the flags and counters it uses are initialised before
// it starts.
Progress::Progress(std::string what_, std::string unit_, unsigned long total_,
                   std::function<unsigned long()> done_)
    : what(std::move(what_)),
      unit(std::move(unit_)),
      total(total_),
      done(std::move(done_)),
      onTerminal(errorsGoToTerminal()),
      watcher([this] { watch(); }) {}

Progress::~Progress() {
  ended = true;
  watcher.join();
  const unsigned long last = done();
  if (last != reported) report(last);
  endProgress();
}

double Progress::elapsedSeconds() const {
  if (!started) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - firstUnit).count();
}

void Progress::watch() {
  while (!ended) {
    const unsigned long now = done();
    if (now > 0 && !started) {
      firstUnit = std::chrono::steady_clock::now();
      started = true;
    }
    if (now != reported || (onTerminal && started)) report(now);
    std::this_thread::sleep_for(REDRAW_PERIOD);
  }
}

// "upload: 12/40 packets (30%), 0:12 elapsed, 0:28 left"
void Progress::report(unsigned long now) {
  reported = now;
  if (total == 0 || now == 0) return;
  const unsigned long percent = 100 * now / total;
  if (!onTerminal) {
    if (percent / 10 <= lastTenth && now < total) return;
    lastTenth = percent / 10;
  }
  const double elapsed = elapsedSeconds();
  // The first unit starts the clock; the rate counts the units after it.
  const double left = now > 1 ? elapsed / static_cast<double>(now - 1) * static_cast<double>(total - now) : 0;
  char text[160];
  std::snprintf(text, sizeof text, "%s: %lu/%lu %s (%lu%%), %s elapsed, %s left", what.c_str(), now, total,
                unit.c_str(), percent, minutesAndSeconds(elapsed).c_str(),
                now > 1 ? minutesAndSeconds(left).c_str() : "?");
  showProgress(text, onTerminal);
}

}  // namespace ringtool
