/*
 * Turns SIGINT into a flag that a polling thread passes on as a callback.
 */
#include "Interrupt.h"

#include <chrono>
#include <csignal>

namespace vantorell::cli {

namespace {
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnInterrupt(int) { gInterrupted = 1; }
}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt)
    : previous_(std::signal(SIGINT, OnInterrupt)),
      watcher_([onInterrupt = std::move(onInterrupt)](std::stop_token done) {
          while (!done.stop_requested()) {
              if (gInterrupted) {
                  onInterrupt();
                  // The callback runs once, and restoring the default lets a second Ctrl-C end the
                  // program.
                  std::signal(SIGINT, SIG_DFL);
                  return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
      }) {}

InterruptWatcher::~InterruptWatcher() {
    watcher_.request_stop();
    watcher_.join();
    std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_);
    // Cleared so a later watcher does not fire at once on an old Ctrl-C.
    gInterrupted = 0;
}

}  // namespace vantorell::cli
