// The system print dialog for the page.
#pragma once

#include "host/shell/service.h"

namespace shell {

// Opens the print dialog for the context's web view from an idle callback,
// so the caller answers first; a second request while one is open is
// dropped. Main thread only.
core::Result<void> start_print_dialog(Context& context);

}  // namespace shell
