#include "winsvc/hotkey_registry.h"
namespace corvalen {
int 窗口_热键注册(HotkeyRegistry&, std::optional<HWND>, std::optional<UINT>, UINT, HotkeyCallback, std::string_view) { return 0; }
int noticeBox(std::string_view, UINT, std::optional<std::string_view>, std::optional<HWND>) { return -1; }
}  // namespace corvalen
