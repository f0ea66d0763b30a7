#pragma once
// What the Windows tests share, one header per concern: paths and files,
// waiting, programs started and ended, windows and dialogs read as a user
// would see them, and loopback servers.
#include "testkit/files.h"
#include "testkit/processes.h"
#include "testkit/servers.h"
#include "testkit/thread_stacks.h"
#include "testkit/waiting.h"
#include "testkit/windows_and_dialogs.h"
