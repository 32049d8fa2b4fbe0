/*
 * Starts the host program by handing control to host::run.
 */
#include "host/app.h"

int main() { return host::run(); }
