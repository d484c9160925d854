// Pacing of retried transfers: after a failure a transfer starts again only after a pause
// that begins at 1 second and doubles while failures continue, up to 30 seconds; a success
// ends the pause. Keeps a dead host from being asked dozens of times a second.
#pragma once

class retry_pace {
  public:
    static constexpr double first_pause = 1.0; // seconds
    static constexpr double longest_pause = 30.0;

    // 1 when a new attempt may start at `now` (seconds on any monotonic clock).
    int may_start(double now) const { return now >= next_start_; }
    void failed(double now);
    void succeeded();
    double pause() const { return pause_; } // the pause the last failure set, 0 after success
    double next_start() const { return next_start_; } // when the next attempt may start

  private:
    double pause_ = 0.0;
    double next_start_ = 0.0;
};
