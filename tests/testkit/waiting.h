#pragma once
// Waiting "until this holds or time runs out", running the thread's messages
// meanwhile so the test's own windows live.
#include <chrono>
#include <functional>

namespace testkit {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 20ms);
void pumpFor(std::chrono::milliseconds duration);

}  // namespace testkit
