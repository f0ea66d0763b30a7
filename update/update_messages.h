#pragma once
// The texts of the update's message boxes (GBK), shared with the tests that
// read the boxes. The line that says why an update failed is endingText's.
#include <string_view>

namespace corvalen {

// The start-up's question when the page offers a newer version.
inline constexpr std::string_view kUpdateAskText = "当前程序已经有更新版本,是否更新";
inline constexpr std::string_view kUpdateAskTitle = "Halvek版本更新提示：";
// The one box that ends a failed update.
inline constexpr std::string_view kUpdateFailedTitle = "更新失败";
// What the update window's speed line says once every byte has come: the
// file is being checked, then the new version started.
inline constexpr std::string_view kCheckingLine = "正在检查新版本....";
inline constexpr std::string_view kStartingLine = "正在启动新版本....";

}  // namespace corvalen
