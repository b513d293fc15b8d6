// Rest against activity, estimated from the ring's movement: the records as
// 60 s epochs scored with the Cole-Kripke weights for 1-minute epochs, and
// the longest stretch of rest among them. An estimate from movement only: no
// sleep stages, no heart-rate variability.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "records.h"

namespace history {

// Records of an epoch, counted from the first record of each run of records
// 20 s apart; a gap starts a new run, and the one or two records left at a
// run's end are not scored.
constexpr std::size_t EPOCH_RECORDS = 3;
constexpr std::int64_t EPOCH_MS = 60000;
constexpr std::int64_t RUN_RECORD_MS = 20000;

// D = P x (106 A-4 + 54 A-3 + 58 A-2 + 76 A-1 + 230 A0 + 74 A+1 + 67 A+2),
// A the epochs' movement (movement_1 plus movement_2 of its three records).
// A neighbour outside the epoch's run (before its first epoch, after its
// last, across a gap) counts as no movement.
constexpr std::size_t EPOCHS_BEFORE = 4;
constexpr std::size_t EPOCHS_AFTER = 2;
constexpr std::array<unsigned, EPOCHS_BEFORE + 1 + EPOCHS_AFTER> COLE_KRIPKE_WEIGHTS = {106, 54, 58, 76,
                                                                                        230, 74, 67};
// An epoch is rest where D < 1.
constexpr double REST_BELOW = 1.0;
// The scale P in the ring's movement units. Not calibrated against a real
// ring: chosen so that the few units a quiet record shows score rest and a
// minute of movement of 100 a record does not.
constexpr double DEFAULT_REST_SCALE = 0.00005;
// Runs of wake epochs shorter than this inside a rest period are bridged.
constexpr std::size_t BRIDGED_WAKE_EPOCHS = 10;

struct Epoch {
  Moment start;  // its first record
  unsigned movement = 0;
  double score = 0;  // D
  bool rest() const { return score < REST_BELOW; }
};

// The epochs of the records (oldest first), scored with scale P.
std::vector<Epoch> scoreEpochs(const std::vector<Record>& records, double scale = DEFAULT_REST_SCALE);

struct RestPeriod {
  Moment start;  // the first rest epoch's start
  Moment end;    // the last rest epoch's end
  std::size_t epochs = 0;
  std::optional<double> meanHeartRate;  // of the valid values of both fields in it
  double hours() const { return static_cast<double>(end.utcMs - start.utcMs) / 3.6e6; }
};

// The longest run of rest epochs, wake runs shorter than BRIDGED_WAKE_EPOCHS
// inside it bridged; it does not reach across a gap. The earlier of two as
// long. None without a rest epoch.
std::optional<RestPeriod> restPeriod(const std::vector<Record>& records, const std::vector<Epoch>& epochs);

}  // namespace history
