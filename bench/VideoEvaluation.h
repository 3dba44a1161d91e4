#pragma once

// Detection over time: a hand-held marker filmed frame by frame (per-frame recall and time), and
// a marker held still under sensor noise (how much each detector's pose jitters). Prints
// markdown tables; deterministic frames.

namespace VelmoraBench {

void evaluateVideo();

}  // namespace VelmoraBench
