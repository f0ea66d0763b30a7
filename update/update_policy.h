#pragma once

namespace corvalen {

class Form;
class Toolkit;
struct ProcessState;

// At start, before MainWindow is shown: reads the update page and forces an
// update, or asks for one, as the page says. An update opens UpdateWindow,
// which takes `mainWindow` away.
void checkForUpdate(Toolkit& toolkit, ProcessState& state, Form& mainWindow) noexcept;

// When UpdateWindow opens: reads the page again for the download address and
// the program name.
void readDownloadSettings(ProcessState& state);

}  // namespace corvalen
