#pragma once
// The placeholder names "DIR_%d" of folders without a name. The counter starts
// at 1 with the application and only grows: it is not reset between scans.
#include <atomic>
#include <string>

namespace vantorell {

class PlaceholderNames {
public:
    std::string next();  // "DIR_1", "DIR_2", ...
    [[nodiscard]] int peek() const { return next_.load(); }

private:
    std::atomic<int> next_{1};
};

}  // namespace vantorell
