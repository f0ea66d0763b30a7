#pragma once
// Kept while files changed elsewhere still include the UI thread's runtime
// under its former name; include "toolkit/ui_thread.h".
#include "toolkit/ui_thread.h"
