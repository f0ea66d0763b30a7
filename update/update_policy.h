#pragma once

namespace corvalen {
class Toolkit;
struct ProcessState;

// At start, before MainWindow is shown: reads the update page and forces an
// update, or asks for one, as the page says.
void checkForUpdate(Toolkit& toolkit, ProcessState& state);
}  // namespace corvalen
