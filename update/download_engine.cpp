/*
 * An engine that transfers nothing: a task is refused with false, the settings are ignored, and
 * lengths and speeds read as zero, so callers must handle the refusal.
 */
#include "update/download_engine.h"
namespace corvalen {
struct DownloadEngine::Impl {};
Download::~Download() = default;
DownloadEngine::DownloadEngine(EngineSettings) {}
DownloadEngine::~DownloadEngine() = default;
bool DownloadEngine::addTask(Download&, const DownloadTask&) { return false; }
std::int64_t DownloadEngine::doneLength(const Download&) const noexcept { return 0; }
std::int64_t DownloadEngine::taskSpeed(Download&) noexcept { return 0; }
std::int64_t DownloadEngine::totalSpeed() noexcept { return 0; }
void DownloadEngine::destroyTask(Download&) noexcept {}
}  // namespace corvalen
