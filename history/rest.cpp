/*
 * Finds the longest rest in a span of records. scoreEpochs sums movement into epochs and scores
 * each from its neighbours within an unbroken run of records; restPeriod then joins rest epochs
 * into stretches, bridging short wakes, and keeps the longest. The epochs must be scored before
 * restPeriod sees them, and it needs the records again for the mean heart rate.
 */
#include "rest.h"

#include "summary.h"

namespace history {

namespace {

unsigned movementOf(const Record& record) { return record.fields[MOVEMENT_1] + record.fields[MOVEMENT_2]; }

// D of each epoch of one run.
void scoreRun(std::vector<Epoch>& epochs, std::size_t first, double scale) {
  // The run is taken to reach the end of epochs, so it must be scored before the next run's first
  // epoch is added.
  const std::size_t end = epochs.size();
  for (std::size_t i = first; i < end; ++i) {
    double sum = 0;
    for (std::size_t w = 0; w < COLE_KRIPKE_WEIGHTS.size(); ++w) {
      const std::size_t back = EPOCHS_BEFORE;
      // Weight w belongs to epoch i + w - back, so w == back is the epoch itself. Adding back to
      // both sides avoids an unsigned value below zero.
      if (i + w < first + back || i + w >= end + back) continue;  // outside the run: no movement
      sum += COLE_KRIPKE_WEIGHTS[w] * static_cast<double>(epochs[i + w - back].movement);
    }
    epochs[i].score = scale * sum;
  }
}

bool follows(const Epoch& earlier, const Epoch& later) {
  return later.start.utcMs - earlier.start.utcMs == EPOCH_MS;
}

// The end of the rest stretch that starts with the rest epoch at first: one
// past its last rest epoch.
std::size_t stretchEnd(const std::vector<Epoch>& epochs, std::size_t first) {
  // Moves only on rest epochs, so a wake that is not bridged stays outside the stretch.
  std::size_t last = first;
  std::size_t i = first + 1;
  while (i < epochs.size() && follows(epochs[i - 1], epochs[i])) {
    if (epochs[i].rest()) {
      last = i++;
      continue;
    }
    std::size_t wakeEnd = i;
    while (wakeEnd < epochs.size() && !epochs[wakeEnd].rest() &&
           follows(epochs[wakeEnd - 1], epochs[wakeEnd]))
      ++wakeEnd;
    // With rest at 0 to 4, wake at 5 and 6 and rest at 7, the wake's length is 2; if that is below
    // BRIDGED_WAKE_EPOCHS the stretch goes on at 7, otherwise it ends at 5.
    const bool bridged = wakeEnd < epochs.size() && epochs[wakeEnd].rest() &&
                         follows(epochs[wakeEnd - 1], epochs[wakeEnd]) && wakeEnd - i < BRIDGED_WAKE_EPOCHS;
    if (!bridged) break;
    i = wakeEnd;
  }
  return last + 1;
}

std::optional<double> meanHeartRate(const std::vector<Record>& records, std::int64_t fromMs,
                                    std::int64_t toMs) {
  double sum = 0;
  std::size_t count = 0;
  for (const Record& record : records) {
    if (record.time.utcMs < fromMs || record.time.utcMs >= toMs) continue;
    // Both fields count as separate samples, and an invalid one is left out without losing the
    // other.
    for (Field field : {HR_1, HR_2})
      if (isValidHeartRate(record.fields[field])) {
        sum += record.fields[field];
        ++count;
      }
  }
  if (count == 0) return std::nullopt;
  return sum / static_cast<double>(count);
}

}  // namespace

std::vector<Epoch> scoreEpochs(const std::vector<Record>& records, double scale) {
  std::vector<Epoch> epochs;
  std::size_t runStart = 0;  // the record that starts the run
  std::size_t firstEpoch = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0 && records[i].time.utcMs - records[i - 1].time.utcMs != RUN_RECORD_MS) {
      scoreRun(epochs, firstEpoch, scale);
      runStart = i;
      firstEpoch = epochs.size();
    }
    if ((i - runStart) % EPOCH_RECORDS == 0) epochs.push_back({records[i].time});
    // The one or two records at a run's end make no epoch.
    if ((i - runStart) % EPOCH_RECORDS == EPOCH_RECORDS - 1) {
      Epoch& epoch = epochs.back();
      for (std::size_t r = i + 1 - EPOCH_RECORDS; r <= i; ++r) epoch.movement += movementOf(records[r]);
    } else if (i + 1 == records.size() ||
               records[i + 1].time.utcMs - records[i].time.utcMs != RUN_RECORD_MS) {
      // Dropped before the next run begins, so that firstEpoch and the scoring see complete epochs
      // only.
      epochs.erase(epochs.end() - 1);
    }
  }
  scoreRun(epochs, firstEpoch, scale);
  return epochs;
}

std::optional<RestPeriod> restPeriod(const std::vector<Record>& records, const std::vector<Epoch>& epochs) {
  std::optional<RestPeriod> longest;
  for (std::size_t i = 0; i < epochs.size();) {
    if (!epochs[i].rest()) {
      ++i;
      continue;
    }
    const std::size_t end = stretchEnd(epochs, i);
    // Bridged wakes count towards the length; on a tie the earlier stretch stays.
    if (!longest || end - i > longest->epochs) {
      const Moment last = epochs[end - 1].start;
      longest =
          RestPeriod{epochs[i].start, {last.utcMs + EPOCH_MS, last.offsetMinutes}, end - i, std::nullopt};
    }
    i = end;
  }
  if (longest) longest->meanHeartRate = meanHeartRate(records, longest->start.utcMs, longest->end.utcMs);
  return longest;
}

}  // namespace history
