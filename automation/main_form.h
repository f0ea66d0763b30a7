#pragma once
#include "toolkit/form.h"

namespace corvalen {

// MainWindow's form: the window, its controls by name, its timers and the
// hidden tray menu.
FormSpec mainWindowForm();

// Control names used by more than one file.
namespace names {
inline constexpr char grabPanel[] = "分组框_批量抢麦";
inline constexpr char heartPanel[] = "分组框_自动刷心";
inline constexpr char clickerPanel[] = "分组框_连点抢麦";
inline constexpr char targetList[] = "超级列表框1";
}  // namespace names

}  // namespace corvalen
