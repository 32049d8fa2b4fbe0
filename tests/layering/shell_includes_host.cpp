// Compiled with the shell's include folders: the shell's own header is
// found, the host's is not (the build of this file must fail on it).
#include "host/shell/service.h"
#include "host/app.h"
