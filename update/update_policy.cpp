#include "update/update_policy.h"

namespace corvalen {
void checkForUpdate(Toolkit&, ProcessState&) {}  // TODO(update page issue)
}
